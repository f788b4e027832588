"""The shared library, loaded once, and the prototypes of its calls."""

from __future__ import annotations

import ctypes
import os
import sys

__all__ = ["GlobeWarpFill", "GlobeWarpPictureFacts", "PROTOTYPES", "lib", "path"]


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
    for field (GlobeWarpRefusal is a C enum, an int)."""

    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bitCount", ctypes.c_int32),
        ("topDown", ctypes.c_int32),
        ("compression", ctypes.c_uint32),
        ("pixelOffset", ctypes.c_uint32),
        ("rowStride", ctypes.c_int64),
        ("pixelBlockSize", ctypes.c_int64),
        ("fileSizeNeeded", ctypes.c_int64),
        ("outputSize", ctypes.c_int64),
        ("refusal", ctypes.c_int),
        ("warnings", ctypes.c_uint32),
    ]


_status = ctypes.c_int  # GlobeWarpStatus, a C enum

# GlobeWarpFill: int32_t (*)(void* context, uint8_t* block, size_t size), in
# the C calling convention.
GlobeWarpFill = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t)

# Each call the package binds: (result, arguments), as globe_warp.h declares
# it; pixel blocks as addresses (numpy's array.ctypes.data) or buffers. The names are those of doors/exports.txt but GlobeWarp, whose UTF-16
# paths and printed line the package has no use for (GlobeWarpFile does its
# job quietly); tests/python/test_library.py holds the two to each other.
PROTOTYPES = {
    "GlobeWarpPixels": (_status, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]),
    "GlobeWarpRows": (_status, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                ctypes.c_int32, ctypes.c_int32]),
    "GlobeWarpRowPairs": (_status, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                    ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]),
    "GlobeWarpBitmap": (_status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                  ctypes.POINTER(ctypes.c_size_t)]),
    "GlobeWarpInspect": (_status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint64,
                                   ctypes.POINTER(GlobeWarpPictureFacts)]),
    "GlobeWarpFile": (_status, [ctypes.c_char_p, ctypes.c_char_p]),
    "GlobeWarpWriteFile": (_status, [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t]),
    "GlobeWarpWriteFileWith": (_status, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, GlobeWarpFill,
                                         ctypes.c_void_p]),
    "GlobeWarpStatusText": (ctypes.c_char_p, [ctypes.c_int32]),
    "GlobeWarpVersionString": (ctypes.c_char_p, []),
}

for _name, (_result, _arguments) in PROTOTYPES.items():
    _call = getattr(lib, _name)
    _call.restype = _result
    _call.argtypes = _arguments
del _name, _result, _arguments, _call
