/*
 * Passes the identifier to GLib and GDK through temporary strings, since their C functions need
 * null-terminated text.
 */
#include "src/identity.hpp"

#include <gdk/gdk.h>
#include <glib.h>

#include <string>

namespace zarn::shell {

void set_program_name(std::string_view identifier) {
    g_set_prgname(std::string(identifier).c_str());
}

void set_window_class(std::string_view identifier) {
    gdk_set_program_class(std::string(identifier).c_str());
}

}  // namespace zarn::shell
