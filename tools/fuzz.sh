#!/bin/sh
# Builds every fuzzer (fuzz/*_fuzzer.cpp) with clang into build-fuzz and runs
# each for a bounded time, FUZZ_SECONDS each (default: 20, less when there are
# so many fuzzers that FUZZ_BUDGET seconds, default 150, would not hold them
# all, but never under 5), starting from a small
# seed corpus made here from real frame files plus fuzz/corpus/<fuzzer>/ when
# that folder exists. Fails when a fuzzer finds a crash, a leak or a hang;
# the input that did it is kept in build-fuzz/artifacts/.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR=build-fuzz
BUDGET="${FUZZ_BUDGET:-150}"

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DSEQ2MOV_FUZZ=ON -DSEQ2MOV_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j 4 --target fuzzers

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM
seeds="$work/seeds"
mkdir -p "$seeds" "$BUILD_DIR/artifacts"

# Small frames of both kinds and both byte orders, from independent writers.
# A seed that a tool can't make is left out; the run goes on without it.
/usr/bin/convert -size 8x4 -seed 1 plasma:fractal -depth 10 \
  -define dpx:television.time.code=01:02:03:04 "dpx:$seeds/im.dpx" 2>/dev/null || true
/usr/bin/convert -size 8x4 -seed 2 plasma:fractal -depth 10 "cin:$seeds/im.cin" 2>/dev/null || true
[ -f "$seeds/im.dpx" ] && oiiotool "$seeds/im.dpx" -o "$seeds/oiio-le.dpx" 2>/dev/null || true
for order in be le; do
  /usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=8x4:rate=25 -frames:v 1 \
    -pix_fmt "gbrp10$order" -f image2 -c:v dpx "$seeds/ff-$order.dpx" 2>/dev/null || true
done

count=0
for fuzzer in "$BUILD_DIR"/fuzz/*_fuzzer; do [ -x "$fuzzer" ] && count=$((count + 1)); done
if [ -n "${FUZZ_SECONDS:-}" ]; then
  SECONDS_EACH="$FUZZ_SECONDS"
else
  SECONDS_EACH=20
  if [ "$count" -gt 0 ] && [ $((BUDGET / count)) -lt 20 ]; then SECONDS_EACH=$((BUDGET / count)); fi
  if [ "$SECONDS_EACH" -lt 5 ]; then SECONDS_EACH=5; fi
fi

status=0
for fuzzer in "$BUILD_DIR"/fuzz/*_fuzzer; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer")"
  corpus="$work/corpus-$name"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name"/. "$corpus"/; fi
  echo "== $name: ${SECONDS_EACH}s"
  if ! "$fuzzer" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$BUILD_DIR/artifacts/$name-" "$corpus" \
       >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "FAILED: $name (input kept in $BUILD_DIR/artifacts/)"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$name.log" || true
  fi
done
exit "$status"
