"""The shared library, loaded once, and the prototypes of its calls."""

from __future__ import annotations

import ctypes
import os
import sys

__all__ = ["lib", "path"]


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

lib.GlobeWarpPixels.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
lib.GlobeWarpPixels.restype = ctypes.c_int32
lib.GlobeWarpBitmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                ctypes.POINTER(ctypes.c_size_t)]
lib.GlobeWarpBitmap.restype = ctypes.c_int32
lib.GlobeWarpFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
lib.GlobeWarpFile.restype = ctypes.c_int32
lib.GlobeWarpStatusText.argtypes = [ctypes.c_int32]
lib.GlobeWarpStatusText.restype = ctypes.c_char_p
lib.GlobeWarpVersionString.argtypes = []
lib.GlobeWarpVersionString.restype = ctypes.c_char_p
