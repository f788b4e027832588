#!/usr/bin/env bash
# Whole processes decoding and encoding a 24-megapixel picture (6000 x 4000):
# the tool's picture formats (picture-convert) against ImageMagick's convert
# and Pillow, JPEG to JPEG at quality 90 and PNG to PNG at zlib level 6 (each
# program's default filtering). The programs run in turn, A B C A B C ..., in
# a directory in /dev/shm, the input in the page cache. Prints each one's
# median wall time, its ratio to picture-convert's taken run by run, its peak
# memory and its output's size.
#
#   bench/formats_bench.sh [RUNS]
#
# RUNS defaults to 7. Needs imagemagick, python3-pil and python3-numpy; builds
# the bench preset's picture-convert first.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
command -v convert > /dev/null || { echo "needs ImageMagick's convert (Debian: imagemagick)"; exit 1; }
/usr/bin/python3 -c 'import PIL, numpy' 2> /dev/null || { echo "needs python3-pil and python3-numpy"; exit 1; }

cmake --preset bench > /dev/null
cmake --build --preset bench --target globewarp-picture-convert > /dev/null
convert_bin=$PWD/build-bench/bench/picture-convert

dir=$(mktemp -d /dev/shm/globewarp-formats-XXXXXX)
trap 'rm -rf "$dir"' EXIT

# A picture with a photograph's mix of smooth areas, edges and sensor noise,
# the same on every run.
/usr/bin/python3 - "$dir" <<'PY'
import sys
import numpy as np
from PIL import Image
out = sys.argv[1]
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w].astype(np.float32)
rng = np.random.default_rng(7)
planes = []
for c in range(3):
    v = (128 + 70 * np.sin(x / (310 + 40 * c) + c) * np.cos(y / (230 - 30 * c))
         + 35 * np.sign(np.sin((x + 2 * y) / 97 + c)) + rng.normal(0, 5, (h, w)))
    planes.append(np.clip(v, 0, 255).astype(np.uint8))
picture = Image.fromarray(np.dstack(planes), "RGB")
picture.save(f"{out}/in.png", compress_level=6)
picture.save(f"{out}/in.jpg", quality=95)
PY

. bench/timing.sh
peak_mb() {
    /usr/bin/time -f %M -o "$dir/peak" bash -c "$(declare -f "$1"); $(declare -p dir ext convert_bin pillow_code); $1" > /dev/null
    awk '{ printf "%.0f", $1 / 1024 }' "$dir/peak"
}

# The programs, for the extension in $ext. All three write the JPEG 4:2:0,
# as the input is (ImageMagick's convert keeps a JPEG's sampling).
ours() { "$convert_bin" "$dir/in.$ext" "$dir/a.$ext"; }
magick() { convert "$dir/in.$ext" -quality "$([ "$ext" = jpg ] && echo 90 || echo 75)" "$dir/b.$ext"; }
pillow() { /usr/bin/python3 -c "$pillow_code" "$dir/in.$ext" "$dir/c.$ext"; }
pillow_code='import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], quality=90, compress_level=6)'

printf '%-12s %-26s %10s %8s %9s %10s\n' case program "median ms" ratio "peak MB" "output MB"
for ext in jpg png; do
    cat "$dir/in.$ext" > /dev/null
    programs=(ours magick pillow)
    names=(picture-convert "ImageMagick convert" Pillow)
    outputs=(a b c)
    times=() ratios=()
    for p in "${programs[@]}"; do time_ms "$p" > /dev/null; done # warm-up
    for _ in $(seq "$runs"); do
        for i in "${!programs[@]}"; do
            t=$(time_ms "${programs[$i]}")
            [ "$i" -eq 0 ] && first=$t
            times[$i]+="$t "
            ratios[$i]+="$(awk -v a="$t" -v b="$first" 'BEGIN { print a / b }') "
        done
    done
    for i in "${!programs[@]}"; do
        # shellcheck disable=SC2086 # the lists are words
        printf '%-12s %-26s %10.1f %8.2f %9s %10.1f\n' "$ext -> $ext" "${names[$i]}" \
            "$(printf '%s\n' ${times[$i]} | median)" "$(printf '%s\n' ${ratios[$i]} | median)" \
            "$(peak_mb "${programs[$i]}")" \
            "$(awk -v s="$(stat -c %s "$dir/${outputs[$i]}.$ext")" 'BEGIN { print s / 1048576 }')"
    done
done
echo "runs: $runs a program a case; inputs in.jpg $(stat -c %s "$dir/in.jpg") and in.png $(stat -c %s "$dir/in.png") bytes"
echo "(ImageMagick's PNG quality 75 is zlib level 7 with adaptive filtering)"
