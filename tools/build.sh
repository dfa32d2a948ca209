#!/bin/sh
# Configures and builds seq2mov into build/ (or the folder given as $1).
# Extra arguments after the folder go to cmake's configure step. With
# SEQ2MOV_TARGET set, only that target and what it needs are built: e.g.
# seq2mov_install_set (what `cmake --install` installs: the program and the
# libraries), seq2mov_cli (the program alone).
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
[ $# -gt 0 ] && shift
JOBS="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$BUILD_DIR" -G Ninja "$@"
cmake --build "$BUILD_DIR" -j "$JOBS" ${SEQ2MOV_TARGET:+--target "$SEQ2MOV_TARGET"}
