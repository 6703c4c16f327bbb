#include "src/identity.hpp"

#include <gdk/gdk.h>
#include <glib.h>

#include <string>

namespace zarn::shell {

void set_program_identity(std::string_view identifier) {
    const std::string name(identifier);
    // GTK sets the program name from argv[0] only when none is set yet, so this one stays.
    g_set_prgname(name.c_str());
    // Without this GDK would derive the class from the program name with its first letter
    // capitalised, which would no longer match StartupWMClass.
    gdk_set_program_class(name.c_str());
}

}  // namespace zarn::shell
