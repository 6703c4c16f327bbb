/*
 * Recognizes the dynamic loader's error lines, finds a glibc version in a block of bytes, and
 * turns collected loader lines into one paragraph for the user. The paragraph is built in two
 * steps: each line is first sorted into a kind of problem, then the text names the kinds found and
 * adds advice. Input lines are searched by length and never copied, so the pieces kept point into
 * the caller's text.
 */
#include "runtime/loader_message.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char k_load_failure[] = ": error while loading shared libraries: ";
static const char k_version_start[] = ": version `";
static const char k_version_end[] = "' not found (required by ";

// A version complaint must contain both of its parts, since either alone could occur in ordinary
// output. `line` needs no terminating NUL.
int zarn_is_loader_line(const char* line, size_t size) {
    return memmem(line, size, k_load_failure, sizeof k_load_failure - 1) != NULL ||
           (memmem(line, size, k_version_start, sizeof k_version_start - 1) != NULL &&
            memmem(line, size, k_version_end, sizeof k_version_end - 1) != NULL);
}

// Copies the number after the first marker, and returns 0 with `out` untouched when there is none.
// `out` must have room for the whole version, because it is cut to fit: 4 bytes turn `2.35` into
// `2.3`.
int zarn_glibc_version_in(const char* bytes, size_t size, char* out, size_t out_size) {
    static const char k_marker[] = "release version ";
    const char* at = memmem(bytes, size, k_marker, sizeof k_marker - 1);
    if (at == NULL || out_size == 0) {
        return 0;
    }
    const char* digits = at + sizeof k_marker - 1;
    const char* end = bytes + size;
    size_t length = 0;
    // A dot counts only when a digit follows, so the full stop in `release version 2.35.` is left
    // out. The `+ 1` keeps a byte for the NUL.
    while (digits + length < end && length + 1 < out_size &&
           ((digits[length] >= '0' && digits[length] <= '9') ||
            (digits[length] == '.' && digits + length + 1 < end && digits[length + 1] >= '0' &&
             digits[length + 1] <= '9'))) {
        ++length;
    }
    if (length == 0) {
        return 0;
    }
    memcpy(out, digits, length);
    out[length] = '\0';
    return 1;
}

// "2.31" < "2.35": major, then minor, as numbers.
static int older_than_floor(const char* version) {
    char* rest = NULL;
    const long major = strtol(version, &rest, 10);
    // A version without a dot has minor 0, and a third part is ignored. Comparing numbers puts 2.9
    // below 2.35, which comparing text would not.
    const long minor = *rest == '.' ? strtol(rest + 1, NULL, 10) : 0;
    char* floor_rest = NULL;
    const long floor_major = strtol(ZARN_GLIBC_FLOOR, &floor_rest, 10);
    // Steps over the dot, so ZARN_GLIBC_FLOOR has to be written as major.minor.
    const long floor_minor = strtol(floor_rest + 1, NULL, 10);
    return major < floor_major || (major == floor_major && minor < floor_minor);
}

typedef struct {
    char* out;
    size_t size;
    // Characters written so far without the NUL; stays below `size`.
    size_t used;
} text;

// Appends formatted text and drops what does not fit; the buffer stays terminated.
__attribute__((format(printf, 2, 3))) static void add(text* t, const char* format, ...) {
    if (t->used + 1 >= t->size) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int wrote = vsnprintf(t->out + t->used, t->size - t->used, format, args);
    va_end(args);
    if (wrote > 0) {
        // vsnprintf returns the length it wanted. With `size` 10 and `used` 6, a piece of 8
        // characters is cut to 3 and `used` becomes 9, after which further calls return at once.
        t->used += (size_t)wrote < t->size - t->used ? (size_t)wrote : t->size - t->used - 1;
    }
}

// The library and the loader's reason from "<program>: error while loading shared libraries:
// <library>: <reason>", without the line feed; NULL when `line` is not of that form.
static const char* load_failure(const char* line, size_t size, size_t* length) {
    // The result points into `line` and is not NUL-terminated, so it is valid only together with
    // `*length`, which is left unset when NULL is returned.
    const char* at = memmem(line, size, k_load_failure, sizeof k_load_failure - 1);
    if (at == NULL) {
        return NULL;
    }
    const char* start = at + sizeof k_load_failure - 1;
    *length = (size_t)(line + size - start);
    return start;
}

// `lines` is NUL-terminated text with line feeds between the lines; the last one may lack its own.
// `host_glibc` may be NULL when the version is not known.
void zarn_unsupported_paragraph(const char* lines, const char* host_glibc, char* out, size_t out_size) {
    if (out_size == 0) {
        return;
    }
    out[0] = '\0';
    // An old C library shows either here, by its version, or below, by a loader line that misses a
    // GLIBC symbol version.
    int old_glibc = host_glibc != NULL && older_than_floor(host_glibc);
    int old_cxx = 0;
    const char* webkit = NULL;
    size_t webkit_length = 0;
    const char* gtk = NULL;
    size_t gtk_length = 0;
    const char* other = NULL;
    size_t other_length = 0;
    for (const char* line = lines; *line != '\0';) {
        const char* end = strchr(line, '\n');
        const size_t size = end != NULL ? (size_t)(end - line) : strlen(line);
        size_t length = 0;
        const char* failure = load_failure(line, size, &length);
        if (failure != NULL) {
            if (memmem(failure, length, "libwebkit2gtk-4.1", 17) != NULL ||
                memmem(failure, length, "libjavascriptcoregtk-4.1", 24) != NULL) {
                // Only the first failure of each kind is kept for the text.
                if (webkit == NULL) {
                    webkit = failure;
                    webkit_length = length;
                }
            } else if (memmem(failure, length, "libgtk-3", 8) != NULL ||
                       memmem(failure, length, "libgdk-3", 8) != NULL) {
                if (gtk == NULL) {
                    gtk = failure;
                    gtk_length = length;
                }
            } else if (other == NULL) {
                other = failure;
                other_length = length;
            }
        } else if (memmem(line, size, "`GLIBC_", 7) != NULL) {
            // The underscore in the search text keeps `GLIBCXX_` lines out of this branch; they
            // belong to the C++ runtime below.
            old_glibc = 1;
        } else if (memmem(line, size, "`GLIBCXX_", 9) != NULL || memmem(line, size, "`CXXABI_", 8) != NULL) {
            old_cxx = 1;
        } else if (other == NULL) {
            other = line;
            other_length = size;
        }
        // Without a line feed this lands on the terminating NUL and ends the loop.
        line = end != NULL ? end + 1 : line + size;
    }
    text t = {out, out_size, 0};
    add(&t, "Zarn cannot start on this system:");
    // The first problem follows the colon after a space; each problem found switches to a
    // semicolon for the next.
    const char* separator = " ";
    if (old_glibc) {
        if (host_glibc != NULL) {
            add(&t, "%sits C library is glibc %s, and Zarn needs glibc %s or newer", separator, host_glibc,
                ZARN_GLIBC_FLOOR);
        } else {
            add(&t, "%sits C library is older than glibc %s, which Zarn needs", separator, ZARN_GLIBC_FLOOR);
        }
        separator = "; ";
    }
    if (old_cxx) {
        add(&t, "%sits C++ runtime (libstdc++) is older than GCC 12's, which Zarn needs", separator);
        separator = "; ";
    }
    if (webkit != NULL) {
        // The precision limits the output to this one line, as the text behind it runs on to the
        // end of `lines`.
        add(&t, "%sWebKitGTK 4.1 is missing or cannot be loaded (%.*s)", separator, (int)webkit_length,
            webkit);
        separator = "; ";
    }
    if (gtk != NULL) {
        add(&t, "%sGTK 3 is missing or cannot be loaded (%.*s)", separator, (int)gtk_length, gtk);
        separator = "; ";
    }
    // An unsorted line is quoted only when no known kind was found, so it never competes with a
    // more precise cause.
    if (other != NULL && !old_glibc && !old_cxx && webkit == NULL && gtk == NULL) {
        add(&t, "%sa library it needs is missing or cannot be loaded (%.*s)", separator, (int)other_length,
            other);
    }
    add(&t, ".");
    // With an old C or C++ runtime the text lists systems to run on, and leaves out the package
    // names even if WebKitGTK or GTK was reported as well.
    if (old_glibc || old_cxx) {
        add(&t,
            " Zarn runs on Debian 12 or newer, Ubuntu 22.04 or newer, Fedora, Arch Linux and openSUSE Leap "
            "15.6 or Tumbleweed.");
    } else {
        if (webkit != NULL) {
            add(&t,
                " Install WebKitGTK 4.1: libwebkit2gtk-4.1-0 (Debian, Ubuntu), webkit2gtk4.1 (Fedora), "
                "webkit2gtk-4.1 (Arch Linux) or libwebkit2gtk-4_1-0 (openSUSE).");
        }
        if (gtk != NULL) {
            add(&t, " Install GTK 3: libgtk-3-0 (Debian, Ubuntu, openSUSE) or gtk3 (Fedora, Arch Linux).");
        }
        // Reached with neither library named, so the advice falls back to the supported systems.
        if (webkit == NULL && gtk == NULL) {
            add(&t,
                " Zarn runs on Debian 12 or newer, Ubuntu 22.04 or newer, Fedora, Arch Linux and openSUSE "
                "Leap 15.6 or Tumbleweed with GTK 3 and WebKitGTK 4.1.");
        }
    }
    // Goes through the same limit as the rest, so a paragraph that was cut short lacks this line
    // feed.
    add(&t, "\n");
}
