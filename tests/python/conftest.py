"""Pictures, BMP files and the C calls themselves, for the package's tests.

The package is imported from PYTHONPATH and loads the library GLOBEWARP_LIBRARY
names (CTest sets both to the source tree and the library just built)."""

import ctypes
import os
import struct

import numpy
import pytest

import globewarp
import globewarp._library

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def row_stride(width, bits=24):
    return (bits * abs(width) + 31) // 32 * 4


def reference_block(width, height, bits=24):
    """The pixel block the C tests' reference pictures hold: each pixel's bytes
    a mix of its x and y, padding 0xC3; shape (rows, stride)."""
    width, height = abs(width), abs(height)
    stride = row_stride(width, bits)
    block = numpy.full((height, stride), 0xC3, numpy.uint8)
    x = numpy.arange(width, dtype=numpy.uint32)[None, :]
    y = numpy.arange(height, dtype=numpy.uint32)[:, None]
    v = (x * numpy.uint32(0x9E3779B1)) ^ (y * numpy.uint32(0x85EBCA77))
    v ^= v >> numpy.uint32(15)
    pixels = block[:, : 3 * width].reshape(height, width, 3)
    for channel in range(3):
        pixels[:, :, channel] = (v >> numpy.uint32(8 * channel)) & numpy.uint32(0xFF)
    return block


def pixel_view(block, width):
    """The (height, width, 3) view of a block's pixels, sharing its memory."""
    view = block[:, : 3 * width].reshape(block.shape[0], width, 3)
    assert numpy.shares_memory(view, block)
    return view


def bitmap_file(block, width, height, bits=24):
    """A BMP file: the two headers, then the pixel block."""
    size = 54 + block.size
    headers = struct.pack("<2sIHHI", b"BM", size, 0, 0, 54)
    headers += struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, block.size, 2835, 2835, 0, 0)
    return headers + block.tobytes()


def fnv1a64(data):
    value = 0xCBF29CE484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}"


def reference_checksums():
    checksums = {}
    with open(os.path.join(DATA, "warp_reference.txt")) as lines:
        for line in lines:
            fields = line.split()
            if len(fields) == 2 and not line.startswith("#"):
                checksums[fields[0]] = fields[1]
    return checksums


class CCalls:
    """The library's calls straight through ctypes, the package bypassed."""

    def __init__(self):
        self.lib = ctypes.CDLL(globewarp._library.path, use_errno=True)
        self.lib.GlobeWarp.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.lib.GlobeWarp.restype = ctypes.c_int32
        self.lib.GlobeWarpVersionString.restype = ctypes.c_char_p

    def globe_warp(self, source, target):
        """The original call, on UTF-16 paths; 999 on success. It prints its line."""
        def utf16(path):
            return os.fsdecode(path).encode("utf-16-le") + b"\0\0"
        return self.lib.GlobeWarp(utf16(source), utf16(target))

    def version(self):
        return self.lib.GlobeWarpVersionString().decode()


@pytest.fixture(scope="session")
def c_calls():
    return CCalls()


@pytest.fixture
def grid_bmp():
    with open(os.path.join(EXAMPLES, "grid.bmp"), "rb") as file:
        return file.read()


def stored_pixels(data):
    """A BMP file's pixels as stored, a (rows, width, 3) view of its bytes, and
    whether the top row comes first (a negative height)."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = row_stride(width)
    rows = numpy.frombuffer(data, numpy.uint8, stride * abs(height), offset).reshape(abs(height), stride)
    return rows[:, : 3 * width].reshape(abs(height), width, 3), height < 0


def image_pixels(data):
    """A BMP file's picture with its top row first, as image libraries hold it."""
    pixels, top_down = stored_pixels(data)
    return pixels if top_down else pixels[::-1]


def c_pixels(stored):
    """GlobeWarpPixels on a copy of (rows, width, 3) uint8 pixels, straight through ctypes."""
    block = numpy.ascontiguousarray(stored).copy()
    height, width, _ = block.shape
    assert globewarp._library.lib.GlobeWarpPixels(block.ctypes.data, width, height, 3 * width) == 0
    return block
