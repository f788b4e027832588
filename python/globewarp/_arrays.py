"""globewarp.warp: the warp of a picture held as a numpy array, by bands
of rows on several threads for a large one."""

from __future__ import annotations

import ctypes
import functools
import operator
import os
import threading
from typing import TYPE_CHECKING, Callable, Optional, Sequence

from ._errors import Error, Status
from ._library import lib as _lib

if TYPE_CHECKING:
    import numpy

__all__ = ["warp"]

_lib.GlobeWarpRows.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                               ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
_lib.GlobeWarpRows.restype = ctypes.c_int32

_INT32_MAX = 2**31 - 1
_MAX_PIXEL_SIZE = 16
_ORDERS = ("image", "bmp")
# Below a megapixel a warp takes about as long as starting the threads would.
_BANDS_FROM_PIXELS = 1 << 20
# Each thread takes bands from a shared list until none is left: more bands
# than threads even out the rows near the middle, whose pixels all move,
# against those near the top and bottom, mostly outside the circle.
_BANDS_PER_THREAD = 4


def _processor_count() -> int:
    try:
        return len(os.sched_getaffinity(0))  # the processors this process may run on
    except AttributeError:
        return os.cpu_count() or 1


def _thread_count(threads: Optional[int], height: int, width: int) -> int:
    if threads is None:
        count = _processor_count() if height * width >= _BANDS_FROM_PIXELS else 1
    else:
        if isinstance(threads, bool):
            raise TypeError("warp() takes threads as an int or None, got bool")
        count = operator.index(threads)
        if count < 1:
            raise ValueError(f"warp() takes threads >= 1, got {count}")
    return max(1, min(count, height))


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


def _run_in_phases(phases: Sequence[Sequence[Callable[[], None]]], count: int) -> None:
    """Runs the jobs of each phase on ``count`` threads, the calling one among
    them, each thread taking the next job left; a phase starts once every job
    of the one before has ended. The first exception ends the run and is raised."""
    shared = [iter(jobs) for jobs in phases]  # next() on a list iterator is atomic under the GIL
    barrier = threading.Barrier(count)
    failures: list = []

    def work() -> None:
        try:
            for jobs in shared:
                for job in jobs:
                    if failures:
                        return
                    job()
                barrier.wait()
        except threading.BrokenBarrierError:
            pass
        except BaseException as failure:
            failures.append(failure)
            barrier.abort()

    others = [threading.Thread(target=work, name=f"globewarp.warp band {index}") for index in range(1, count)]
    for thread in others:
        thread.start()
    work()
    for thread in others:
        thread.join()
    if failures:
        raise failures[0]


def _bands(height: int, count: int) -> list:
    count = max(1, min(count, height))
    edges = [height * index // count for index in range(count + 1)]
    return list(zip(edges[:-1], edges[1:]))


def _copy(target: "numpy.ndarray", source: "numpy.ndarray", first: int, end: int) -> None:
    target[first:end] = source[first:end]  # numpy releases the GIL while it copies


def _warp_band(source: "numpy.ndarray", target: "numpy.ndarray", result: Optional["numpy.ndarray"],
               pixel_size: int, first: int, end: int) -> None:
    height, width = source.shape[:2]
    status = _lib.GlobeWarpRows(source.ctypes.data, target.ctypes.data, width, height, width * pixel_size,
                                pixel_size, first, end - first)
    if status != Status.OK:
        raise Error(status)
    if result is not None:
        _copy(result, target, first, end)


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
    default a picture of a megapixel or more is shared among all processors
    this process may use, a smaller one warped on the calling thread. The
    GIL is released while the library and numpy work, and the bytes do not
    depend on the count.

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

    # The library warps rows in the order a BMP stores them, from one
    # C-contiguous block (source) into another of the same layout (target).
    stored = array if order == "bmp" else array[::-1]
    stored_result = result if order == "bmp" else result[::-1]
    if stored.flags.c_contiguous and not numpy.may_share_memory(stored, result):
        source = stored
    else:
        source = numpy.empty(array.shape, array.dtype)
    if stored_result.flags.c_contiguous:
        target, copied_out = stored_result, None
    else:
        target, copied_out = numpy.empty(array.shape, array.dtype), stored_result
    if count == 1:
        if source is not stored:
            _copy(source, stored, 0, height)
        _warp_band(source, target, copied_out, pixel_size, 0, height)
        return result
    copied_in = [] if source is stored else \
        [functools.partial(_copy, source, stored, first, end) for first, end in _bands(height, count)]
    warped = [functools.partial(_warp_band, source, target, copied_out, pixel_size, first, end)
              for first, end in _bands(height, count * _BANDS_PER_THREAD)]
    _run_in_phases([copied_in, warped], count)
    return result
