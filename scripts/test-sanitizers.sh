#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer into its own
# folder and runs the unit tests (every group but e2e) under them. A sanitizer report
# fails the test that caused it. Exits non-zero when the build or any test fails.
# Environment: KW_BUILD_DIR (default build/sanitize), KW_JOBS (default: the CPUs this
# process may run on).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test

build_dir=${KW_BUILD_DIR:-build/sanitize}
jobs=${KW_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKW_BUILD_TESTS=ON -DKW_SANITIZE=ON
cmake --build "$build_dir" -j "$jobs"

# Instrumented frames are several times larger: the deepest nesting the script limits
# allow needs more than the usual 8 MB main-thread stack.
ulimit -s 65536
# Full stacks for allocations (libcrypto has no frame pointers), so that the one
# suppression can name the OpenSSL function it is about.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:fast_unwind_on_malloc=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lib/lsan-suppressions.txt:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 1200 --label-exclude '^e2e$'
