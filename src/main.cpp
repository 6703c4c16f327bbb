/*
 * Enters the shell's `run`, which is declared never to return.
 */
#include "src/run.hpp"

int main() {
    zarn::shell::run();
}
