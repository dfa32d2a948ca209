#!/bin/sh
# Installs everything seq2mov needs to build and test, from Debian's packages.
# GNU parallel, munge and the Slurm daemons are for tests/farm, which runs the
# README's farm recipes on a one-node cluster of their own.
set -eu
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS="build-essential cmake ninja-build pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libicu-dev libcli11-dev nlohmann-json3-dev libpng-dev zlib1g-dev \
  clang libclang-rt-14-dev \
  ffmpeg imagemagick graphicsmagick openimageio-tools \
  libssl-dev libxxhash-dev xxhash xfsprogs strace groff-base man-db bash-completion \
  parallel munge slurmctld slurmd slurm-client"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  # shellcheck disable=SC2086
  $SUDO apt-get install -y --no-install-recommends $missing
fi
