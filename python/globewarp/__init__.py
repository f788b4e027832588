"""The globewarp sphere warp, bit-exact, on numpy arrays, BMP files in memory
and BMP files on disk.

    import globewarp
    globewarp.warp(pixels)                      # a (height, width, 3) uint8 array, in place
    warped = globewarp.warp_bitmap(bmp_bytes)   # a whole BMP file in memory
    globewarp.warp_file("in.bmp", "out.bmp")    # raises globewarp.Error on failure

Every call gives the bytes the C library gives, prints nothing, and releases
the GIL while it runs, so threads of one process warp at once.
``globewarp.dask.warp_files`` spreads many files over a dask.distributed
cluster.
"""

from __future__ import annotations

import ctypes
import enum
import os
from typing import TYPE_CHECKING, Optional, Union

from ._library import lib as _lib

if TYPE_CHECKING:
    import numpy

__all__ = ["Error", "Status", "warp", "warp_bitmap", "warp_file", "__version__"]

__version__: str = _lib.GlobeWarpVersionString().decode("ascii")

StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_INT32_MAX = 2**31 - 1


class Status(enum.IntEnum):
    """The statuses of the C calls (GLOBEWARP_OK and the causes)."""

    OK = 0
    INPUT_OPEN = 2
    INPUT_READ = 3
    UNSUPPORTED = 4
    NO_MEMORY = 5
    OUTPUT_OPEN = 6
    OUTPUT_WRITE = 7
    BUFFER_TOO_SMALL = 8
    INVALID_ARGUMENT = 9


class Error(OSError):
    """A call of the library failed.

    ``status`` is the library's cause (a :class:`Status`), ``errno`` and
    ``strerror`` what the system said when it refused something (else None),
    ``filename`` the file concerned, as it was given (else None).
    """

    def __init__(self, status: int, errno: Optional[int] = None, filename: Optional[StrOrBytesPath] = None):
        strerror = os.strerror(errno) if errno else None
        super().__init__(errno or None, strerror, filename)
        try:
            self.status: Union[Status, int] = Status(status)
        except ValueError:
            self.status = status

    @property
    def status_text(self) -> str:
        """The library's text for the status, "Failed to open input file." and the like."""
        return _lib.GlobeWarpStatusText(int(self.status)).decode("utf-8", "replace")

    def __str__(self) -> str:
        text = self.status_text.rstrip(".")
        if self.errno:
            text += f" ([Errno {self.errno}] {self.strerror})"
        if self.filename is not None:
            text += f": {self.filename!r}"
        return text

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.status!r}, {self.errno!r}, {self.filename!r})"

    def __reduce__(self):
        # Errors travel between processes (a dask worker's result).
        return (type(self), (int(self.status), self.errno, self.filename))


def warp(array: "numpy.ndarray") -> "numpy.ndarray":
    """Warps a picture held as a numpy array in place and returns the array.

    The array is a writable ``uint8`` array of shape (height, width, 3): its
    rows are taken as stored (a BMP's pixel block has the bottom row first),
    the order of the three channels does not matter, and rows may be any
    number of bytes apart (a slice of a wider array, every other row) as long
    as each row's pixels are packed, 3 bytes each. The bytes are those
    ``GlobeWarpPixels`` gives. Raises TypeError for anything but a uint8
    ndarray, ValueError for another shape, a read-only array or pixels that
    are not packed within their rows (pass ``numpy.ascontiguousarray(a)``).
    """
    import numpy

    if not isinstance(array, numpy.ndarray):
        raise TypeError(f"warp() takes a numpy.ndarray, got {type(array).__name__}")
    if array.dtype != numpy.uint8:
        raise TypeError(f"warp() takes an array of dtype uint8, got dtype {array.dtype}")
    if array.ndim != 3 or array.shape[2] != 3:
        raise ValueError(f"warp() takes an array of shape (height, width, 3), got shape {array.shape}")
    if not array.flags.writeable:
        raise ValueError("warp() warps in place and takes a writable array, got a read-only one")
    height, width, _ = array.shape
    if height == 0 or width == 0:
        return array
    row_stride, pixel_stride, channel_stride = array.strides
    # The stride of an axis of length 1 is never used, and numpy may set it to anything.
    if height == 1:
        row_stride = 3 * width
    if width == 1:
        pixel_stride = 3
    if channel_stride != 1 or pixel_stride != 3 or row_stride < 3 * width:
        raise ValueError("warp() takes rows of packed 3-byte pixels, at least 3 * width bytes apart "
                         f"(strides (row, 3, 1)), got strides {array.strides} for shape {array.shape}")
    if height > _INT32_MAX or row_stride > _INT32_MAX:
        raise ValueError(f"warp() takes at most {_INT32_MAX} rows of at most {_INT32_MAX} bytes apart, "
                         f"got shape {array.shape} and strides {array.strides}")
    status = _lib.GlobeWarpPixels(array.ctypes.data, width, height, row_stride)
    if status != Status.OK:
        raise Error(status)
    return array


# The result is written straight into a new bytes object, as a C extension
# would fill one from PyBytes_FromStringAndSize(NULL, n) before anyone else
# sees it: a buffer and a copy fewer, which halves the call's time for a
# 640 x 480 picture whose result is soon dropped (fresh pages every time).
_new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
_new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
_new_bytes.restype = ctypes.py_object
_bytes_data = ctypes.pythonapi.PyBytes_AsString
_bytes_data.argtypes = [ctypes.py_object]
_bytes_data.restype = ctypes.c_void_p


def warp_bitmap(data: Union[bytes, bytearray, memoryview]) -> bytes:
    """Warps a whole BMP file held in memory and returns the warped file.

    ``data`` is any contiguous bytes-like object (bytes, bytearray,
    memoryview, mmap); it is not changed. Raises :class:`Error` with status
    ``INPUT_READ`` for a truncated file and ``UNSUPPORTED`` for a picture the
    library refuses, as the file call would.
    """
    view = memoryview(data)
    if not view.c_contiguous:
        raise ValueError("warp_bitmap() takes a contiguous buffer, got a non-contiguous memoryview")
    view = view.cast("B") if view.format != "B" or view.ndim != 1 else view
    size = len(view)
    if isinstance(data, bytes):
        source = data  # passed to C as a pointer to its bytes, not copied
    elif view.readonly or size == 0:
        source = view.tobytes()
    else:
        source = (ctypes.c_char * size).from_buffer(view)
    needed = ctypes.c_size_t(0)
    status = _lib.GlobeWarpBitmap(source, size, None, 0, ctypes.byref(needed))
    if status != Status.BUFFER_TOO_SMALL:
        raise Error(status)
    output = _new_bytes(None, needed.value)
    status = _lib.GlobeWarpBitmap(source, size, _bytes_data(output), needed.value, ctypes.byref(needed))
    if status != Status.OK:
        raise Error(status)
    return output


_INPUT_STATUSES = {Status.INPUT_OPEN, Status.INPUT_READ, Status.UNSUPPORTED}
_OUTPUT_STATUSES = {Status.OUTPUT_OPEN, Status.OUTPUT_WRITE}


def _system_path(path: StrOrBytesPath) -> bytes:
    # As the os module names files: bytes as they are, str through the
    # file system encoding (UTF-8 on Windows, which the C call expects).
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"embedded null byte in path {os.fspath(path)!r}")
    return encoded


def warp_file(input: StrOrBytesPath, output: StrOrBytesPath) -> None:
    """Reads the BMP file ``input``, warps it and writes it to ``output``.

    Paths are str, bytes or os.PathLike; bytes are passed to the system as
    they are. Both may name the same file, which is then replaced by its
    warped version; a failed call leaves the output as it was. Prints
    nothing. Raises :class:`Error` with the status, the system's errno where
    it refused something, and the file concerned.
    """
    source, target = _system_path(input), _system_path(output)
    ctypes.set_errno(0)
    status = _lib.GlobeWarpFile(source, target)
    if status != Status.OK:
        errno = ctypes.get_errno()
        filename = input if status in _INPUT_STATUSES else \
            output if status in _OUTPUT_STATUSES else None
        raise Error(status, errno, filename)
