/*
 * Prints the broken rule to stderr, flushes it, then aborts so the fuzzer sees a crash.
 */
#include "bodies/bodies.h"

#include <cstdio>
#include <cstdlib>

namespace kelvra::fuzz {

void violated(const char* body, const char* what) {
    std::fprintf(stderr, "%s: %s\n", body, what);
    std::fflush(stderr);
    std::abort();
}

} // namespace kelvra::fuzz
