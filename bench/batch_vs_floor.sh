#!/usr/bin/env bash
# A batch warped in place against its floor: `globewarp -q --in-place DIR`
# on COUNT pictures of 640 x 480 against batch-floor (each file read, written
# to a new file beside it and renamed over it, on min(8, nproc) threads, no
# warp), in /dev/shm, run in turn A B A B ...; prints the median wall time of
# each and the median of the pair-by-pair ratios. Both rewrite the same
# files, which stay pictures of that size.
#
#   bench/batch_vs_floor.sh [RUNS] [COUNT]
#
# RUNS defaults to 9, COUNT to 600. Builds the bench preset first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-9}
count=${2:-600}
cmake --preset bench > /dev/null
cmake --build --preset bench --target globewarp-cli globewarp-make-grid globewarp-batch-floor > /dev/null
bin=$PWD/build-bench
dir=$(mktemp -d /dev/shm/globewarp-batch-XXXXXX)
trap 'rm -rf "$dir"' EXIT
for i in $(seq 1 "$count"); do "$bin/make-grid" "$dir/p$i.bmp" 640 480 > /dev/null; done

. bench/timing.sh

warp=("$bin/globewarp" -q --in-place "$dir")
floor=("$bin/bench/batch-floor" "$dir")
time_ms "${warp[@]}" > /dev/null # warm-up
time_ms "${floor[@]}" > /dev/null
a=() b=() r=()
for _ in $(seq "$runs"); do
    ta=$(time_ms "${warp[@]}")
    tb=$(time_ms "${floor[@]}")
    a+=("$ta") b+=("$tb") r+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }')")
done
printf '%s pictures of 640 x 480, %s pairs: globewarp %.1f ms, floor %.1f ms, ratio %.2f\n' "$count" "$runs" \
    "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${b[@]}" | median)" "$(printf '%s\n' "${r[@]}" | median)"
