"""The loader's bindings against the exports list and the header: every
listed call bound, with the prototype globe_warp.h gives it, and the facts
record laid out as the C compiler lays it out."""

import ctypes
import errno
import os
import subprocess

import numpy
import pytest

import globewarp
from globewarp._library import PROTOTYPES, GlobeWarpFill, GlobeWarpPictureFacts, lib
from conftest import pixel_view, reference_block

EXPORTS_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doors", "exports.txt")

# Listed but not bound, and why.
UNBOUND = {"GlobeWarp"}  # UTF-16 paths and a printed line: warp_file calls GlobeWarpFile instead


def listed_names():
    with open(EXPORTS_LIST) as lines:
        return [line.split()[0] for line in lines if line.strip() and not line.lstrip().startswith("#")]


def test_the_loader_binds_every_listed_call_but_the_printing_one():
    names = listed_names()
    assert UNBOUND <= set(names)
    assert sorted(PROTOTYPES) == sorted(set(names) - UNBOUND)


@pytest.mark.parametrize("name", sorted(PROTOTYPES))
def test_every_bound_call_exists_with_its_prototype(name):
    call = getattr(lib, name)  # AttributeError when the library lacks it
    result, arguments = PROTOTYPES[name]
    assert call.restype is result
    assert list(call.argtypes) == arguments


# The newer calls as globe_warp.h declares them (enums are ints).
@pytest.mark.parametrize("name, result, arguments", [
    ("GlobeWarpRows", ctypes.c_int,
     [ctypes.c_void_p, ctypes.c_void_p] + [ctypes.c_int32] * 6),
    ("GlobeWarpRowPairs", ctypes.c_int,
     [ctypes.c_void_p, ctypes.c_void_p] + [ctypes.c_int32] * 6),
    ("GlobeWarpInspect", ctypes.c_int,
     [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint64, ctypes.POINTER(GlobeWarpPictureFacts)]),
    ("GlobeWarpWriteFile", ctypes.c_int, [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t]),
    ("GlobeWarpWriteFileWith", ctypes.c_int,
     [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, GlobeWarpFill, ctypes.c_void_p]),
])
def test_the_newer_calls_have_the_headers_prototypes(name, result, arguments):
    assert PROTOTYPES[name] == (result, arguments)


def test_the_facts_record_is_laid_out_as_in_c():
    run = subprocess.run([os.environ["GLOBEWARP_FACTS_LAYOUT"]], capture_output=True, text=True, check=True)
    lines = [line.split() for line in run.stdout.splitlines()]
    assert lines[0] == ["sizeof", str(ctypes.sizeof(GlobeWarpPictureFacts))]
    c_fields = [(name, int(offset), int(size)) for name, offset, size in lines[1:]]
    python_fields = [(name, getattr(GlobeWarpPictureFacts, name).offset, getattr(GlobeWarpPictureFacts, name).size)
                     for name, _ in GlobeWarpPictureFacts._fields_]
    assert python_fields == c_fields


def test_inspect_fills_the_record(grid_bmp):
    facts = GlobeWarpPictureFacts()
    status = lib.GlobeWarpInspect(grid_bmp, 54, len(grid_bmp), ctypes.byref(facts))
    assert status == globewarp.Status.OK
    width = int.from_bytes(grid_bmp[18:22], "little", signed=True)
    height = int.from_bytes(grid_bmp[22:26], "little", signed=True)
    stride = (24 * width + 31) // 32 * 4
    assert (facts.width, facts.height, facts.bitCount, facts.topDown) == (width, abs(height), 24, int(height < 0))
    assert (facts.rowStride, facts.pixelBlockSize) == (stride, stride * abs(height))
    assert facts.fileSizeNeeded == facts.pixelOffset + facts.pixelBlockSize
    assert facts.outputSize == len(globewarp.warp_bitmap(grid_bmp))
    assert (facts.refusal, facts.warnings) == (0, 0)

    # A length past the headers' end of a file whose pixels are cut short: the
    # 64-bit length arrives whole.
    assert lib.GlobeWarpInspect(grid_bmp, 54, facts.fileSizeNeeded - 1, ctypes.byref(facts)) == \
        globewarp.Status.INPUT_READ
    assert lib.GlobeWarpInspect(grid_bmp, 54, 2**64 - 1, ctypes.byref(facts)) == globewarp.Status.OK


def test_rows_in_bands_give_the_pixels_calls_bytes():
    width, height = 97, 64
    block = reference_block(width, height)
    stride = block.shape[1]
    expected = block.copy()
    view = pixel_view(expected, width)
    globewarp.warp(view, out=view, order="bmp")
    target = numpy.zeros_like(block)
    for first, count in [(0, 20), (20, 30), (50, 14)]:
        status = lib.GlobeWarpRows(block.ctypes.data, target.ctypes.data, width, height, stride, 3, first, count)
        assert status == globewarp.Status.OK
    assert numpy.array_equal(target, expected)
    assert lib.GlobeWarpRows(block.ctypes.data, target.ctypes.data, width, height, stride, 3, 60, 5) == \
        globewarp.Status.INVALID_ARGUMENT


def test_write_file_writes_the_bytes(tmp_path):
    data = bytes(range(256)) * 3
    target = tmp_path / "out.bin"
    assert lib.GlobeWarpWriteFile(os.fsencode(target), data, len(data)) == globewarp.Status.OK
    assert target.read_bytes() == data
    assert lib.GlobeWarpWriteFile(None, data, len(data)) == globewarp.Status.INVALID_ARGUMENT
    assert target.read_bytes() == data


def test_write_file_with_writes_what_fill_made(tmp_path):
    data = bytes(range(256)) * 5
    target = tmp_path / "out.bin"
    seen = []

    @GlobeWarpFill
    def fill(context, block, size):
        seen.append(size)
        ctypes.memmove(block, data, size)
        return 1

    assert lib.GlobeWarpWriteFileWith(os.fsencode(target), len(data), 0, fill, None) == globewarp.Status.OK
    assert seen == [len(data)]
    assert target.read_bytes() == data

    # GLOBEWARP_WRITE_NO_REPLACE over a file: refused before fill is called.
    assert lib.GlobeWarpWriteFileWith(os.fsencode(target), 3, 1, fill, None) == globewarp.Status.OUTPUT_OPEN
    assert ctypes.get_errno() == errno.EEXIST
    assert seen == [len(data)]
    assert target.read_bytes() == data
