#!/usr/bin/env bash
# One large picture on the processors the tool may use: `globewarp in.bmp
# out.bmp` against the floor of the job, read-write (the file read into one
# heap block and written out by one thread, no warp), with a fresh output in
# memory (/dev/shm), at 48, 108 and 1 megapixels, and at 48 on one processor
# (taskset -c 0). The two programs run in turn, A B A B ..., and the ratio is
# taken pair by pair. Prints, for each case, the median wall time of each and
# the median ratio; the outputs of the tool on many threads and on one are
# compared byte for byte. And the tool's peak resident size (/usr/bin/time's
# %M) against the picture's pixel block, which the input alone holds: the
# output is written part by part, never held whole.
#
#   bench/one_picture_threads.sh [RUNS]
#
# RUNS defaults to 9. Builds the bench preset first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-9}
cmake --preset bench > /dev/null
cmake --build --preset bench --target globewarp-cli globewarp-make-grid globewarp-read-write > /dev/null
bin=$PWD/build-bench
dir=$(mktemp -d /dev/shm/globewarp-threads-XXXXXX)
trap 'rm -rf "$dir"' EXIT

. bench/timing.sh

# Wall milliseconds of one run of COMMAND..., its output OUT removed first.
run_ms() {
    rm -f "$1"
    time_ms "${@:2}"
}

printf '%-8s %-14s %12s %12s %7s %10s\n' picture processors "globewarp ms" "floor ms" ratio "peak/block"
for case in "8000 6000 all" "12000 9000 all" "1000 1000 all" "8000 6000 one"; do
    read -r w h cpus <<< "$case"
    "$bin/make-grid" "$dir/in.bmp" "$w" "$h" > /dev/null
    pin=()
    [ "$cpus" = one ] && pin=(taskset -c 0)
    warp=("${pin[@]}" "$bin/globewarp" "$dir/in.bmp" "$dir/a.bmp")
    floor=("${pin[@]}" "$bin/bench/read-write" "$dir/in.bmp" "$dir/b.bmp")
    run_ms "$dir/a.bmp" "${warp[@]}" > /dev/null # warm-up
    run_ms "$dir/b.bmp" "${floor[@]}" > /dev/null
    a=() b=() r=()
    for _ in $(seq "$runs"); do
        ta=$(run_ms "$dir/a.bmp" "${warp[@]}")
        tb=$(run_ms "$dir/b.bmp" "${floor[@]}")
        a+=("$ta") b+=("$tb") r+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }')")
    done
    rm -f "$dir/a.bmp"
    peak_kib=$(/usr/bin/time -f %M "${warp[@]}" 2>&1 >/dev/null | tail -1)
    "$bin/globewarp" -j 1 "$dir/in.bmp" "$dir/one.bmp"
    cmp -s "$dir/a.bmp" "$dir/one.bmp" || { echo "the bytes on many threads differ from one thread's" >&2; exit 1; }
    block=$(( (w * 3 + 3) / 4 * 4 * h ))
    printf '%-8s %-14s %12.1f %12.1f %7.2f %10.2f\n' "$((w * h / 1000000)) MP" "$([ "$cpus" = one ] && echo 1 || nproc)" \
        "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${b[@]}" | median)" \
        "$(printf '%s\n' "${r[@]}" | median)" "$(awk -v k="$peak_kib" -v b="$block" 'BEGIN { print k * 1024 / b }')"
    rm -f "$dir"/*.bmp
done
echo "runs: $runs pairs a case"
