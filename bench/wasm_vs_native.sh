#!/usr/bin/env bash
# GlobeWarpPixels of the WebAssembly build under Node against the native
# call, one thread, the same picture: bench/wasm_pixels.mjs and pixels-timing
# run in turn, A B A B ..., each timing its calls inside the process; the
# ratio is taken pair by pair. Prints, for each size, the median call of each
# side (the median of the processes' medians), the median ratio, and whether
# the two gave the same bytes. Builds the bench and wasm presets first.
#
#   bench/wasm_vs_native.sh [RUNS] [CALLS]
#
# RUNS (pairs of processes) defaults to 7, CALLS (calls in each process) to 9.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
calls=${2:-9}

cmake --preset bench > /dev/null
cmake --build --preset bench --target globewarp-pixels-timing > /dev/null
cmake --preset wasm > /dev/null
cmake --build --preset wasm --target globewarp-node > /dev/null

. bench/timing.sh
field() { sed -E "s/.* $1 ([0-9a-f.]+).*/\1/"; }

printf '%-11s %10s %10s %7s %s\n' picture "wasm ms" "native ms" ratio "same bytes"
for size in "4000 3000" "8000 6000"; do
    read -r w h <<< "$size"
    a=() b=() r=() sums=()
    for _ in $(seq "$runs"); do
        wasm=$(node bench/wasm_pixels.mjs build-wasm/bench/globewarp_node.js "$w" "$h" "$calls")
        native=$(build-bench/bench/pixels-timing "$w" "$h" "$calls")
        ta=$(field median <<< "$wasm") tb=$(field median <<< "$native")
        a+=("$ta") b+=("$tb") r+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }')")
        sums+=("$(field sum <<< "$wasm")" "$(field sum <<< "$native")")
    done
    same=$([ "$(printf '%s\n' "${sums[@]}" | sort -u | wc -l)" -eq 1 ] && echo yes || echo NO)
    printf '%-11s %10.1f %10.1f %7.2f %s\n' "${w}x${h}" "$(printf '%s\n' "${a[@]}" | median)" \
        "$(printf '%s\n' "${b[@]}" | median)" "$(printf '%s\n' "${r[@]}" | median)" "$same"
done
echo "pairs: $runs; calls in each process: $calls"
