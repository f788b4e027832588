"""globewarp.warp: the warp of a picture held as a numpy array, by bands
of rows on several threads for a large one, on threads kept between calls."""

from __future__ import annotations

import ctypes
import functools
import itertools
import operator
import os
import queue
import threading
from typing import TYPE_CHECKING, Callable, Optional, Sequence

from ._errors import Error, Status
from ._library import lib as _lib

if TYPE_CHECKING:
    import numpy

__all__ = ["warp"]


_INT32_MAX = 2**31 - 1
_MAX_PIXEL_SIZE = 16
_ORDERS = ("image", "bmp")
# Each thread takes jobs from a shared list until none is left: more jobs
# than threads even out the rows near the middle, whose pixels all move,
# against those near the top and bottom, mostly outside the circle. A job
# warps a band of key rows with their mirror rows, or (top row first) flips
# a band with its flipped band; this many jobs of each a thread.
_GROUPS_PER_THREAD = 4
# Every job ends in a return to Python, and the threads take the GIL back
# one after another, each waking when the last let it go: tens of
# microseconds a job on a busy machine. A job keeps at least this many
# pixels, about half a millisecond of work; a picture of fewer than a few
# such jobs is warped on the calling thread by default.
_GROUP_PIXELS = 1 << 17
_THREADS_FROM_PIXELS = 4 * _GROUP_PIXELS
# Rows flipped or copied out at a time on one thread: a few that stay in the cache.
_FINISH_BYTES = 1 << 20


def _processor_count() -> int:
    try:
        return len(os.sched_getaffinity(0))  # the processors this process may run on
    except AttributeError:
        return os.cpu_count() or 1


def _thread_count(threads: Optional[int], height: int, width: int) -> int:
    if threads is None:
        pixels = height * width
        count = min(_processor_count(), pixels // _GROUP_PIXELS) if pixels >= _THREADS_FROM_PIXELS else 1
    else:
        if isinstance(threads, bool):
            raise TypeError("warp() takes threads as an int or None, got bool")
        count = operator.index(threads)
        if count < 1:
            raise ValueError(f"warp() takes threads >= 1, got {count}")
    return max(1, min(count, height))


def _group_count(threads: int, height: int, width: int) -> int:
    """Jobs enough to even out the threads, but none so small that taking
    the GIL back after it costs more than it gains; one a thread at least."""
    return max(threads, min(threads * _GROUPS_PER_THREAD, height * width // _GROUP_PIXELS))


def _pixel_size(array: "numpy.ndarray", name: str) -> int:
    import numpy

    if not isinstance(array, numpy.ndarray):
        raise TypeError(f"warp() takes a numpy.ndarray{name}, got {type(array).__name__}")
    if array.dtype.hasobject:
        raise TypeError(f"warp() moves pixels as bytes and takes no Python objects, got dtype {array.dtype}")
    if array.ndim not in (2, 3):
        raise ValueError(f"warp() takes an array of shape (height, width) or (height, width, channels), "
                         f"got shape {array.shape}")
    return array.dtype.itemsize * (array.shape[2] if array.ndim == 3 else 1)


def _check_out(out: "numpy.ndarray", array: "numpy.ndarray") -> None:
    _pixel_size(out, " as out")
    if out.shape != array.shape or out.dtype != array.dtype:
        raise ValueError(f"warp() takes out of the shape and dtype of the array, {array.shape} {array.dtype}, "
                         f"got {out.shape} {out.dtype}")
    if not out.flags.writeable:
        raise ValueError("warp() writes its result to out, which is read-only")


class _Helpers:
    """Threads kept from one warp to the next, each running the jobs put on
    one queue: starting a dozen threads for every call would cost about a
    millisecond, the whole warp of a megapixel on all of them. At most one
    fewer than the processors are kept; a call that asks for more threads
    starts the rest for itself, and they end with it."""

    def __init__(self) -> None:
        self._jobs: "queue.SimpleQueue[Callable[[], None]]" = queue.SimpleQueue()
        self._kept = 0
        self._growing = threading.Lock()

    def _serve(self) -> None:
        while True:
            self._jobs.get()()

    def run(self, work: Callable[[], None], count: int) -> list:
        """Runs ``work`` on ``count`` threads besides the calling one; returns
        the threads started for this call alone, for the caller to join."""
        with self._growing:
            wanted = min(count, _processor_count() - 1)
            new = max(0, wanted - self._kept)
            self._kept += new
            kept = self._kept
        for _ in range(new):
            threading.Thread(target=self._serve, name="globewarp.warp helper", daemon=True).start()
        for _ in range(min(count, kept)):
            self._jobs.put(work)
        extra = [threading.Thread(target=work, name="globewarp.warp band") for _ in range(count - min(count, kept))]
        for thread in extra:
            thread.start()
        return extra


_helpers = _Helpers()


def _forget_helpers() -> None:
    global _helpers
    _helpers = _Helpers()  # a forked child has none of its parent's threads


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_helpers)


def _run_in_phases(phases: Sequence[Sequence[Callable[[], None]]], count: int) -> None:
    """Runs the jobs of each phase on ``count`` threads, the calling one among
    them, each thread taking the next job left; a phase starts once every job
    of the one before has ended. The first exception ends the run and is raised.

    A thread waits only for jobs that other threads have taken and are
    running, so the call ends even when the helpers are busy with another
    call's jobs: the calling thread then does the work alone."""
    shared = [(iter(jobs), itertools.count(1), len(jobs), threading.Event()) for jobs in phases]
    failures: list = []

    def work(last: int = len(shared) - 1) -> None:
        for index, (jobs, ended, total, all_ended) in enumerate(shared):
            for job in jobs:  # next() on a list iterator is atomic under the GIL, and so is next(ended)
                try:
                    if not failures:
                        job()
                except BaseException as failure:
                    failures.append(failure)
                if next(ended) == total:
                    all_ended.set()
            if total and index < last:
                all_ended.wait()  # the next phase's jobs read what this one wrote

    extra = _helpers.run(work, count - 1)
    work()
    if shared and shared[-1][2]:
        shared[-1][3].wait()  # the helpers' last jobs
    for thread in extra:
        thread.join()
    if failures:
        raise failures[0]


def _bands(height: int, count: int) -> list:
    count = max(1, min(count, height))
    edges = [height * index // count for index in range(count + 1)]
    return list(zip(edges[:-1], edges[1:]))


def _key_bands(height: int, count: int) -> list:
    """``count`` bands of the key rows 0 .. height // 2, which
    GlobeWarpRowPairs warps each with its mirror rows: the middle's first,
    whose pixels all move, so that the cheap outer ones even out the threads
    at the end."""
    return list(reversed(_bands(height // 2 + 1, count)))


def _flip_closed_groups(height: int, count: int) -> list:
    """``count`` groups of bands covering the rows, about as many rows each,
    each group closed under the flip of row y to height - 1 - y: the middle
    band first, then pairs of a band and its flipped band from the middle
    outward, so that the dearest rows, whose pixels all move, are taken first
    and the cheap outer ones even out the threads at the end."""
    count = max(1, min(count, (height + 1) // 2))
    middle = height * (count - 1) // (2 * count)  # the middle band is rows middle .. height - middle - 1
    edges = [middle * index // (count - 1) for index in range(count)] if count > 1 else [0]
    groups = [[(middle, height - middle)]]
    for first, end in reversed(list(zip(edges[:-1], edges[1:]))):
        if first < end:
            groups.append([(first, end), (height - end, height - first)])
    return groups


def _scratch(array: "numpy.ndarray") -> "numpy.ndarray":
    """A fresh block shaped as array, for a copy of it. None is kept between
    calls: a module that held a picture-sized block after a warp (144 MB at
    48 MP) would surprise its callers more than the few milliseconds a fresh
    block's pages cost."""
    import numpy

    return numpy.empty(array.shape, array.dtype)


def _copy(target: "numpy.ndarray", source: "numpy.ndarray", first: int, end: int) -> None:
    target[first:end] = source[first:end]  # numpy releases the GIL while it copies


def _flip_rows(block: "numpy.ndarray", first: int, end: int) -> None:
    """Swaps rows first .. end - 1 of block with their flipped rows
    (height - 1 - y), which lie below them."""
    height = block.shape[0]
    if end <= first:
        return
    upper, lower = block[first:end], block[height - end:height - first]
    held = upper.copy()
    upper[...] = lower[::-1]
    lower[...] = held[::-1]


def _flip_group(block: "numpy.ndarray", group: Sequence[tuple]) -> None:
    height = block.shape[0]
    first, end = group[0]
    _flip_rows(block, first, min(end, height // 2))  # a middle band: its upper half with its lower one


def _copy_group(target: "numpy.ndarray", source: "numpy.ndarray", group: Sequence[tuple]) -> None:
    for first, end in group:
        _copy(target, source, first, end)


def _warp_key_band(source: "numpy.ndarray", target: "numpy.ndarray", pixel_size: int, stride: int, first: int,
                   end: int) -> None:
    """Key rows first .. end - 1 and their mirror rows, from source into
    target, two views in BMP order whose rows lie stride bytes apart
    (negative for rows that run downward in memory). The stride is passed
    rather than read from the views: numpy's stride of a dimension of one is
    any number."""
    height, width = source.shape[:2]
    status = _lib.GlobeWarpRowPairs(source.ctypes.data, target.ctypes.data, width, height, stride,
                                    pixel_size, first, end - first)
    if status != Status.OK:
        raise Error(status)


def _rows_as_they_lie(stored: "numpy.ndarray", stored_result: "numpy.ndarray", pixel_size: int) -> bool:
    """Whether GlobeWarpRowPairs can read stored and write stored_result
    (views in BMP order) where they lie: rows of pixels side by side, one
    after another up or down with no bytes between them (the call writes a
    row's bytes up to the next row's, which in a slice of a wider array
    belong to the caller), one stride for both, and no byte shared."""
    import numpy

    stride = stored.strides[0]
    return stride == stored_result.strides[0] and 0 < abs(stride) == stored.shape[1] * pixel_size <= _INT32_MAX and \
        stored[0].flags.c_contiguous and stored_result[0].flags.c_contiguous and \
        not numpy.may_share_memory(stored, stored_result)


def _pixel_rows(block: "numpy.ndarray", pixel_size: int) -> bool:
    """Whether GlobeWarpPixels can take block as it lies: rows upward in
    memory, each row's pixels side by side."""
    return 0 < block.strides[0] <= _INT32_MAX and block.strides[0] >= block.shape[1] * pixel_size and \
        block[0].flags.c_contiguous


def _warp_in_place(stored: "numpy.ndarray", stored_result: "numpy.ndarray", result: "numpy.ndarray") -> bool:
    """The warp on one thread of 3-byte pixels that must be copied anyway:
    the rows as stored copied into the result, which GlobeWarpPixels then
    warps in place, with no block but the result (it keeps only the rows
    still to be read, in buffers); a result held top row first is flipped
    afterwards. False, with nothing done, when neither the result nor its
    flipped view has rows GlobeWarpPixels can take."""
    import numpy

    if _pixel_rows(stored_result, 3):
        target, flipped = stored_result, False
    elif _pixel_rows(result, 3):
        target, flipped = result, True
    else:
        return False
    if not (target.ctypes.data == stored.ctypes.data and target.strides == stored.strides):
        numpy.copyto(target, stored)  # through a buffer of numpy's where the two overlap otherwise
    height, width = target.shape[:2]
    status = _lib.GlobeWarpPixels(target.ctypes.data, width, height, target.strides[0])
    if status != Status.OK:
        raise Error(status)
    if flipped:
        for group in _flip_closed_groups(height, height * width * 3 // _FINISH_BYTES):
            _flip_group(target, group)
    return True


def warp(array: "numpy.ndarray", *, out: Optional["numpy.ndarray"] = None, order: str = "image",
         threads: Optional[int] = None) -> "numpy.ndarray":
    """Warps a picture held as a numpy array and returns the warped picture.

    ``array``: shape (height, width) or (height, width, channels), any dtype
    but Python objects, a pixel of 1 to 16 bytes in all (grey, RGB, RGBA,
    16-bit channels, ...); each pixel moves whole. Any strides: negative ones,
    a slice of a wider array, channels reversed with ``[..., ::-1]``. It is
    read, never changed (unless it is ``out``).

    ``order``: how the rows are ordered.
      ``"image"`` (the default): the top row first, as Pillow, OpenCV and
        imageio give pictures. The result is the picture the tool writes for
        the same picture saved as a BMP file (which stores the bottom row
        first): the warp is not the same upside down.
      ``"bmp"``: rows as a BMP stores them, the bottom row first; the result
        is what ``GlobeWarpPixels`` makes of them. (A top-down BMP, of
        negative height, stores its top row first, and the tool warps its
        rows as stored: take that picture with ``"bmp"``.)

    ``out``: an array of the same shape and dtype to write the result to, and
    return; it may be ``array`` itself, which is then warped in place.
    Without it the result is a new C-contiguous array.

    ``threads``: how many threads share the work, each warping bands of rows
    (the calling thread is one of them; with 1 no thread is started). By
    default a picture of half a megapixel or more is shared among the
    processors this process may use, one for every 128K pixels at most, a
    smaller one warped on the calling thread. The other threads are kept
    for the next call (one fewer than the processors at most). The GIL is
    released while the library and numpy work, and the bytes do not depend
    on the count.

    Raises TypeError for anything but an ndarray or for an object dtype,
    ValueError for another number of dimensions, a pixel of more than 16
    bytes, an ``out`` of another shape or dtype or read-only, an unknown
    ``order`` or threads below 1.
    """
    import numpy

    pixel_size = _pixel_size(array, "")
    if order not in _ORDERS:
        raise ValueError(f"warp() takes order 'image' (top row first) or 'bmp' (bottom row first), got {order!r}")
    if out is not None:
        _check_out(out, array)
    if pixel_size > _MAX_PIXEL_SIZE:
        raise ValueError(f"warp() moves pixels of 1 to {_MAX_PIXEL_SIZE} bytes, got {pixel_size} "
                         f"(shape {array.shape}, dtype {array.dtype})")
    height, width = array.shape[:2]
    count = _thread_count(threads, height, width)
    if array.size > 0 and (height > _INT32_MAX or width * pixel_size > _INT32_MAX):
        raise ValueError(f"warp() takes at most {_INT32_MAX} rows of at most {_INT32_MAX} bytes, "
                         f"got shape {array.shape} of dtype {array.dtype}")
    result = numpy.empty(array.shape, array.dtype) if out is None else out
    if array.size == 0 or pixel_size == 0:
        return result

    # The library warps rows in the order a BMP stores them.
    stored = array if order == "bmp" else array[::-1]
    stored_result = result if order == "bmp" else result[::-1]
    jobs = _group_count(count, height, width) if count > 1 else 1
    if _rows_as_they_lie(stored, stored_result, pixel_size):
        # Read and written where they lie, top row first or not, by bands of
        # key rows (each with its mirror rows, which share their arithmetic).
        stride = stored.strides[0]
        _run_in_phases([[functools.partial(_warp_key_band, stored, stored_result, pixel_size, stride, first, end)
                         for first, end in _key_bands(height, jobs)]], count)
        return result
    # From one C-contiguous block (source) into another of the same layout (target).
    copied = not stored.flags.c_contiguous or numpy.may_share_memory(stored, result)
    if copied and count == 1 and pixel_size == 3 and _warp_in_place(stored, stored_result, result):
        return result
    source = _scratch(array) if copied else stored
    if stored_result.flags.c_contiguous:
        target, finish = stored_result, None
    elif result.flags.c_contiguous:
        # Top row first into a C-contiguous result: the rows are warped into
        # it as stored, then each group's rows swapped with their flipped ones.
        target, finish = result, functools.partial(_flip_group, result)
    else:
        target = numpy.empty(array.shape, array.dtype)
        finish = functools.partial(_copy_group, stored_result, target)
    if count == 1:
        if copied:
            _copy(source, stored, 0, height)
        _warp_key_band(source, target, pixel_size, width * pixel_size, 0, height // 2 + 1)  # the whole picture
        if finish is not None:
            for group in _flip_closed_groups(height, height * width * pixel_size // _FINISH_BYTES):
                finish(group)
    else:
        # Copied in, warped by bands of key rows (each with its mirror rows,
        # which share their arithmetic), then flipped or copied out.
        copied_in = [] if not copied else \
            [functools.partial(_copy, source, stored, first, end) for first, end in _bands(height, count)]
        warped = [functools.partial(_warp_key_band, source, target, pixel_size, width * pixel_size, first, end)
                  for first, end in _key_bands(height, jobs)]
        finished = [] if finish is None else \
            [functools.partial(finish, group) for group in _flip_closed_groups(height, jobs)]
        _run_in_phases([copied_in, warped, finished], count)
    return result
