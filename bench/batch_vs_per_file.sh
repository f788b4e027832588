#!/usr/bin/env bash
# Many small pictures: one batch call of the tool (default jobs) against one
# call per file under `xargs -P$(nproc)`, both replacing each file in place,
# run in turn. Prints each one's median wall time and the ratio.
#
#   bench/batch_vs_per_file.sh [RUNS] [COUNT] [DIR]
#
# RUNS defaults to 7, COUNT (pictures of 640 x 480) to 600; DIR, where they
# go, to a fresh directory in /dev/shm when there is one. Builds the default
# preset's tool first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
count=${2:-600}
base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
dir=${3:-$(mktemp -d "$base/globewarp-batch-XXXXXX")}
mkdir -p "$dir"

cmake --preset default > /dev/null
cmake --build --preset default --target globewarp-cli globewarp-make-grid > /dev/null
tool=$PWD/build/globewarp
for i in $(seq 1 "$count"); do
  [ -f "$dir/p$i.bmp" ] || build/make-grid "$dir/p$i.bmp" 640 480 > /dev/null
done

batch=("$tool" -q --in-place "$dir")
per_file=(sh -c "ls '$dir'/*.bmp | xargs -P$(nproc) -I{} '$tool' {} {} > /dev/null")

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); awk "BEGIN { print $end - $start }"; }

a=() b=()
"${batch[@]}"; "${per_file[@]}" # warm-up
for _ in $(seq 1 "$runs"); do
  a+=("$(seconds "${batch[@]}")")
  b+=("$(seconds "${per_file[@]}")")
done
ma=$(printf '%s\n' "${a[@]}" | median)
mb=$(printf '%s\n' "${b[@]}" | median)
echo "$count pictures of 640 x 480 in $dir, medians of $runs runs in turn"
echo "one batch call:       $ma s"
echo "one call per file:    $mb s"
echo "per file / batch:     $(awk "BEGIN { printf \"%.2f\", $mb / $ma }")"
