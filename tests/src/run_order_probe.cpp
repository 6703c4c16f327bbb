// Runs the shell's `run()` with the calls that mark its start-up steps watched: the
// environment adjustment (setenv of GIO_MODULE_DIR, unsetenv of GTK_MODULES), the updater's
// capture of APPIMAGE, each service's registration (by name), the installation of the shell's
// command dispatcher and of the set-up step into the builder, the creation of a thread (with
// its stack size) and the toolkit's initialisation, which is refused here, so
// `run()` ends at its first step that needs a display. Each watched call writes one line
// "[order] ..." to standard error; the calls bind to the definitions below, which then pass
// them on (all but the toolkit's). The three builder calls reach them through the linker's
// symbol wrapping (the build names the symbols).
#include <dlfcn.h>
#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/operation.hpp"
#include "bridge/service.hpp"
#include "src/run.hpp"
#include "src/shell_builder.hpp"

namespace {

void mark(const char* what, const char* detail) {
    std::fprintf(stderr, "[order] %s %s\n", what, detail);
    std::fflush(stderr);
}

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The updater reads APPIMAGE once, before the builder is made. Answered from the
// environment itself, so this needs nothing that could call it again.
extern "C" char* getenv(const char* name) {
    const std::size_t length = std::strlen(name);
    char* found = nullptr;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            found = *entry + length + 1;
            break;
        }
    }
    if (std::strcmp(name, "APPIMAGE") == 0) {
        mark("getenv", name);
    }
    return found;
}

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    if (std::strcmp(name, "GIO_MODULE_DIR") == 0) {
        mark("setenv", name);
    }
    static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
    return real(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) {
    if (std::strcmp(name, "GTK_MODULES") == 0) {
        mark("unsetenv", name);
    }
    static const auto real = next<int (*)(const char*)>("unsetenv");
    return real(name);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    std::size_t stack = 0;
    if (attributes != nullptr) {
        pthread_attr_getstacksize(attributes, &stack);
    }
    const std::string size = std::to_string(stack);
    mark("thread", size.c_str());
    static const auto real =
        next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    return real(thread, attributes, start, argument);
}

extern "C" gboolean gtk_init_with_args(int*, char***, const char*, const void*, const char*, GError** error) {
    mark("toolkit", "init");
    g_set_error_literal(error, g_quark_from_static_string("run-order-probe"), 1, "refused by the probe");
    return FALSE;
}

// The builder's three calls as the linker sees them: `this` first, then the by-value argument.
// run()'s calls to them arrive at the wrappers, which mark and pass them on.
using zarn::shell::SetupStep;
using zarn::shell::ShellBuilder;
using Commands = std::vector<zarn::bridge::Operation>;
using ServicePtr = std::unique_ptr<zarn::bridge::Service>;
ShellBuilder& real_add_service(ShellBuilder* self, ServicePtr service) __asm__("__real_" ZARN_ADD_SERVICE);
ShellBuilder& wrapped_add_service(ShellBuilder* self, ServicePtr service) __asm__("__wrap_" ZARN_ADD_SERVICE);
ShellBuilder& real_set_shell_commands(ShellBuilder* self,
                                      Commands commands) __asm__("__real_" ZARN_SET_SHELL_COMMANDS);
ShellBuilder& wrapped_set_shell_commands(ShellBuilder* self,
                                         Commands commands) __asm__("__wrap_" ZARN_SET_SHELL_COMMANDS);
ShellBuilder& real_set_setup(ShellBuilder* self, SetupStep setup) __asm__("__real_" ZARN_SET_SETUP);
ShellBuilder& wrapped_set_setup(ShellBuilder* self, SetupStep setup) __asm__("__wrap_" ZARN_SET_SETUP);

ShellBuilder& wrapped_add_service(ShellBuilder* self, ServicePtr service) {
    const std::string name(service->name());
    mark("service", name.c_str());
    return real_add_service(self, std::move(service));
}

ShellBuilder& wrapped_set_shell_commands(ShellBuilder* self, Commands commands) {
    mark("install", "dispatcher");
    return real_set_shell_commands(self, std::move(commands));
}

ShellBuilder& wrapped_set_setup(ShellBuilder* self, SetupStep setup) {
    mark("install", "set-up step");
    return real_set_setup(self, std::move(setup));
}

int main() {
    // Threads of library constructors (the engine's allocator starts one when its library is
    // loaded) come before this line; the order that counts starts here.
    mark("run", "begins");
    zarn::shell::run();
    return 0;
}
