"""The package's calls against the stored reference and the C calls' bytes,
their refusals and their errors."""

import errno
import os
import pathlib
import pickle
import re
import struct
import subprocess
import sys

import numpy
import pytest

import globewarp
from conftest import (fnv1a64, inspect, new_bitmap, pixel_block, pixel_view, reference_block, reference_checksums,
                      reference_file, stored_pixels)

CHECKSUMS = reference_checksums()

# A sample of the stored reference pictures (name: width x height x bits):
# tiny ones, odd and even sizes with and without row padding, long thin ones,
# a top-down one and 32-bit rows (3-byte pixels warped at x * 3 of each row,
# the fourth bytes and the padding left as they are).
REFERENCE_SAMPLE = ["1x1x24", "2x1x24", "1x2x24", "3x3x24", "5x7x24", "40x40x24", "39x40x24", "40x39x24",
                    "100x2x24", "2x100x24", "101x100x24", "255x257x24", "640x479x24", "64x-48x24", "50x40x32",
                    "41x33x32"]


def parse(name):
    width, height, bits = (int(field) for field in name.split("x"))
    return width, height, bits


@pytest.mark.parametrize("name", REFERENCE_SAMPLE)
def test_warp_gives_the_stored_reference(name):
    width, height, bits = parse(name)
    block = reference_block(width, height, bits)
    view = pixel_view(block, abs(width))
    assert globewarp.warp(view, out=view, order="bmp") is view
    assert fnv1a64(block.tobytes()) == CHECKSUMS[name]


@pytest.mark.parametrize("width, height", [(2000, 1500), (641, 479), (333, 222), (1, 4096), (4096, 1), (17, 1)])
def test_every_call_gives_the_same_bytes(width, height, tmp_path, c_calls, capfd):
    data = reference_file(width, height)
    original = bytes(data)

    view = pixel_view(pixel_block(data), width)
    globewarp.warp(view, out=view, order="bmp")
    from_array = bytes(data)
    from_bitmap = globewarp.warp_bitmap(original)

    source = tmp_path / "in.bmp"
    source.write_bytes(original)
    globewarp.warp_file(source, tmp_path / "quiet.bmp")
    assert c_calls.globe_warp(source, tmp_path / "printing.bmp") == 999
    assert capfd.readouterr().out == "Sphere effect applied and saved to output.bmp\n"

    # A picture one pixel wide or high has no pixel inside its circle.
    assert (from_array != original) == (min(width, height) > 1)
    assert from_bitmap == from_array
    assert (tmp_path / "quiet.bmp").read_bytes() == from_array
    assert (tmp_path / "printing.bmp").read_bytes() == from_array


def test_the_sample_picture_matches_the_printing_call(grid_bmp, tmp_path, c_calls, capfd):
    source = tmp_path / "grid.bmp"
    source.write_bytes(grid_bmp)
    assert c_calls.globe_warp(source, tmp_path / "expected.bmp") == 999
    expected = (tmp_path / "expected.bmp").read_bytes()
    assert globewarp.warp_bitmap(grid_bmp) == expected
    globewarp.warp_file(source, source)  # in place
    assert source.read_bytes() == expected
    capfd.readouterr()


def with_bytes_before_the_pixels(data, count):
    """The file with count bytes more between its headers and its pixel block
    (a colour table, a longer header), its offset (bfOffBits, at byte 10)
    and length (bfSize, at byte 2) moved to match."""
    gap = bytes((0x30 + index) % 256 for index in range(count))
    moved = bytearray(data[:54] + gap + data[54:])
    offset, = struct.unpack_from("<I", moved, 10)
    struct.pack_into("<I", moved, 10, offset + count)
    struct.pack_into("<I", moved, 2, len(moved))
    assert inspect(moved).pixelOffset == offset + count
    return moved


# (bits a pixel, width, height, bytes between the headers and the pixels):
# wide pixels of odd widths (rows padded), and ones after a gap.
WIDE_PIXEL_FILES = [(64, 13, 9, 0), (48, 13, 9, 0), (32, 13, 9, 0), (64, 7, 6, 20), (48, 7, 6, 20), (32, 31, 4, 68),
                    (128, 5, 5, 0), (40, 11, 3, 0), (56, 3, 1, 12), (32, 1, 1, 0)]


def wide_pixel_file(bits, width, height, gap):
    data = new_bitmap(width, height, bits // 8)
    block = pixel_block(data)
    block[...] = numpy.random.default_rng(bits + width).integers(0, 256, block.shape, numpy.uint8)
    if gap:
        data = with_bytes_before_the_pixels(data, gap)
    facts = inspect(data)
    assert facts.pixelSize == bits // 8 and facts.warnings & 0x10  # GLOBEWARP_WARN_WIDE_PIXELS
    return bytes(data)


@pytest.mark.parametrize("bits, width, height, gap", WIDE_PIXEL_FILES)
def test_wide_pixels_move_whole_keeping_every_byte_before_them(bits, width, height, gap, c_calls):
    original = wide_pixel_file(bits, width, height, gap)
    warped = globewarp.warp_bitmap(original)
    assert warped == c_calls.bitmap(original)
    assert len(warped) == len(original)
    # Every byte before the pixel block is kept as read, and each pixel moves
    # whole, as warp moves pixels of that many bytes in BMP order.
    offset = inspect(original).pixelOffset
    assert warped[:offset] == original[:offset]
    stored, _ = stored_pixels(original)
    moved, _ = stored_pixels(warped)
    assert numpy.array_equal(moved, globewarp.warp(stored, order="bmp"))
    if min(width, height) > 2:
        assert not numpy.array_equal(moved, stored)


@pytest.mark.parametrize("bits, width, height, gap", WIDE_PIXEL_FILES)
def test_wide_pixels_give_the_file_call_the_memory_calls_bytes(bits, width, height, gap, tmp_path, c_calls):
    original = wide_pixel_file(bits, width, height, gap)
    source = tmp_path / "in.bmp"
    source.write_bytes(original)
    globewarp.warp_file(source, tmp_path / "out.bmp")
    assert (tmp_path / "out.bmp").read_bytes() == globewarp.warp_bitmap(original) == c_calls.bitmap(original)
    assert source.read_bytes() == original
    globewarp.warp_file(source, source)  # in place
    assert source.read_bytes() == globewarp.warp_bitmap(original)


class TestStrides:
    def picture(self, width, height):
        return pixel_view(reference_block(width, height), width).copy()

    def test_a_slice_of_a_wider_array(self):
        width, height = 97, 61
        expected = globewarp.warp(self.picture(width, height))
        wide = numpy.full((height, width + 20, 3), 0x5A, numpy.uint8)
        wide[:, 7 : 7 + width] = self.picture(width, height)
        globewarp.warp(wide[:, 7 : 7 + width], out=wide[:, 7 : 7 + width])
        assert numpy.array_equal(wide[:, 7 : 7 + width], expected)
        assert (wide[:, :7] == 0x5A).all() and (wide[:, 7 + width :] == 0x5A).all()

    def test_every_other_row(self):
        width, height = 80, 45
        expected = globewarp.warp(self.picture(width, height))
        tall = numpy.zeros((2 * height, width, 3), numpy.uint8)
        tall[::2] = self.picture(width, height)
        globewarp.warp(tall[::2], out=tall[::2])
        assert numpy.array_equal(tall[::2], expected)
        assert not tall[1::2].any()

    @pytest.mark.parametrize("height, width, strides", [(1, 9, (12345, 3, 1)), (9, 1, (3, 999, 1)),
                                                        (1, 1, (7, 11, 1))])
    def test_the_stride_of_a_single_row_or_column_is_not_used(self, height, width, strides):
        expected = globewarp.warp(self.picture(width, height))
        source = self.picture(width, height)
        strided = numpy.lib.stride_tricks.as_strided(source, shape=(height, width, 3), strides=strides,
                                                     writeable=True)
        assert numpy.array_equal(globewarp.warp(strided), expected)
        assert globewarp.warp(strided, out=strided) is strided
        assert numpy.array_equal(source, expected)


class TestWarpBitmap:
    @pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, lambda data: memoryview(bytearray(data)),
                                      lambda data: numpy.frombuffer(data, numpy.uint8)])
    def test_any_bytes_like_input_gives_bytes_and_is_left_as_it_was(self, kind, grid_bmp):
        expected = globewarp.warp_bitmap(grid_bmp)
        data = kind(grid_bmp)
        result = globewarp.warp_bitmap(data)
        assert type(result) is bytes and result == expected
        assert bytes(data) == grid_bmp

    @pytest.mark.parametrize("cut, status", [(0, globewarp.Status.INPUT_READ), (53, globewarp.Status.INPUT_READ),
                                             (-1, globewarp.Status.INPUT_READ)])
    def test_a_truncated_file(self, cut, status, grid_bmp):
        with pytest.raises(globewarp.Error) as raised:
            globewarp.warp_bitmap(grid_bmp[:cut])
        assert raised.value.status == status
        assert raised.value.errno is None and raised.value.filename is None

    def test_an_unsupported_picture(self, grid_bmp):
        eight_bit = bytearray(grid_bmp)
        eight_bit[28:30] = (8).to_bytes(2, "little")
        with pytest.raises(globewarp.Error) as raised:
            globewarp.warp_bitmap(eight_bit)
        assert raised.value.status == globewarp.Status.UNSUPPORTED
        assert str(raised.value) == "Unsupported input file"

    @pytest.mark.parametrize("value", ["text", 42, None])
    def test_refuses_what_is_not_bytes(self, value):
        with pytest.raises(TypeError):
            globewarp.warp_bitmap(value)


class TestWarpFile:
    @pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path])
    def test_every_kind_of_path(self, kind, grid_bmp, tmp_path, capfd):
        (tmp_path / "in.bmp").write_bytes(grid_bmp)
        globewarp.warp_file(kind(str(tmp_path / "in.bmp")), kind(str(tmp_path / "out.bmp")))
        assert (tmp_path / "out.bmp").read_bytes() == globewarp.warp_bitmap(grid_bmp)
        assert capfd.readouterr() == ("", "")

    @pytest.mark.skipif(sys.platform == "win32", reason="names are bytes on Linux")
    def test_bytes_names_that_are_not_utf8(self, grid_bmp, tmp_path):
        directory = os.fsencode(str(tmp_path))
        source, target = directory + b"/caf\xe9.bmp", directory + b"/\xff\xfe.bmp"
        with open(source, "wb") as file:
            file.write(grid_bmp)
        globewarp.warp_file(source, target)
        with open(target, "rb") as file:
            assert file.read() == globewarp.warp_bitmap(grid_bmp)

    def test_a_missing_input(self, tmp_path):
        missing = tmp_path / "missing.bmp"
        with pytest.raises(globewarp.Error) as raised:
            globewarp.warp_file(missing, tmp_path / "out.bmp")
        error = raised.value
        assert isinstance(error, OSError)
        assert error.status == globewarp.Status.INPUT_OPEN
        assert error.errno == errno.ENOENT and error.strerror == os.strerror(errno.ENOENT)
        assert error.filename == missing
        assert str(error) == f"Failed to open input file ([Errno {errno.ENOENT}] {os.strerror(errno.ENOENT)}): " \
                             f"{missing!r}"
        assert not (tmp_path / "out.bmp").exists()

    def test_an_output_in_a_missing_directory(self, grid_bmp, tmp_path):
        (tmp_path / "in.bmp").write_bytes(grid_bmp)
        target = os.fsencode(str(tmp_path / "no" / "out.bmp"))
        with pytest.raises(globewarp.Error) as raised:
            globewarp.warp_file(tmp_path / "in.bmp", target)
        assert raised.value.status == globewarp.Status.OUTPUT_OPEN
        assert raised.value.errno == errno.ENOENT
        assert raised.value.filename == target

    @pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
    def test_a_full_disk(self, grid_bmp, tmp_path):
        (tmp_path / "in.bmp").write_bytes(grid_bmp)
        with pytest.raises(globewarp.Error) as raised:
            globewarp.warp_file(str(tmp_path / "in.bmp"), "/dev/full")
        assert raised.value.status == globewarp.Status.OUTPUT_WRITE
        assert raised.value.errno == errno.ENOSPC
        assert raised.value.filename == "/dev/full"

    def test_a_truncated_input_names_the_input_without_errno(self, grid_bmp, tmp_path):
        (tmp_path / "in.bmp").write_bytes(grid_bmp[:1000])
        with pytest.raises(globewarp.Error) as raised:
            globewarp.warp_file(tmp_path / "in.bmp", tmp_path / "out.bmp")
        assert raised.value.status == globewarp.Status.INPUT_READ
        assert raised.value.errno is None
        assert raised.value.filename == tmp_path / "in.bmp"
        assert not (tmp_path / "out.bmp").exists()

    @pytest.mark.parametrize("source, target, error", [
        ("in\0.bmp", "out.bmp", ValueError),
        ("in.bmp", b"out\0.bmp", ValueError),
        (42, "out.bmp", TypeError),
        ("in.bmp", None, TypeError),
    ])
    def test_refuses_paths_the_system_cannot_take(self, source, target, error, tmp_path, monkeypatch):
        monkeypatch.chdir(tmp_path)
        (tmp_path / "in.bmp").write_bytes(b"BM")
        with pytest.raises(error):
            globewarp.warp_file(source, target)
        assert not (tmp_path / "out.bmp").exists()


def no_search_permission(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir()
    (locked / "in.bmp").write_bytes(b"BM")
    locked.chmod(0o600)
    return str(locked / "in.bmp"), str(tmp_path / "out.bmp")


def a_directory(tmp_path):
    return str(tmp_path), str(tmp_path / "out.bmp")


def under_a_file(tmp_path):
    (tmp_path / "file").write_bytes(b"")
    return str(tmp_path / "file" / "in.bmp"), str(tmp_path / "out.bmp")


def missing(tmp_path):
    return str(tmp_path / "missing.bmp"), str(tmp_path / "out.bmp")


def output_in_a_missing_directory(tmp_path, grid_bmp):
    (tmp_path / "in.bmp").write_bytes(grid_bmp)
    return str(tmp_path / "in.bmp"), str(tmp_path / "no" / "out.bmp")


@pytest.mark.parametrize("place, builtin, status, blamed", [
    (missing, FileNotFoundError, globewarp.Status.INPUT_OPEN, 0),
    (a_directory, IsADirectoryError, globewarp.Status.INPUT_READ, 0),
    (under_a_file, NotADirectoryError, globewarp.Status.INPUT_OPEN, 0),
    (output_in_a_missing_directory, FileNotFoundError, globewarp.Status.OUTPUT_OPEN, 1),
    pytest.param(no_search_permission, PermissionError, globewarp.Status.INPUT_OPEN, 0,
                 marks=pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() == 0,
                                          reason="root opens files in a directory without search permission")),
])
def test_a_refused_file_is_the_oserror_subclass_of_its_errno(place, builtin, status, blamed, tmp_path, grid_bmp):
    paths = place(tmp_path, grid_bmp) if place is output_in_a_missing_directory else place(tmp_path)
    with pytest.raises(builtin) as raised:
        globewarp.warp_file(*paths)
    error = raised.value
    assert isinstance(error, globewarp.Error) and isinstance(error, OSError)
    assert type(error) is type(globewarp.Error(status, error.errno))
    assert (error.status, error.filename) == (status, paths[blamed])
    assert type(error).__name__ == builtin.__name__ + "_"
    assert repr(error) == f"{builtin.__name__}_({status!r}, {error.errno!r}, {paths[blamed]!r})"
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and str(copy) == str(error)


def test_every_errno_selects_the_subclass_oserror_selects():
    for number in sorted(errno.errorcode):
        builtin = type(OSError(number, os.strerror(number)))
        error = globewarp.Error(globewarp.Status.OUTPUT_WRITE, number, "out.bmp")
        assert isinstance(error, builtin) and isinstance(error, globewarp.Error), errno.errorcode[number]
        assert (type(error) is globewarp.Error) == (builtin is OSError), errno.errorcode[number]
        assert (error.errno, error.strerror, error.filename) == (number, os.strerror(number), "out.bmp")
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is type(error) and str(copy) == str(error) and copy.status == error.status
    assert type(globewarp.Error(globewarp.Status.INPUT_READ)) is globewarp.Error
    assert type(globewarp.Error(globewarp.Status.INPUT_READ, 0)) is globewarp.Error


def test_errors_survive_pickling():
    error = globewarp.Error(globewarp.Status.OUTPUT_WRITE, errno.ENOSPC, b"out.bmp")
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is globewarp.Error
    assert (copy.status, copy.errno, copy.strerror, copy.filename) == \
           (globewarp.Status.OUTPUT_WRITE, errno.ENOSPC, os.strerror(errno.ENOSPC), b"out.bmp")
    assert str(copy) == str(error)


def test_statuses_have_the_library_texts():
    assert globewarp.Error(globewarp.Status.INPUT_OPEN).status_text == "Failed to open input file."
    assert globewarp.Error(globewarp.Status.OUTPUT_WRITE).status_text == "Failed to write output file."
    assert all(globewarp.Error(status).status_text for status in globewarp.Status)


def test_version_is_the_loaded_library_version(c_calls):
    assert globewarp.__version__ == c_calls.version()
    assert re.fullmatch(r"\d+\.\d+\.\d+\.\d+", globewarp.__version__)


def test_a_library_that_cannot_be_loaded_is_an_import_error(tmp_path):
    environment = dict(os.environ, GLOBEWARP_LIBRARY=str(tmp_path / "libmissing.so"))
    run = subprocess.run([sys.executable, "-c", "import globewarp"], env=environment, capture_output=True, text=True)
    assert run.returncode != 0
    assert "ImportError" in run.stderr and "libmissing.so" in run.stderr
