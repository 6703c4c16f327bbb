// Runs the start-up's environment adjustment with setenv or unsetenv refusing one variable,
// as a system short of memory would: ZARN_REFUSE names the call and the variable,
// "setenv:GIO_MODULE_DIR" or "unsetenv:GTK_MODULES". The adjustment's own calls bind to the
// definitions below, which pass every other call on to the C library. Prints "adjusted" when
// the adjustment returns.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/environment.hpp"

namespace {

bool refused(const char* call, const char* name) {
    const char* refuse = std::getenv("ZARN_REFUSE");
    return refuse != nullptr && name != nullptr && std::string(refuse) == std::string(call) + ":" + name;
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    if (refused("setenv", name)) {
        errno = ENOMEM;
        return -1;
    }
    using Real = int (*)(const char*, const char*, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setenv"));
    return real(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) {
    if (refused("unsetenv", name)) {
        errno = ENOMEM;
        return -1;
    }
    using Real = int (*)(const char*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "unsetenv"));
    return real(name);
}

int main() {
    zarn::shell::adjust_environment();
    std::puts("adjusted");
    return 0;
}
