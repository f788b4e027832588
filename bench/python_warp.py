"""The Python package's cost over the C calls, and globewarp.warp against
OpenCV's cv2.remap with precomputed maps (Debian's python3-opencv) at 1, 12
and 48 MP, on all processors and on one thread, in one process: medians, the
calls of one size and thread count in an order that turns round by round,
ratios taken call against call (see bench/README.md).

    GLOBEWARP_LIBRARY=build/libglobewarp.so PYTHONPATH=python /usr/bin/python3 bench/python_warp.py [ROUNDS]
"""

import ctypes
import statistics
import sys
import time

import numpy

import globewarp
from globewarp._library import GlobeWarpPictureFacts, lib


def picture(width, height):
    rng = numpy.random.default_rng(1)
    return rng.integers(0, 256, (height, width, 3), numpy.uint8)


def bitmap(pixels):
    """A 24-bit BMP file of a picture held top row first, laid out by GlobeWarpNewBitmap."""
    height, width, _ = pixels.shape
    size = ctypes.c_size_t()
    lib.GlobeWarpNewBitmap(width, height, 3, 2835, 2835, None, 0, ctypes.byref(size))
    file = bytearray(size.value)
    buffer = (ctypes.c_char * len(file)).from_buffer(file)
    assert lib.GlobeWarpNewBitmap(width, height, 3, 2835, 2835, buffer, len(file), ctypes.byref(size)) == 0
    del buffer
    facts = GlobeWarpPictureFacts()
    assert lib.GlobeWarpInspect(bytes(file[:54]), 54, len(file), ctypes.byref(facts)) == 0
    rows = numpy.frombuffer(file, numpy.uint8, facts.pixelBlockSize, facts.pixelOffset)
    rows.reshape(height, facts.rowStride)[:, : 3 * width] = pixels[::-1].reshape(height, 3 * width)
    return bytes(file)


def timed(call, repeat):
    start = time.perf_counter()
    for _ in range(repeat):
        call()
    return (time.perf_counter() - start) / repeat


def run(cases, rounds):
    times = {name: [] for name, _, _ in cases}
    for _ in range(rounds):
        for name, call, repeat in cases:
            times[name].append(timed(call, repeat))
    return {name: statistics.median(values) for name, values in times.items()}


def call_overhead(rounds):
    small = picture(640, 480)
    small_out = numpy.empty_like(small)
    tiny = picture(1, 1)
    tiny_out = numpy.empty_like(tiny)
    address, tiny_address = small.ctypes.data, tiny.ctypes.data
    out_address, tiny_out_address = small_out.ctypes.data, tiny_out.ctypes.data
    data = bitmap(small)
    out = ctypes.create_string_buffer(len(data))
    size = ctypes.c_size_t()
    cases = [
        ("globewarp.warp, 640 x 480, to a new array", lambda: globewarp.warp(small), 20),
        ("globewarp.warp, 640 x 480, order='bmp', out=",
         lambda: globewarp.warp(small, out=small_out, order="bmp"), 20),
        ("ctypes GlobeWarpBand, 640 x 480, one band",
         lambda: lib.GlobeWarpBand(address, out_address, 640, 480, 1920, 3, 0, 1), 20),
        ("ctypes GlobeWarpPixels, 640 x 480", lambda: lib.GlobeWarpPixels(address, 640, 480, 1920), 20),
        ("globewarp.warp_bitmap, 640 x 480", lambda: globewarp.warp_bitmap(data), 20),
        ("ctypes GlobeWarpBitmap into a buffer, 640 x 480",
         lambda: lib.GlobeWarpBitmap(data, len(data), out, len(out), ctypes.byref(size)), 20),
        ("globewarp.warp, 1 x 1, order='bmp', out=", lambda: globewarp.warp(tiny, out=tiny_out, order="bmp"), 2000),
        ("ctypes GlobeWarpBand, 1 x 1", lambda: lib.GlobeWarpBand(tiny_address, tiny_out_address, 1, 1, 3, 3, 0, 1),
         2000),
        ("ctypes GlobeWarpPixels, 1 x 1", lambda: lib.GlobeWarpPixels(tiny_address, 1, 1, 3), 2000),
    ]
    for name, median in run(cases, rounds).items():
        print(f"{name:50} {median * 1e6:10.1f} us")


def remap_maps(width, height):
    """cv2.remap's maps for the same mapping as the warp: inside the circle a
    pixel at distance d from the centre takes the colour at sqrt(d * R) on
    its ray. Float maps, and the fixed-point ones cv2.convertMaps makes."""
    import cv2

    radius = min(width, height) / 2
    y, x = numpy.mgrid[0:height, 0:width].astype(numpy.float32)
    dx, dy = x - width / 2, y - height / 2
    d = numpy.hypot(dx, dy)
    scale = numpy.where((d < radius) & (d > 0), numpy.sqrt(d * radius) / numpy.maximum(d, 1e-6), 1.0)
    map_x = (width / 2 + dx * scale).astype(numpy.float32)
    map_y = (height / 2 + dy * scale).astype(numpy.float32)
    return (map_x, map_y), cv2.convertMaps(map_x, map_y, cv2.CV_16SC2)


def against_remap(rounds, sizes):
    """globewarp.warp against cv2.remap with nearest-neighbour sampling and
    precomputed maps, both into an array made beforehand (out=, dst=), on all
    the processors and on one thread. Every round runs each call of one
    picture size and thread count once, one after another, starting one call
    further on each round; a ratio is the median of the rounds' ratios, so
    that a change in the machine's load falls on both sides of most of them.
    cv2's thread count is set, and its pool warmed, before the calls of that
    count."""
    import cv2

    processors = lib.GlobeWarpProcessorCount()
    blocks = []  # (thread count, picture, {name: (call, repeat)}, [(ours, theirs, goal)])
    for width, height in sizes:
        source = picture(width, height)
        warped, remapped = numpy.empty_like(source), numpy.empty_like(source)
        float_maps, fixed_maps = remap_maps(width, height)
        # A small picture's calls are repeated to last about as long as one of 12 MP.
        repeat = max(1, 12_000_000 // (width * height))

        def ours(order, threads, source=source, warped=warped):
            return lambda: globewarp.warp(source, out=warped, order=order, threads=threads)

        def theirs(maps, source=source, remapped=remapped):
            return lambda: cv2.remap(source, maps[0], maps[1], cv2.INTER_NEAREST, dst=remapped)

        goal = "≤ 0.5" if width * height >= 8000 * 6000 else "–"
        every = f"float maps, {processors} threads"
        blocks.append((processors, (width, height), {
            "warp, all threads": (ours("image", None), repeat),
            "warp, order='bmp', all threads": (ours("bmp", None), repeat),
            every: (theirs(float_maps), repeat),
            f"fixed-point maps, {processors} threads": (theirs(fixed_maps), repeat),
        }, [("warp, all threads", every, goal),
            ("warp, all threads", f"fixed-point maps, {processors} threads", "–"),
            ("warp, order='bmp', all threads", every, "–")]))
        blocks.append((1, (width, height), {
            "warp, threads=1": (ours("image", 1), repeat),
            "warp, order='bmp', threads=1": (ours("bmp", 1), repeat),
            "float maps, 1 thread": (theirs(float_maps), repeat),
        }, [("warp, threads=1", "float maps, 1 thread", "–"),
            ("warp, order='bmp', threads=1", "float maps, 1 thread", "–")]))
    times = [{name: [] for name in calls} for _, _, calls, _ in blocks]
    # One size and thread count after another: runs on one thread between
    # runs on all of them leave the processors idle, slower to take up the
    # next.
    for (threads, _, calls, _), measured in zip(blocks, times):
        cv2.setNumThreads(threads)
        cv2.remap(*([numpy.zeros((64, 64), numpy.float32)] * 3), cv2.INTER_NEAREST)  # cv2 starts or stops threads
        names = list(calls)
        for round_index in range(rounds):
            shift = round_index % len(names)
            for name in names[shift:] + names[:shift]:
                call, repeat = calls[name]
                measured[name].append(timed(call, repeat))
    cv2.setNumThreads(processors)
    print(f"\nglobewarp.warp against cv2.remap (cv2 {cv2.__version__}, INTER_NEAREST, precomputed maps), "
          f"{processors} processors, medians of {rounds} rounds:")
    print("| picture | globewarp.warp | time | cv2.remap | time | goal | ratio |")
    print("|---|---|---|---|---|---|---|")
    for size in sizes:
        for (_, picture_size, _, comparisons), measured in zip(blocks, times):
            if picture_size != size:
                continue
            for mine, other, goal in comparisons:
                ratio = statistics.median(a / b for a, b in zip(measured[mine], measured[other]))
                print(f"| {size[0]} x {size[1]} | {mine} | {statistics.median(measured[mine]) * 1e3:.1f} ms | {other} | "
                      f"{statistics.median(measured[other]) * 1e3:.1f} ms | {goal} | {ratio:.2f} |")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    print(f"globewarp {globewarp.__version__}, medians of {rounds} rounds:")
    call_overhead(rounds)
    try:
        against_remap(rounds, [(1000, 1000), (4000, 3000), (8000, 6000)])
    except ImportError:
        print("\nno cv2 (Debian: python3-opencv): the comparison with cv2.remap is left out")


if __name__ == "__main__":
    main()
