#!/usr/bin/env bash
# The whole-process comparison: `globewarp in.bmp out.bmp` against the floor of
# the job, read-write (the file read into one heap block and written out, no
# warp), at 1, 12, 48 and 108 megapixels; in memory (/dev/shm) and on a disk
# file system, each with a fresh output and replacing an existing one. The two
# programs run in turn, A B A B ..., and the ratio is taken pair by pair, so a
# machine whose speed drifts still gives a fair ratio. Prints, for each case,
# the median wall time of each, the median ratio and each program's peak
# memory against the pixel block.
#
#   bench/compare_process.sh [RUNS] [MEMORY_DIR] [DISK_DIR]
#
# RUNS defaults to 7. MEMORY_DIR defaults to a fresh directory in /dev/shm
# (skipped when there is none), DISK_DIR to a fresh directory in build-bench
# (skipped when that is not on a disk). Builds the bench preset first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}

cmake --preset bench > /dev/null
cmake --build --preset bench --target globewarp-cli globewarp-make-grid globewarp-read-write > /dev/null
bin=$PWD/build-bench

places=() made=()
trap 'rm -rf "${made[@]}"' EXIT
if [ -n "${2:-}" ]; then places+=("$2"); elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    made+=("$(mktemp -d /dev/shm/globewarp-bench-XXXXXX)")
    places+=("${made[-1]}")
fi
if [ -n "${3:-}" ]; then places+=("$3"); else
    disk=$(mktemp -d "$bin/compare-XXXXXX")
    made+=("$disk")
    case "$(stat -f -c %T "$disk")" in tmpfs | ramfs) ;; *) places+=("$disk") ;; esac
fi

. bench/timing.sh

# Wall milliseconds of one run of COMMAND..., its output first removed (fresh)
# or made to exist (replace).
run_ms() {
    local mode=$1 out=$2; shift 2
    if [ "$mode" = fresh ]; then rm -f "$out"; else [ -f "$out" ] || cp "$dir/in.bmp" "$out"; fi
    sync -f "$dir" 2> /dev/null || true # nothing of the run before is left to write back
    time_ms "$@"
}

# Peak resident memory in MB of COMMAND..., writing a fresh OUTPUT.
peak_mb() {
    rm -f "$1"
    /usr/bin/time -f %M -o "$dir/peak" "${@:2}" > /dev/null
    awk '{ printf "%.0f", $1 / 1024 }' "$dir/peak"
}

printf '%-9s %-10s %-8s %12s %12s %7s %10s %10s %8s\n' picture place output "globewarp ms" "floor ms" ratio \
    "peak MB" "floor MB" "block MB"
for size in "1000 1000" "4000 3000" "8000 6000" "12000 9000"; do
    read -r w h <<< "$size"
    block_mb=$(awk -v w="$w" -v h="$h" 'BEGIN { printf "%.0f", w * 3 * h / 1048576 }')
    for dir in "${places[@]}"; do
        kind=$(stat -f -c %T "$dir")
        "$bin/make-grid" "$dir/in.bmp" "$w" "$h" > /dev/null
        cat "$dir/in.bmp" > /dev/null # into the page cache
        for mode in fresh replace; do
            warp=("$bin/globewarp" "$dir/in.bmp" "$dir/a.bmp")
            floor=("$bin/bench/read-write" "$dir/in.bmp" "$dir/b.bmp")
            run_ms "$mode" "$dir/a.bmp" "${warp[@]}" > /dev/null # warm-up
            run_ms "$mode" "$dir/b.bmp" "${floor[@]}" > /dev/null
            a=() b=() r=()
            for _ in $(seq "$runs"); do
                ta=$(run_ms "$mode" "$dir/a.bmp" "${warp[@]}")
                tb=$(run_ms "$mode" "$dir/b.bmp" "${floor[@]}")
                a+=("$ta") b+=("$tb") r+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }')")
            done
            printf '%-9s %-10s %-8s %12.1f %12.1f %7.2f %10s %10s %8s\n' "$((w * h / 1000000)) MP" "$kind" "$mode" \
                "$(printf '%s\n' "${a[@]}" | median)" "$(printf '%s\n' "${b[@]}" | median)" \
                "$(printf '%s\n' "${r[@]}" | median)" "$(peak_mb "$dir/a.bmp" "${warp[@]}")" \
                "$(peak_mb "$dir/b.bmp" "${floor[@]}")" "$block_mb"
        done
        rm -f "$dir/in.bmp" "$dir/a.bmp" "$dir/b.bmp" "$dir/peak"
    done
done
echo "runs: $runs pairs a case; directories: ${places[*]}"
