"""The shared library, loaded once, and the prototypes of its calls."""

from __future__ import annotations

import ctypes
import os
import sys

__all__ = ["GlobeWarpFill", "GlobeWarpPictureFacts", "LARGEST_PIXEL", "PROTOTYPES", "lib", "path"]


def _library_file_name() -> str:
    if sys.platform == "win32":
        return "globewarp.dll"
    if sys.platform == "darwin":
        return "libglobewarp.1.dylib"
    return "libglobewarp.so.1"


def _candidates() -> list[str]:
    """Where to look, in order: GLOBEWARP_LIBRARY (a build tree, a test), the
    place the install put the library relative to this package, then the
    system loader's own search by soname."""
    explicit = os.environ.get("GLOBEWARP_LIBRARY")
    if explicit:
        return [explicit]
    candidates = []
    try:
        from . import _install  # written by `cmake --install`
    except ImportError:
        pass
    else:
        here = os.path.dirname(os.path.abspath(__file__))
        candidates.append(os.path.normpath(os.path.join(here, _install.LIBRARY)))
    candidates.append(_library_file_name())
    return candidates


def _load() -> tuple[ctypes.CDLL, str]:
    failures = []
    for candidate in _candidates():
        try:
            # CDLL, not PyDLL: every call releases the GIL while it runs.
            return ctypes.CDLL(candidate, use_errno=True), candidate
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    raise ImportError("globewarp cannot load its shared library (set GLOBEWARP_LIBRARY to its path): "
                      + "; ".join(failures))


lib, path = _load()


class GlobeWarpPictureFacts(ctypes.Structure):
    """What GlobeWarpInspect tells of a file: the C struct of that name, field
    for field. structSize is set to the record's size when one is made, as
    GlobeWarpInspect asks of its caller."""

    _fields_ = [
        ("structSize", ctypes.c_uint32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bitCount", ctypes.c_int32),
        ("topDown", ctypes.c_int32),
        ("compression", ctypes.c_uint32),
        ("pixelOffset", ctypes.c_uint32),
        ("refusal", ctypes.c_int32),
        ("rowStride", ctypes.c_int64),
        ("pixelBlockSize", ctypes.c_int64),
        ("fileSizeNeeded", ctypes.c_int64),
        ("outputSize", ctypes.c_int64),
        ("warnings", ctypes.c_uint32),
        ("pixelSize", ctypes.c_int32),
    ]

    def __init__(self, *args, **kwargs):
        kwargs.setdefault("structSize", ctypes.sizeof(GlobeWarpPictureFacts))
        super().__init__(*args, **kwargs)


# GLOBEWARP_LARGEST_PIXEL, a constant of the header as the statuses are: the
# most bytes the band call moves as one pixel. tests/python/test_library.py
# holds it to the bytes the library takes and refuses.
LARGEST_PIXEL = 64

_status = ctypes.c_int32  # GlobeWarpStatus, an int32_t
_int32 = ctypes.c_int32

# GlobeWarpFill: int32_t (*)(void* context, uint8_t* block, size_t size), in
# the C calling convention; it returns GLOBEWARP_OK (0) once the block is full.
GlobeWarpFill = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t)

# GlobeWarpFillParts: int32_t (*)(void* context, GlobeWarpParts* parts, size_t size).
GlobeWarpFillParts = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)

# Each call the package binds: (result, arguments), as globe_warp.h declares
# it; pixel blocks as addresses (numpy's array.ctypes.data) or buffers. The
# names are those of doors/exports.txt but GlobeWarp, whose UTF-16 paths and
# printed line the package has no use for (GlobeWarpFile does its job
# quietly); tests/python/test_library.py holds the two to each other.
PROTOTYPES = {
    "GlobeWarpPixels": (_status, [ctypes.c_void_p, _int32, _int32, _int32]),
    "GlobeWarpBand": (_status, [ctypes.c_void_p, ctypes.c_void_p, _int32, _int32, _int32, _int32, _int32, _int32]),
    "GlobeWarpMapSize": (_status, [_int32, _int32, ctypes.POINTER(ctypes.c_size_t)]),
    "GlobeWarpMakeMap": (_status, [_int32, _int32, ctypes.c_void_p, ctypes.c_size_t]),
    "GlobeWarpApplyMap": (_status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p, _int32,
                                    _int32, _int32, _int32, _int32, _int32]),
    "GlobeWarpProcessorCount": (_int32, []),
    "GlobeWarpThreadsFor": (_int32, [_int32, _int32, _int32]),
    "GlobeWarpBitmap": (_status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                  ctypes.POINTER(ctypes.c_size_t)]),
    "GlobeWarpBitmapBand": (_status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                      ctypes.POINTER(ctypes.c_size_t), _int32, _int32]),
    "GlobeWarpBitmapPart": (_status, [ctypes.c_void_p, ctypes.c_size_t, _int32, _int32, ctypes.c_void_p,
                                      ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                      ctypes.POINTER(ctypes.c_size_t)]),
    "GlobeWarpNewBitmap": (_status, [_int32, _int32, _int32, _int32, _int32, ctypes.c_void_p, ctypes.c_size_t,
                                     ctypes.POINTER(ctypes.c_size_t)]),
    "GlobeWarpInspect": (_status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint64,
                                   ctypes.POINTER(GlobeWarpPictureFacts)]),
    "GlobeWarpFile": (_status, [ctypes.c_char_p, ctypes.c_char_p]),
    "GlobeWarpWriteFile": (_status, [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t]),
    "GlobeWarpWriteFileWith": (_status, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, GlobeWarpFill,
                                         ctypes.c_void_p]),
    "GlobeWarpWriteFileInParts": (_status, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, GlobeWarpFillParts,
                                            ctypes.c_void_p]),
    "GlobeWarpWritePart": (_status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]),
    "GlobeWarpStatusText": (ctypes.c_char_p, [ctypes.c_int32]),
    "GlobeWarpVersionString": (ctypes.c_char_p, []),
}

# A call of POSIX systems alone, which the Windows DLL does not export.
if sys.platform != "win32":
    PROTOTYPES["GlobeWarpWriteFileInPartsAt"] = (_status, [_int32, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32,
                                                           GlobeWarpFillParts, ctypes.c_void_p])

for _name, (_result, _arguments) in PROTOTYPES.items():
    _call = getattr(lib, _name)
    _call.restype = _result
    _call.argtypes = _arguments
del _name, _result, _arguments, _call
