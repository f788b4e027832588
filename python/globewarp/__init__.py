"""The globewarp sphere warp, bit-exact, on numpy arrays, BMP files in memory
and BMP files on disk.

    import globewarp
    warped = globewarp.warp(pixels)             # a numpy array, top row first, to a new one
    warped = globewarp.warp_bitmap(bmp_bytes)   # a whole BMP file in memory
    globewarp.warp_file("in.bmp", "out.bmp")    # raises globewarp.Error on failure

Every call gives the bytes the C library gives, prints nothing, and releases
the GIL while it runs, so threads of one process warp at once; ``warp``
shares a large picture among threads of its own. A failure is a
:class:`globewarp.Error` and, where the system refused something, the
OSError subclass its errno selects (FileNotFoundError, PermissionError, ...).
``globewarp.dask.warp_files`` spreads many files over a dask.distributed
cluster.
"""

from __future__ import annotations

import ctypes
import os
from typing import Union

from ._arrays import warp
from ._errors import (BlockingIOError_, BrokenPipeError_, ChildProcessError_, ConnectionAbortedError_,
                      ConnectionRefusedError_, ConnectionResetError_, Error, FileExistsError_, FileNotFoundError_,
                      InterruptedError_, IsADirectoryError_, NotADirectoryError_, PermissionError_,
                      ProcessLookupError_, Status, StrOrBytesPath, TimeoutError_)
from ._library import lib as _lib

__all__ = ["Error", "Status", "warp", "warp_bitmap", "warp_file", "__version__",
           # Error as the OSError subclass its errno selects:
           "BlockingIOError_", "BrokenPipeError_", "ChildProcessError_", "ConnectionAbortedError_",
           "ConnectionRefusedError_", "ConnectionResetError_", "FileExistsError_", "FileNotFoundError_",
           "InterruptedError_", "IsADirectoryError_", "NotADirectoryError_", "PermissionError_",
           "ProcessLookupError_", "TimeoutError_"]

__version__: str = _lib.GlobeWarpVersionString().decode("ascii")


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
    memoryview, mmap); it is not changed. The result is GlobeWarpBitmap's:
    a picture of wide pixels (32 to 128 bits in whole bytes) is warped as
    whole pixels, every byte before its pixel block kept as read. Raises
    :class:`Error` with status ``INPUT_READ`` for a truncated file and
    ``UNSUPPORTED`` for a picture the library refuses, as the file call
    would.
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
    warped version; a failed call leaves the output as it was. The output is
    GlobeWarpFile's, the bytes :func:`warp_bitmap` gives for the same file
    (wide pixels moved whole). Prints nothing. Raises :class:`Error` with the status, the system's errno where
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
