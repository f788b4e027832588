#!/usr/bin/env bash
# The frei0r plug-in in ffmpeg: 150 frames of 1920 x 1080 raw BGRA, read
# from memory (/dev/shm) and sent to the null output, through
# `-vf frei0r=globewarp` against ffmpeg's own radial warp,
# `-vf lenscorrection=k1=0.5:k2=0.5` (nearest neighbour, its default), and
# against Debian's invert0r plug-in (frei0r-plugins), `-vf frei0r=invert0r`;
# and `-vf null`, the floor (the frames read, nothing done to them). The
# commands run in turn, A B A B ..., and the ratio is taken pair by pair.
# Prints the median wall time of each and the median ratios.
#
#   bench/frei0r_vs_filters.sh [RUNS]
#
# RUNS defaults to 9. Builds the bench preset's plug-in first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-9}
cmake --preset bench > /dev/null
cmake --build --preset bench --target globewarp-frei0r > /dev/null
plugins=$PWD/build-bench/frei0r-1
dir=$(mktemp -d /dev/shm/globewarp-frei0r-XXXXXX)
trap 'rm -rf "$dir"' EXIT

. bench/timing.sh

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 150 -pix_fmt bgra \
       -f rawvideo "$dir/in.raw"
filtered() {
    FREI0R_PATH=$plugins ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -i "$dir/in.raw" \
        -vf "$1" -f null -
}

filters=("frei0r=globewarp" "lenscorrection=k1=0.5:k2=0.5" "frei0r=invert0r" "null")
for ((i = 0; i < runs; i++)); do
    for filter in "${filters[@]}"; do time_ms filtered "$filter" >> "$dir/$filter.ms"; done
    for filter in "${filters[@]:1}"; do
        paste "$dir/frei0r=globewarp.ms" "$dir/$filter.ms" | tail -1 | awk '{ printf "%.3f\n", $1 / $2 }' >> "$dir/$filter.ratio"
    done
done
for filter in "${filters[@]}"; do
    printf '%-32s %8.1f ms' "$filter" "$(median < "$dir/$filter.ms")"
    [ -f "$dir/$filter.ratio" ] && printf '   globewarp / this: %.2f' "$(median < "$dir/$filter.ratio")"
    echo
done
