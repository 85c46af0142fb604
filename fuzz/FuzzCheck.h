// How a fuzz target reports a broken promise: it names the promise on stderr and aborts, which
// libFuzzer records as a finding (keeping the input) and the corpus replay as a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// what is only read when the check fails, so callers pass a literal on the hot path.
inline void Require(bool condition, const char* what) {
    if (!condition) {
        Fail(what);
    }
}

}  // namespace Fuzz
