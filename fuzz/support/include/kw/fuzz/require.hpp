// The invariant check of the fuzz targets: a broken invariant names itself on
// stderr and aborts, which libFuzzer reports as a crash with the input saved.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kw::fuzz {

inline void require(bool ok, const char* what) {
    if (ok) return;
    // "ERROR:" lets the line through into the report of a fork-mode run.
    std::fprintf(stderr, "ERROR: invariant broken: %s\n", what);
    std::abort();
}

}  // namespace kw::fuzz
