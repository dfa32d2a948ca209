#!/bin/sh
# Installs dependencies, builds with warnings as errors, runs the whole test
# suite, then the suite again under AddressSanitizer and UBSan, then each
# fuzzer for a bounded time.
set -eu
cd "$(dirname "$0")/.."
JOBS="$(nproc 2>/dev/null || echo 2)"
./tools/install-deps.sh
./tools/build.sh build -DSEQ2MOV_WERROR=ON
ctest --test-dir build --output-on-failure -j "$JOBS"
./tools/build.sh build-asan -DSEQ2MOV_WERROR=ON -DSEQ2MOV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"
if [ -x tools/fuzz.sh ]; then
  ./tools/fuzz.sh
fi
