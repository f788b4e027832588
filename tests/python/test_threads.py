"""Threads of one process warping at once: the calls release the GIL and give
the bytes they give on one thread."""

import concurrent.futures
import os
import sys
import threading
import time

import numpy
import pytest

import globewarp
from conftest import pixel_view, reference_block, reference_file

SIZES = [(640, 480), (641, 479), (333, 222), (1000, 750), (97, 61), (320, 240), (255, 257), (800, 600)]


def pictures():
    return [pixel_view(reference_block(width, height), width).copy() for width, height in SIZES]


def test_threads_at_once_give_the_bytes_of_one_thread(tmp_path):
    expected = [globewarp.warp(picture) for picture in pictures()]
    files = [bytes(reference_file(w, h)) for w, h in SIZES]
    expected_files = [globewarp.warp_bitmap(data) for data in files]
    for index, data in enumerate(files):
        (tmp_path / f"{index}.bmp").write_bytes(data)

    def job(index):
        picture = globewarp.warp(pictures()[index % len(SIZES)])
        warped = globewarp.warp_bitmap(files[index % len(SIZES)])
        target = tmp_path / f"out-{index}.bmp"
        globewarp.warp_file(tmp_path / f"{index % len(SIZES)}.bmp", target)
        return picture, warped, target.read_bytes()

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for index, (picture, warped, written) in enumerate(pool.map(job, range(4 * len(SIZES)))):
            assert numpy.array_equal(picture, expected[index % len(SIZES)])
            assert warped == expected_files[index % len(SIZES)]
            assert written == expected_files[index % len(SIZES)]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs")
def test_the_file_call_waits_without_the_gil(tmp_path):
    # The call blocks opening a FIFO until a writer opens it. Only this thread
    # can be that writer, so with the GIL held through the call the two would
    # wait on each other for ever (the CTest timeout would end it).
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    outcome = []

    def call():
        try:
            globewarp.warp_file(fifo, tmp_path / "out.bmp")
            outcome.append(None)
        except globewarp.Error as error:
            outcome.append(error)

    worker = threading.Thread(target=call)
    worker.start()
    writer = os.open(fifo, os.O_WRONLY)  # returns once the call has opened its end
    try:
        os.write(writer, b"BM")
    finally:
        os.close(writer)
    worker.join(60)
    assert not worker.is_alive()
    assert isinstance(outcome[0], globewarp.Error) and outcome[0].status == globewarp.Status.INPUT_READ


def test_python_runs_while_a_picture_is_warped():
    # Another thread counts while one warp runs: with the GIL released it
    # keeps counting through the middle of the call, where a held GIL would
    # stop it (the switch interval lets it run only near the call's ends).
    picture = pixel_view(reference_block(4000, 3000), 4000)
    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    try:
        for attempt in range(5):
            ticks, span, done = [], [], threading.Event()

            def count():
                while not done.is_set():
                    ticks.append(time.perf_counter())

            counter = threading.Thread(target=count)
            counter.start()
            time.sleep(0.01)
            start = time.perf_counter()
            globewarp.warp(picture, out=picture, threads=1)
            end = time.perf_counter()
            done.set()
            counter.join()
            quarter = (end - start) / 4
            if any(start + quarter < tick < end - quarter for tick in ticks):
                return
        pytest.fail(f"no other thread ran during a warp of {1000 * (end - start):.1f} ms")
    finally:
        sys.setswitchinterval(old_interval)
