"""The Python package's cost over the C calls, and globewarp.warp (on one
thread and on its default threads) against OpenCV's cv2.remap with
precomputed maps (Debian's python3-opencv), in one run, medians; rounds
interleaved so that the machine's load falls on all.

    GLOBEWARP_LIBRARY=build/libglobewarp.so PYTHONPATH=python /usr/bin/python3 bench/python_warp.py [ROUNDS]
"""

import concurrent.futures
import ctypes
import statistics
import struct
import sys
import time

import numpy

import globewarp
import globewarp._arrays
from globewarp._library import lib


def picture(width, height):
    rng = numpy.random.default_rng(1)
    return rng.integers(0, 256, (height, width, 3), numpy.uint8)


def bitmap(pixels):
    height, width, _ = pixels.shape
    block = pixels.reshape(height, width * 3)
    stride = (3 * width + 3) // 4 * 4
    block = numpy.pad(block, ((0, 0), (0, stride - 3 * width)))
    headers = struct.pack("<2sIHHI", b"BM", 54 + block.size, 0, 0, 54)
    headers += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, block.size, 0, 0, 0, 0)
    return headers + block.tobytes()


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
        ("ctypes GlobeWarpRows, 640 x 480",
         lambda: lib.GlobeWarpRows(address, out_address, 640, 480, 1920, 3, 0, 480), 20),
        ("ctypes GlobeWarpPixels, 640 x 480", lambda: lib.GlobeWarpPixels(address, 640, 480, 1920), 20),
        ("globewarp.warp_bitmap, 640 x 480", lambda: globewarp.warp_bitmap(data), 20),
        ("ctypes GlobeWarpBitmap into a buffer, 640 x 480",
         lambda: lib.GlobeWarpBitmap(data, len(data), out, len(out), ctypes.byref(size)), 20),
        ("globewarp.warp, 1 x 1, order='bmp', out=", lambda: globewarp.warp(tiny, out=tiny_out, order="bmp"), 2000),
        ("ctypes GlobeWarpRows, 1 x 1", lambda: lib.GlobeWarpRows(tiny_address, tiny_out_address, 1, 1, 3, 3, 0, 1),
         2000),
        ("ctypes GlobeWarpPixels, 1 x 1", lambda: lib.GlobeWarpPixels(tiny_address, 1, 1, 3), 2000),
    ]
    for name, median in run(cases, rounds).items():
        print(f"{name:50} {median * 1e6:10.1f} us")


def large_picture(rounds):
    width, height = 4000, 3000
    source = picture(width, height)
    warped = numpy.empty_like(source)
    processors = globewarp._arrays._processor_count()
    address, warped_address = source.ctypes.data, warped.ctypes.data
    cases = [
        ("globewarp.warp, one thread, out=", lambda: globewarp.warp(source, out=warped, threads=1), 1),
        (f"globewarp.warp, {processors} threads, out=", lambda: globewarp.warp(source, out=warped), 1),
        (f"globewarp.warp, {processors} threads, to a new array", lambda: globewarp.warp(source), 1),
        ("ctypes GlobeWarpRows, one band",
         lambda: lib.GlobeWarpRows(address, warped_address, width, height, 3 * width, 3, 0, height), 1),
        ("ctypes GlobeWarpPixels (in place)", lambda: lib.GlobeWarpPixels(warped_address, width, height, 3 * width),
         1),
    ]
    print(f"\n{width} x {height}, medians of {rounds} rounds:")
    for name, median in run(cases, rounds).items():
        print(f"{name:50} {median * 1e3:8.1f} ms")


def against_remap(rounds):
    import cv2

    width, height = 4000, 3000
    source = picture(width, height)
    warped = numpy.empty_like(source)
    processors = globewarp._arrays._processor_count()
    # The same mapping as the warp: inside the circle a pixel at distance d
    # from the centre takes the colour at sqrt(d * R) on its ray.
    radius = min(width, height) / 2
    y, x = numpy.mgrid[0:height, 0:width].astype(numpy.float32)
    dx, dy = x - width / 2, y - height / 2
    d = numpy.hypot(dx, dy)
    scale = numpy.where((d < radius) & (d > 0), numpy.sqrt(d * radius) / numpy.maximum(d, 1e-6), 1.0)
    map_x = (width / 2 + dx * scale).astype(numpy.float32)
    map_y = (height / 2 + dy * scale).astype(numpy.float32)
    fixed_1, fixed_2 = cv2.convertMaps(map_x, map_y, cv2.CV_16SC2)
    target = numpy.empty_like(source)
    threads = cv2.getNumThreads()
    several = [source.copy() for _ in range(4)]
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=4)

    def four_at_once():
        list(pool.map(lambda pixels: globewarp.warp(pixels, threads=1), several))

    def remap(maps, thread_count):
        def call():
            cv2.setNumThreads(thread_count)
            cv2.remap(source, maps[0], maps[1], cv2.INTER_NEAREST, dst=target)
        return call

    cases = [
        ("globewarp.warp (one thread)", lambda: globewarp.warp(source, out=warped, threads=1), 1),
        (f"globewarp.warp, {processors} threads", lambda: globewarp.warp(source, out=warped), 1),
        ("globewarp.warp, 4 pictures on 4 threads, each", lambda: four_at_once(), 1),
        ("cv2.remap, float maps, 1 thread", remap((map_x, map_y), 1), 1),
        ("cv2.remap, fixed-point maps, 1 thread", remap((fixed_1, fixed_2), 1), 1),
        (f"cv2.remap, float maps, {threads} threads", remap((map_x, map_y), threads), 1),
        (f"cv2.remap, fixed-point maps, {threads} threads", remap((fixed_1, fixed_2), threads), 1),
    ]
    medians = run(cases, rounds)
    pool.shutdown()
    medians["globewarp.warp, 4 pictures on 4 threads, each"] /= 4
    cv2.setNumThreads(threads)
    ours = medians["globewarp.warp (one thread)"]
    print(f"\n{width} x {height}, medians of {rounds} rounds (cv2 {cv2.__version__}):")
    for name, median in medians.items():
        print(f"{name:50} {median * 1e3:8.1f} ms   {median / ours:5.2f} x globewarp.warp")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    print(f"globewarp {globewarp.__version__}, medians of {rounds} rounds:")
    call_overhead(rounds)
    large_picture(rounds)
    try:
        against_remap(rounds)
    except ImportError:
        print("\nno cv2 (Debian: python3-opencv): the comparison with cv2.remap is left out")


if __name__ == "__main__":
    main()
