#!/bin/sh
# Installs dependencies, builds with warnings as errors, runs the whole test
# suite (the README's farm recipes included: tests/farm, on a Slurm cluster
# of its own and with GNU parallel), then the suite again under
# AddressSanitizer and UBSan, then the concurrency tests (callers on several
# threads at once) under ThreadSanitizer, then each fuzzer for a bounded time.
set -eu
cd "$(dirname "$0")/.."
JOBS="$(nproc 2>/dev/null || echo 2)"
./tools/install-deps.sh
./tools/build.sh build -DSEQ2MOV_WERROR=ON
ctest --test-dir build --output-on-failure -j "$JOBS"
./tools/build.sh build-asan -DSEQ2MOV_WERROR=ON -DSEQ2MOV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
# The farm recipes (label farm: a Slurm cluster and GNU parallel driving the
# program) ran in the first pass; they test the recipes, not the code.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" -LE '^farm$'
# ThreadSanitizer: only the concurrency test program is built that way and
# run; the first race (or lock-order inversion) fails it.
SEQ2MOV_TARGET=test_concurrency ./tools/build.sh build-tsan -DSEQ2MOV_WERROR=ON -DSEQ2MOV_TSAN=ON
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L '^concurrency$' --no-tests=error
if [ -x tools/fuzz.sh ]; then
  ./tools/fuzz.sh
fi
