#!/usr/bin/env bash
# The whole-process comparison: `globewarp in.bmp out.bmp` (fast), the same job
# with the literal warp, against the floor of the job (read-write: the file
# read into one block and written out) and the same with a copy of the block
# (read-write --copy), on a 24-bit 8000 x 6000 picture in the page cache. Prints the median wall time of each, the ratios,
# and each program's peak memory.
#
#   bench/compare_process.sh [RUNS] [DIR]
#
# RUNS defaults to 11 (the literal job runs 5 times at most); DIR, where the
# picture and the outputs go, to a fresh directory in /dev/shm when there is
# one (no disk writeback to add noise), else in /tmp. Uses hyperfine when it is
# installed, else repeated runs of /usr/bin/time. Builds the bench preset first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-11}
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
dir=${2:-$(mktemp -d "$base/globewarp-bench-XXXXXX")}
mkdir -p "$dir"

cmake --preset bench > /dev/null
cmake --build --preset bench > /dev/null
cmake --build --preset bench --target globewarp-cli globewarp-make-grid globewarp-read-write > /dev/null

bin=build-bench
"$bin/make-grid" "$dir/in.bmp" 8000 6000
cat "$dir/in.bmp" > /dev/null # into the page cache

fast="$bin/globewarp $dir/in.bmp $dir/out.bmp"
literal="$bin/bench/globewarp-literal $dir/in.bmp $dir/out.bmp"
floor="$bin/bench/read-write $dir/in.bmp $dir/out.bmp"
copy="$bin/bench/read-write --copy $dir/in.bmp $dir/out.bmp"
literal_runs=$(( runs < 5 ? runs : 5 ))

median_ms() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f", m*1000}'; }

# Median wall time in ms of COMMAND over N runs, each writing a fresh output.
time_command() {
    local n=$1; shift
    if command -v hyperfine > /dev/null; then
        hyperfine -N --style none --warmup 1 --runs "$n" --prepare "rm -f $dir/out.bmp" \
            --export-json "$dir/h.json" "$*" > /dev/null 2>&1
        python3 -c "import json,sys; print('%.1f' % (json.load(open(sys.argv[1]))['results'][0]['median']*1000))" "$dir/h.json"
    else
        for _ in $(seq "$n"); do
            rm -f "$dir/out.bmp"
            /usr/bin/time -f %e -o "$dir/t" $* > /dev/null
            cat "$dir/t"
        done | median_ms
    fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }

peak_mb() { rm -f "$dir/out.bmp"; /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ {printf "%.0f", $6/1024}'; }

t_fast=$(time_command "$runs" $fast)
t_floor=$(time_command "$runs" $floor)
t_copy=$(time_command "$runs" $copy)
t_literal=$(time_command "$literal_runs" $literal)
block_mb=$(awk 'BEGIN {printf "%.0f", 8000*3*6000/1048576}')

printf '%-34s %10s %8s %14s\n' "program" "median ms" "ratio" "peak memory MB"
printf '%-34s %10s %8s %14s\n' "read-write floor" "$t_floor" "1.00" "$(peak_mb $floor)"
printf '%-34s %10s %8.2f %14s\n' "read, copy, write" "$t_copy" "$(ratio "$t_copy" "$t_floor")" "$(peak_mb $copy)"
printf '%-34s %10s %8.2f %14s\n' "globewarp (fast warp)" "$t_fast" "$(ratio "$t_fast" "$t_floor")" "$(peak_mb $fast)"
printf '%-34s %10s %8.2f %14s\n' "globewarp with the literal warp" "$t_literal" "$(ratio "$t_literal" "$t_floor")" "$(peak_mb $literal)"
echo "pixel block: $block_mb MB; files in $dir"
