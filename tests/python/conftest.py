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
from globewarp._library import GlobeWarpPictureFacts, lib

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def inspect(data):
    """GlobeWarpInspect's facts of a whole BMP file, which it must accept."""
    facts = GlobeWarpPictureFacts()
    head = bytes(data[:54])  # the headers are all it reads
    assert lib.GlobeWarpInspect(head, len(head), len(data), ctypes.byref(facts)) == globewarp.Status.OK
    return facts


def new_bitmap(width, height, pixel_size=3):
    """A new BMP file laid out by GlobeWarpNewBitmap (72 dots an inch), its
    pixels all 0: a bytearray, for the caller to fill through pixel_block."""
    size = ctypes.c_size_t(0)
    assert lib.GlobeWarpNewBitmap(width, height, pixel_size, 2835, 2835, None, 0, ctypes.byref(size)) == \
        globewarp.Status.BUFFER_TOO_SMALL
    data = bytearray(size.value)
    buffer = (ctypes.c_char * len(data)).from_buffer(data)
    assert lib.GlobeWarpNewBitmap(width, height, pixel_size, 2835, 2835, buffer, len(data), ctypes.byref(size)) == \
        globewarp.Status.OK
    del buffer  # the bytearray may be resized again
    return data


def pixel_block(data):
    """A BMP file's pixel block where GlobeWarpInspect places it: a (rows,
    stride) uint8 view sharing the file's memory, writable for a bytearray."""
    facts = inspect(data)
    return numpy.frombuffer(data, numpy.uint8, facts.pixelBlockSize, facts.pixelOffset) \
        .reshape(facts.height, facts.rowStride)


def make_top_down(data):
    """Turns a file laid out by new_bitmap into a top-down one, which stores
    its top row first: the negative height of its headers' biHeight (at byte
    22), the one field GlobeWarpNewBitmap does not set."""
    height, = struct.unpack_from("<i", data, 22)
    struct.pack_into("<i", data, 22, -height)
    assert inspect(data).topDown == 1


def reference_file(width, height, bits=24):
    """A BMP file of the picture the C tests' references are made of, of
    width x |height| pixels, top-down for a negative height: each pixel's
    bytes a mix of its x and y, padding 0xC3. A bytearray."""
    width, rows = abs(width), abs(height)
    data = new_bitmap(width, rows, bits // 8)
    if height < 0:
        make_top_down(data)
    block = pixel_block(data)
    block[...] = 0xC3
    x = numpy.arange(width, dtype=numpy.uint32)[None, :]
    y = numpy.arange(rows, dtype=numpy.uint32)[:, None]
    v = (x * numpy.uint32(0x9E3779B1)) ^ (y * numpy.uint32(0x85EBCA77))
    v ^= v >> numpy.uint32(15)
    pixels = block[:, : 3 * width].reshape(rows, width, 3)
    for channel in range(3):
        pixels[:, :, channel] = (v >> numpy.uint32(8 * channel)) & numpy.uint32(0xFF)
    return data


def reference_block(width, height, bits=24):
    """The pixel block of reference_file: shape (rows, stride), writable,
    sharing the memory of a file of its own."""
    return pixel_block(reference_file(width, height, bits))


def pixel_view(block, width):
    """The (height, width, 3) view of a block's pixels, sharing its memory."""
    view = block[:, : 3 * width].reshape(block.shape[0], width, 3)
    assert numpy.shares_memory(view, block)
    return view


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
        self.lib.GlobeWarpBitmap.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t,
                                             ctypes.POINTER(ctypes.c_size_t)]
        self.lib.GlobeWarpBitmap.restype = ctypes.c_int32

    def globe_warp(self, source, target):
        """The original call, on UTF-16 paths; 999 on success. It prints its line."""
        def utf16(path):
            return os.fsdecode(path).encode("utf-16-le") + b"\0\0"
        return self.lib.GlobeWarp(utf16(source), utf16(target))

    def bitmap(self, data):
        """GlobeWarpBitmap of a whole BMP file, into a buffer of the size it asks for."""
        size = ctypes.c_size_t(0)
        assert self.lib.GlobeWarpBitmap(data, len(data), None, 0, ctypes.byref(size)) == 8  # BUFFER_TOO_SMALL
        output = ctypes.create_string_buffer(size.value)
        assert self.lib.GlobeWarpBitmap(data, len(data), output, len(output), ctypes.byref(size)) == 0
        return output.raw[: size.value]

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
    """A BMP file's pixels as stored, a (rows, width, pixel size) view of its
    bytes, and whether the top row comes first (a negative height)."""
    facts = inspect(data)
    rows = pixel_block(data)
    return rows[:, : facts.pixelSize * facts.width].reshape(facts.height, facts.width, facts.pixelSize), \
        bool(facts.topDown)


def image_pixels(data):
    """A BMP file's picture with its top row first, as image libraries hold it."""
    pixels, top_down = stored_pixels(data)
    return pixels if top_down else pixels[::-1]


def c_pixels(stored):
    """GlobeWarpPixels on a copy of (rows, width, 3) uint8 pixels, straight through ctypes."""
    block = numpy.ascontiguousarray(stored).copy()
    height, width, _ = block.shape
    assert lib.GlobeWarpPixels(block.ctypes.data, width, height, 3 * width) == 0
    return block
