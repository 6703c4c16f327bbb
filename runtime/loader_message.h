// The plain words for a system the image cannot serve. When the shell cannot even be loaded, the
// dynamic loader writes lines of its own ("error while loading shared libraries", "version
// `GLIBC_2.36' not found"); the runtime holds those back and writes one paragraph instead that
// says what is missing and what to do. Pure functions on text.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The oldest glibc the image's files may need (runtime/check_appdir.cmake checks the same).
#define ZARN_GLIBC_FLOOR "2.35"

/// Whether `line` (without its line feed) is one of the dynamic loader's failure lines.
int zarn_is_loader_line(const char* line, size_t size);

/// Finds glibc's version in the bytes of a libc.so.6 ("... release version 2.31."); writes it
/// to `out` and returns 1, or returns 0 when there is none.
int zarn_glibc_version_in(const char* bytes, size_t size, char* out, size_t out_size);

/// Writes into `out` (always terminated, cut at `out_size`) the paragraph, ending in a line
/// feed, for the loader lines `lines` (each ending in a line feed); `host_glibc` is the system's
/// glibc version, or NULL when it could not be read.
void zarn_unsupported_paragraph(const char* lines, const char* host_glibc, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif
