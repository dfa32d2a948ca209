#!/bin/bash
# Runs the README's farm recipes as written, with real dispatchers, over a
# folder of reels: three whole reels of many small frames and one reel with a
# frame cut short. Each recipe runs three times: a first run (every whole
# reel's movie holds all its frames, the damaged reel fails with exit status
# 1 in the dispatcher's own record), a run from scratch stopped mid-way (a
# reel stopped between frames keeps a short, playable movie), and a rerun
# after the stop, which must finish every reel whole.
#   FarmRecipesTest.sh parallel|slurm BUILD_DIR SOURCE_DIR
# parallel: GNU parallel with --joblog, on this machine (hosts.txt is ":").
# slurm: a job array on a one-node cluster (munged, slurmctld, slurmd) made
# and started here from tests/farm/slurm.conf.in, stopped at the end; no
# accounting database. Exits 77 (skipped) where the tools or daemons can't
# be had, saying why.
set -u
MODE="$1"
BUILD="$(cd "$2" && pwd)"
SOURCE="$(cd "$3" && pwd)"
SKIP=77

fail() { echo "FAIL: $*" >&2; FAILED=1; }
die() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit "$SKIP"; }
FAILED=0

for tool in ffprobe perl /usr/bin/convert; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (tools/install-deps.sh installs it)"
done
[ -x "$BUILD/seq2mov" ] || die "$BUILD/seq2mov is not built"
case "$MODE" in
  parallel) command -v parallel >/dev/null 2>&1 || skip "GNU parallel is not installed (tools/install-deps.sh installs it)" ;;
  slurm)
    for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
      command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (tools/install-deps.sh installs munge, slurmctld, slurmd and slurm-client)"
    done
    [ "$(id -u)" -eq 0 ] || skip "the Slurm daemons are started as root, and this runs as $(id -un)" ;;
  *) die "unknown mode $MODE" ;;
esac

T="$(mktemp -d "${TMPDIR:-/tmp}/seq2mov-farm-XXXXXX")"
chmod 755 "$T"
DAEMONS=""
JOBS=""
cleanup() {
  if [ -n "$JOBS" ]; then
    # shellcheck disable=SC2086
    scancel $JOBS >/dev/null 2>&1
    for _ in $(seq 100); do [ -z "$(squeue -h 2>/dev/null)" ] && break; sleep 0.1; done
  fi
  for pid in $DAEMONS; do kill -TERM "$pid" 2>/dev/null; done
  for pid in $DAEMONS; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$T"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
export PATH="$BUILD:$PATH"

# The reels. A whole reel is many hard links to one small frame, so that its
# conversion lasts long enough to be stopped in the middle while the disk
# holds one frame; the damaged reel has frames of its own, one cut short.
FRAMES=100000
SCANS="$T/scans/job42"
mkdir -p "$SCANS" "$T/proto"
/usr/bin/convert -size 16x8 -seed 7 plasma:fractal -depth 10 "dpx:$T/proto/frame.dpx" || die "making a frame"
for reel in reel1 reel3 reel4; do
  mkdir -p "$SCANS/$reel"
  # Two frame files each, taking turns (a file takes some 65,000 links at most).
  cp "$T/proto/frame.dpx" "$T/proto/$reel.a.dpx"
  cp "$T/proto/frame.dpx" "$T/proto/$reel.b.dpx"
  perl -e 'my ($a, $b, $dir, $n) = @ARGV; for my $i (1 .. $n) { link $i % 2 ? $a : $b, sprintf("%s/shot.%06d.dpx", $dir, 100000 + $i) or die "$!\n" }' \
    "$T/proto/$reel.a.dpx" "$T/proto/$reel.b.dpx" "$SCANS/$reel" "$FRAMES" || die "making $reel"
done
mkdir -p "$SCANS/reel2"
for i in $(seq 1001 1024); do cp "$T/proto/frame.dpx" "$SCANS/reel2/shot.$i.dpx"; done
truncate -s 1000 "$SCANS/reel2/shot.1010.dpx"
GOOD="reel1 reel3 reel4"
DAMAGED=reel2
REELS="reel1 reel2 reel3 reel4"

# The block of the README that follows "<!-- farm recipe: NAME ... -->", as
# written, with the README's /scans/job42 and /movies moved into this test's
# folder (the only edit a user makes).
recipe() {
  awk -v tag="<!-- farm recipe: $1 " '
    index($0, tag) == 1 { on = 1; next }
    on && /^    / { print substr($0, 5); got = 1; next }
    on && got { exit }
    on && /^$/ { next }
    on { exit }' "$SOURCE/README.md" | sed -e "s|/scans/job42|$SCANS|g" -e "s|/movies|$MOVIES|g"
}

packets() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" 2>/dev/null
}

# Every whole reel's movie holds all its frames, sample for sample; the
# damaged reel has none.
check_movies() {
  local when="$1" reel movie n
  for reel in $GOOD; do
    movie="$MOVIES/$reel/shot_.mov"
    if [ ! -f "$movie" ]; then fail "$when: $reel has no movie"; continue; fi
    n="$(packets "$movie")"
    [ "$n" = "$FRAMES" ] || fail "$when: $movie holds ${n:-no} frames for ffprobe, not $FRAMES"
    seq2mov verify --frames "$SCANS/$reel" "$movie" >"$T/verify.txt" 2>&1 ||
      fail "$when: seq2mov verify --frames $SCANS/$reel $movie: $(tail -n 2 "$T/verify.txt")"
    seq2mov inspect --json "$movie" | grep -q '"complete": true' ||
      fail "$when: inspect --json $movie does not say \"complete\": true"
  done
  [ ! -e "$MOVIES/$DAMAGED/shot_.mov" ] || fail "$when: the damaged $DAMAGED has a movie ($(packets "$MOVIES/$DAMAGED/shot_.mov") frames)"
}

# After a stop: at least one reel was caught between frames, and its movie
# stayed, short and playable.
check_stopped() {
  local reel movie n
  SHORT=""
  for reel in $GOOD; do
    movie="$MOVIES/$reel/shot_.mov"
    [ -f "$movie" ] || continue
    n="$(packets "$movie")"
    [ -n "$n" ] || fail "after the stop: $movie does not play (ffprobe)"
    if [ -n "$n" ] && [ "$n" -lt "$FRAMES" ]; then
      SHORT="$SHORT $reel"
      echo "after the stop: $movie holds $n of $FRAMES frames"
      seq2mov inspect --json "$movie" | grep -q '"complete": false' ||
        fail "after the stop: inspect --json $movie does not say \"complete\": false"
    fi
  done
  [ -n "$SHORT" ] || fail "the stop caught no reel mid-way"
}

# Waits for a progress line showing a whole reel part-way (a frame past the
# first and no done line yet) in one of the progress files FILES...
wait_midway() {
  local f
  for _ in $(seq 600); do
    for f in "$@"; do
      [ -f "$f" ] || continue
      if grep -q '"frame":[1-9]' "$f" && ! grep -q '"done":true' "$f"; then
        echo "mid-way: $(basename "$f"): $(grep '"frame":[1-9]' "$f" | tail -n 1)"
        return 0
      fi
    done
    sleep 0.05
  done
  return 1
}

run_parallel() {
  WORK="$T/parallel"
  MOVIES="$WORK/movies"
  mkdir -p "$WORK"
  cd "$WORK" || die "cd $WORK"
  echo ":" >hosts.txt
  recipe parallel >recipe.sh
  [ -s recipe.sh ] || die "the README has no parallel recipe"
  echo "--- the recipe"; cat recipe.sh

  # Exitval for REEL from job42.log: the last attempt's.
  exitval() { awk -F '\t' -v r="$SCANS/$1" 'NR > 1 && index($9, r " ") { v = $7 } END { print v }' job42.log; }

  echo "--- first run"
  sh recipe.sh </dev/null; status=$?
  echo "parallel exit status $status"; cat job42.log
  [ "$status" = 1 ] || fail "first run: parallel exits $status, not 1 (one reel failed)"
  for reel in $GOOD; do
    [ "$(exitval "$reel")" = 0 ] || fail "first run: job42.log gives $reel Exitval $(exitval "$reel"), not 0"
  done
  [ "$(exitval $DAMAGED)" = 1 ] || fail "first run: job42.log gives the damaged $DAMAGED Exitval $(exitval $DAMAGED), not 1"
  echo "$DAMAGED: $(grep -v '^{' "$MOVIES/logs/$DAMAGED.progress")"
  grep -q "shot.1010.dpx" "$MOVIES/logs/$DAMAGED.progress" ||
    fail "first run: $DAMAGED's failure does not name shot.1010.dpx: $(grep -v '^{' "$MOVIES/logs/$DAMAGED.progress")"
  check_movies "first run"

  echo "--- a run from scratch, parallel killed mid-way"
  rm -rf "$MOVIES"
  sh recipe.sh </dev/null &
  runner=$!
  progress=""; for reel in $GOOD; do progress="$progress $MOVIES/logs/$reel.progress"; done
  # shellcheck disable=SC2086
  wait_midway $progress || die "no reel was seen part-way"
  # parallel passes the TERM on to its running jobs and waits for them.
  dispatcher="$(pgrep -P "$runner" -x parallel)" || die "parallel is not running"
  kill -TERM "$dispatcher"
  wait "$runner"; status=$?
  echo "parallel exit status $status after the kill"; cat job42.log
  [ "$status" != 0 ] || fail "parallel killed mid-way exits 0"
  check_stopped

  echo "--- the rerun"
  sh recipe.sh </dev/null; status=$?
  echo "parallel exit status $status"; cat job42.log
  [ "$status" = 1 ] || fail "rerun: parallel exits $status, not 1 (the damaged reel)"
  [ "$(exitval $DAMAGED)" = 1 ] || fail "rerun: job42.log gives the damaged $DAMAGED Exitval $(exitval $DAMAGED), not 1"
  check_movies "rerun"
}

free_port() {
  local port="$1"
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || (exec 3<>"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null; do
    port=$((port + 2))
  done
  echo "$port"
}

start_cluster() {
  C="$T/cluster"
  mkdir -p "$C/munge" "$C/state" "$C/spool"
  chmod 700 "$C/munge"
  mungekey --create --keyfile="$C/munge/munge.key" || skip "mungekey could not make a key"
  munged -F -f --socket="$C/munge/munge.sock" --key-file="$C/munge/munge.key" --pid-file="$C/munge/munged.pid" \
    --seed-file="$C/munge/munged.seed" --log-file="$C/munge/munged.log" >"$C/munged.out" 2>&1 &
  DAEMONS="$!"
  for _ in $(seq 100); do [ -S "$C/munge/munge.sock" ] && break; sleep 0.1; done
  munge -n -S "$C/munge/munge.sock" | unmunge -S "$C/munge/munge.sock" >/dev/null 2>&1 ||
    skip "munged did not start: $(tail -n 5 "$C/munged.out")"

  # The node as slurmd sees this machine: its CPUs and memory.
  local node cpus memory port
  node="$(slurmd -C 2>/dev/null | head -n 1)"
  cpus="$(echo "$node" | sed -n 's/.* CPUs=\([0-9]*\).*/\1/p')"
  memory="$(echo "$node" | sed -n 's/.* RealMemory=\([0-9]*\).*/\1/p')"
  [ -n "$cpus" ] && [ -n "$memory" ] || skip "slurmd -C does not describe this machine: $node"
  [ "$cpus" -ge 2 ] || skip "the recipe's tasks take 2 CPUs and this machine has $cpus"
  port="$(free_port $((20000 + ($$ % 4000) * 2)))"
  sed -e "s|@DIR@|$C|g" -e "s|@MUNGE_SOCKET@|$C/munge/munge.sock|" -e "s|@CTLD_PORT@|$port|" \
    -e "s|@SLURMD_PORT@|$((port + 1))|" -e "s|@CPUS@|$cpus|" -e "s|@MEMORY@|$memory|" \
    "$SOURCE/tests/farm/slurm.conf.in" >"$C/slurm.conf"
  export SLURM_CONF="$C/slurm.conf"
  slurmctld -D -f "$C/slurm.conf" >"$C/slurmctld.out" 2>&1 &
  DAEMONS="$! $DAEMONS"
  slurmd -D -f "$C/slurm.conf" -N localhost >"$C/slurmd.out" 2>&1 &
  DAEMONS="$! $DAEMONS"
  for _ in $(seq 300); do
    [ "$(sinfo -h -n localhost -o %t 2>/dev/null)" = idle ] && break
    sleep 0.1
  done
  [ "$(sinfo -h -n localhost -o %t 2>/dev/null)" = idle ] ||
    skip "the one-node cluster did not come up (node: $(sinfo -h -o %t 2>&1)): slurmctld: $(tail -n 3 "$C/slurmctld.log" 2>/dev/null); slurmd: $(tail -n 3 "$C/slurmd.log" 2>/dev/null)"
  echo "cluster up: $cpus CPUs, $memory MB, slurmctld on port $port"
}

# Submits the README's job (its submit line, in WORK), answers the job id.
submit() {
  local out
  out="$(sh submit.sh)" || die "sbatch failed: $out"
  echo "$out" >&2
  out="$(echo "$out" | sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p')"
  [ -n "$out" ] || die "sbatch gave no job id"
  JOBS="$JOBS $out"
  echo "$out"
}

wait_job() {
  for _ in $(seq 1200); do
    [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  die "job $1 still has tasks queued or running: $(squeue -j "$1")"
}

# The README's line that lists each task's state and exit code.
states() {
  recipe "slurm states" | sed "s/JOBID/$1/g" >states.sh
  sh states.sh | sort -t= -k2 -n >"states.$1"
  echo "job $1:"; sed 's/^/  /' "states.$1"
}

# "STATE EXITCODE" of the task that had reel REEL (task N has the (N+1)th).
task_of() {
  local i=0 r
  for r in $REELS; do [ "$r" = "$1" ] && break; i=$((i + 1)); done
  echo "$i"
}
state_of() {
  awk -v t="ArrayTaskId=$2" '$1 == t { sub("JobState=", "", $2); sub("ExitCode=", "", $3); print $2, $3 }' "states.$1"
}

run_slurm() {
  start_cluster
  WORK="$T/slurm"
  MOVIES="$WORK/movies"
  mkdir -p "$WORK"
  cd "$WORK" || die "cd $WORK"
  recipe "slurm job" >job42.sh
  recipe "slurm submit" >submit.sh
  [ -s job42.sh ] && [ -s submit.sh ] || die "the README has no Slurm recipe"
  echo "--- the recipe (job42.sh, then the submit line)"; cat job42.sh submit.sh
  tasks="$(sed -n 's/^#SBATCH --array=0-\([0-9]*\).*/\1/p' job42.sh)"
  [ -n "$tasks" ] && [ "$tasks" -ge 4 ] || die "the README's array (0-$tasks) is not larger than this test's 4 reels"

  echo "--- first run"
  job="$(submit)"
  wait_job "$job"
  echo "job $job ended ${SECONDS}s into the test"
  states "$job"
  for reel in $GOOD; do
    [ "$(state_of "$job" "$(task_of "$reel")")" = "COMPLETED 0:0" ] ||
      fail "first run: $reel's task is $(state_of "$job" "$(task_of "$reel")"), not COMPLETED 0:0"
    grep -qx "$MOVIES/$reel/shot_.mov" "logs/${job}_$(task_of "$reel").out" || fail "first run: $reel's .out does not list its movie"
  done
  t="$(task_of $DAMAGED)"
  [ "$(state_of "$job" "$t")" = "FAILED 1:0" ] || fail "first run: the damaged $DAMAGED's task is $(state_of "$job" "$t"), not FAILED 1:0"
  echo "$DAMAGED: $(grep -v '^{' "logs/${job}_$t.progress")"
  grep -q "shot.1010.dpx" "logs/${job}_$t.progress" ||
    fail "first run: $DAMAGED's failure does not name shot.1010.dpx: $(grep -v '^{' "logs/${job}_$t.progress")"
  # The tasks past the last reel do nothing and say so.
  for t in 4 "$tasks"; do
    [ "$(state_of "$job" "$t")" = "COMPLETED 0:0" ] || fail "first run: task $t (no reel) is $(state_of "$job" "$t")"
    grep -q "no reel to convert" "logs/${job}_$t.progress" || fail "first run: task $t (no reel) does not say it has none"
    [ ! -s "logs/${job}_$t.out" ] || fail "first run: task $t (no reel) wrote: $(cat "logs/${job}_$t.out")"
  done
  echo "task $tasks: $(cat "logs/${job}_$tasks.progress")"
  check_movies "first run"

  echo "--- a run from scratch, cancelled mid-way"
  rm -rf "$MOVIES"
  job="$(submit)"
  progress=""; for reel in $GOOD; do progress="$progress logs/${job}_$(task_of "$reel").progress"; done
  # shellcheck disable=SC2086
  wait_midway $progress || die "no reel was seen part-way"
  scancel "$job" || fail "scancel $job failed"
  echo "scancel $job"
  wait_job "$job"
  echo "job $job ended ${SECONDS}s into the test"
  states "$job"
  check_stopped
  # scancel reached seq2mov itself (the recipe's exec), which stopped with 130.
  for reel in $SHORT; do
    [ "$(state_of "$job" "$(task_of "$reel")")" = "CANCELLED 130:0" ] ||
      fail "after scancel: $reel's task is $(state_of "$job" "$(task_of "$reel")"), not CANCELLED 130:0"
  done

  echo "--- the rerun"
  job="$(submit)"
  wait_job "$job"
  echo "job $job ended ${SECONDS}s into the test"
  states "$job"
  for reel in $GOOD; do
    [ "$(state_of "$job" "$(task_of "$reel")")" = "COMPLETED 0:0" ] ||
      fail "rerun: $reel's task is $(state_of "$job" "$(task_of "$reel")"), not COMPLETED 0:0"
  done
  t="$(task_of $DAMAGED)"
  [ "$(state_of "$job" "$t")" = "FAILED 1:0" ] || fail "rerun: the damaged $DAMAGED's task is $(state_of "$job" "$t"), not FAILED 1:0"
  check_movies "rerun"
}

"run_$MODE"
if [ "$FAILED" != 0 ]; then exit 1; fi
echo "PASS: the README's $MODE recipe"
