"""globewarp.warp: the warp of a picture held as a numpy array, by the
library's bands on several threads for a large one, on threads kept between
calls."""

from __future__ import annotations

import functools
import itertools
import operator
import os
import queue
import threading
from typing import TYPE_CHECKING, Callable, Optional, Sequence

from ._errors import Error, Status
from ._library import LARGEST_PIXEL, lib as _lib

if TYPE_CHECKING:
    import numpy

__all__ = ["warp"]


_INT32_MAX = 2**31 - 1
_ORDERS = ("image", "bmp")
# Each thread takes jobs from a shared list until none is left: the library
# plans bands of about equal work, but threads do not run equally fast on a
# busy machine, and more jobs than threads even them out; this many jobs a
# thread.
_BANDS_PER_THREAD = 4
# Every job ends in a return to Python, and the threads take the GIL back
# one after another, each waking when the last let it go: tens of
# microseconds a job on a busy machine. A job keeps at least this many
# pixels, about half a millisecond of work.
_BAND_PIXELS = 1 << 17


def _thread_count(threads: Optional[int], height: int, width: int) -> int:
    """The threads to share the picture among: by default as many as the
    library finds worth it out of the processors this process may use, else
    the count asked for; never more than there are rows."""
    if threads is None:
        count = _lib.GlobeWarpThreadsFor(width, height, 0)
    else:
        if isinstance(threads, bool):
            raise TypeError("warp() takes threads as an int or None, got bool")
        count = operator.index(threads)
        if count < 1:
            raise ValueError(f"warp() takes threads >= 1, got {count}")
    return max(1, min(count, height))


def _band_count(threads: int, height: int, width: int) -> int:
    """How many bands to ask the library for: jobs enough to even out the
    threads, but none so small that taking the GIL back after it costs more
    than it gains; one a thread at least."""
    return max(threads, min(threads * _BANDS_PER_THREAD, height * width // _BAND_PIXELS))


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
            wanted = min(count, _lib.GlobeWarpProcessorCount() - 1)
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


def _copy(target: "numpy.ndarray", source: "numpy.ndarray", first: int, end: int) -> None:
    target[first:end] = source[first:end]  # numpy releases the GIL while it copies


def _copy_jobs(target: "numpy.ndarray", source: "numpy.ndarray", count: int) -> list:
    """The copy of source's rows into target as ``count`` jobs of about as
    many rows each, one for each thread. A copy is numpy's, no warp: the
    library has no plan for it, and its parts may be cut anywhere."""
    height = target.shape[0]
    count = max(1, min(count, height))
    edges = [height * part // count for part in range(count + 1)]
    return [functools.partial(_copy, target, source, first, end) for first, end in zip(edges[:-1], edges[1:])]


def _new_rows(array: "numpy.ndarray", stride: int) -> "numpy.ndarray":
    """A fresh block shaped as array, its rows ``stride`` bytes apart: a
    C-contiguous block, or for a negative stride the same read from its last
    row, so that it has the layout of the block it is warped from or into.
    None is kept between calls: a module that held a picture-sized block
    after a warp (144 MB at 48 MP) would surprise its callers more than the
    few milliseconds a fresh block's pages cost."""
    import numpy

    block = numpy.empty(array.shape, array.dtype)
    return block if stride > 0 else block[::-1]


def _packed_stride(block: "numpy.ndarray", pixel_size: int) -> Optional[int]:
    """The row stride with which the band call can read or write block (a
    view in BMP order) where it lies, else None: each row's pixels side by
    side, and the rows one after another, up or down in memory, with no
    bytes between them (the call writes a row's bytes up to the next row's,
    which in a slice of a wider array belong to the caller). numpy's stride
    of a single row is any number: that row is taken as packed."""
    row_bytes = block.shape[1] * pixel_size
    if not (0 < row_bytes <= _INT32_MAX and block[0].flags.c_contiguous):
        return None
    if block.shape[0] == 1:
        return row_bytes
    stride = block.strides[0]
    return stride if abs(stride) == row_bytes else None


def _warp_band(source: int, target: int, width: int, height: int, stride: int, pixel_size: int, band: int,
               bands: int) -> None:
    """Band ``band`` of ``bands``, planned by the library, from the block at
    address source into the one at target, both of rows stride bytes apart
    from row 0 (the bottom row), the stride negative for rows that run
    downward in memory."""
    status = _lib.GlobeWarpBand(source, target, width, height, stride, pixel_size, band, bands)
    if status != Status.OK:
        raise Error(status)


def _warp_in_place(stored: "numpy.ndarray", stored_result: "numpy.ndarray") -> bool:
    """The warp on one thread of 3-byte pixels that must be copied anyway:
    the rows as stored copied into the result, which GlobeWarpPixels then
    warps in place, with no block but the result (the call keeps only the
    rows still to be read, in buffers). False, with nothing done, when the
    result's rows are not as GlobeWarpPixels takes them: upward in memory,
    each row's pixels side by side (the bytes between rows are left alone)."""
    import numpy

    height, width = stored_result.shape[:2]
    stride = 3 * width if height == 1 else stored_result.strides[0]
    if not (3 * width <= stride <= _INT32_MAX and stored_result[0].flags.c_contiguous):
        return False
    if not (stored.ctypes.data == stored_result.ctypes.data and stored.strides == stored_result.strides):
        numpy.copyto(stored_result, stored)  # through a buffer of numpy's where the two overlap otherwise
    status = _lib.GlobeWarpPixels(stored_result.ctypes.data, width, height, stride)
    if status != Status.OK:
        raise Error(status)
    return True


def warp(array: "numpy.ndarray", *, out: Optional["numpy.ndarray"] = None, order: str = "image",
         threads: Optional[int] = None) -> "numpy.ndarray":
    """Warps a picture held as a numpy array and returns the warped picture.

    ``array``: shape (height, width) or (height, width, channels), any dtype
    but Python objects, a pixel of 1 to 64 bytes in all (grey, RGB, RGBA,
    16-bit channels, float64 RGB and RGBA, ...); each pixel moves whole. Any
    strides: negative ones, a slice of a wider array, channels reversed with
    ``[..., ::-1]``. It is read, never changed (unless it is ``out``).

    ``order``: how the rows are ordered.
      ``"image"`` (the default): the top row first, as Pillow, OpenCV and
        imageio give pictures. The result is the picture the tool writes for
        the same picture saved as a BMP file (which stores the bottom row
        first): the warp is not the same upside down.
      ``"bmp"``: rows as a BMP stores them, the bottom row first; the result
        is what ``GlobeWarpPixels`` makes of them. (A top-down BMP, of
        negative height, stores its top row first, and the tool warps its
        rows as stored: take that picture with ``"bmp"``.)
    Either way rows that follow one another in memory with no bytes between
    them (a C-contiguous array, say) are read and written where they lie;
    others are copied into a block of the picture's size first.

    ``out``: an array of the same shape and dtype to write the result to, and
    return; it may be ``array`` itself, which is then warped in place.
    Without it the result is a new C-contiguous array.

    ``threads``: how many threads share the work, each warping bands the
    library plans (``GlobeWarpBand``; the calling thread is one of them, and
    with 1 no thread is started). By default as many as ``GlobeWarpThreadsFor``
    finds worth sharing the picture among, out of the processors this
    process may use (``GlobeWarpProcessorCount``: its affinity and CPU quota);
    a small picture is warped on the calling thread. The other threads are
    kept for the next call (one fewer than the processors at most). The GIL
    is released while the library and numpy work, and the bytes do not
    depend on the count.

    Raises TypeError for anything but an ndarray or for an object dtype,
    ValueError for another number of dimensions, a pixel of more than 64
    bytes, an ``out`` of another shape or dtype or read-only, an unknown
    ``order`` or threads below 1.
    """
    import numpy

    pixel_size = _pixel_size(array, "")
    if order not in _ORDERS:
        raise ValueError(f"warp() takes order 'image' (top row first) or 'bmp' (bottom row first), got {order!r}")
    if out is not None:
        _check_out(out, array)
    if pixel_size > LARGEST_PIXEL:
        raise ValueError(f"warp() moves pixels of 1 to {LARGEST_PIXEL} bytes, got {pixel_size} "
                         f"(shape {array.shape}, dtype {array.dtype})")
    height, width = array.shape[:2]
    if array.size > 0 and (height > _INT32_MAX or width * pixel_size > _INT32_MAX):
        raise ValueError(f"warp() takes at most {_INT32_MAX} rows of at most {_INT32_MAX} bytes, "
                         f"got shape {array.shape} of dtype {array.dtype}")
    count = _thread_count(threads, height, width)
    result = numpy.empty(array.shape, array.dtype) if out is None else out
    if array.size == 0 or pixel_size == 0:
        return result

    # The library takes the rows from the bottom one, as a BMP stores them: a
    # picture held top row first is passed from its last row with a negative
    # stride, as it lies.
    stored = array if order == "bmp" else array[::-1]
    stored_result = result if order == "bmp" else result[::-1]
    # A source that shares memory with the result is copied first: a band
    # reads rows of other bands.
    source_stride = None if numpy.may_share_memory(stored, result) else _packed_stride(stored, pixel_size)
    if source_stride is None and count == 1 and pixel_size == 3 and _warp_in_place(stored, stored_result):
        return result
    target_stride = _packed_stride(stored_result, pixel_size)
    copy_out: list = []
    if target_stride is None:
        # Rows the band call cannot write where they lie: warped into a block
        # laid out as the source, then copied into the result.
        target_stride = source_stride or width * pixel_size
        target = _new_rows(array, target_stride)
        copy_out = _copy_jobs(stored_result, target, count)
    else:
        target = stored_result
    copy_in: list = []
    if source_stride != target_stride:
        # Rows the band call cannot read where they lie, or that lie the other
        # way up: copied into a block laid out as the target.
        source = _new_rows(array, target_stride)
        copy_in = _copy_jobs(source, stored, count)
    else:
        source = stored
    bands = _band_count(count, height, width) if count > 1 else 1
    source_address, target_address = source.ctypes.data, target.ctypes.data
    warped = [functools.partial(_warp_band, source_address, target_address, width, height, target_stride, pixel_size,
                                band, bands) for band in range(bands)]
    phases = [copy_in, warped, copy_out]
    if count == 1:
        for job in itertools.chain.from_iterable(phases):
            job()
    else:
        _run_in_phases(phases, count)
    return result
