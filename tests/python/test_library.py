"""The loader's bindings against the exports list and the header: every
listed call bound, with the prototype globe_warp.h gives it, the facts
record laid out as the C compiler lays it out, and the calls the package
leans on (the band call, the counts of threads, a new file's layout, the
fill callback) as the header describes them."""

import ctypes
import errno
import os
import subprocess

import numpy
import pytest

import globewarp
from globewarp._library import LARGEST_PIXEL, PROTOTYPES, GlobeWarpFill, GlobeWarpFillParts, GlobeWarpPictureFacts, lib
from conftest import c_pixels, inspect, new_bitmap, pixel_view, reference_block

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


# The calls as globe_warp.h declares them (GlobeWarpStatus is an int32_t).
HEADER_PROTOTYPES = [
    ("GlobeWarpPixels", ctypes.c_int32, [ctypes.c_void_p] + [ctypes.c_int32] * 3),
    ("GlobeWarpBand", ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p] + [ctypes.c_int32] * 6),
    ("GlobeWarpMapSize", ctypes.c_int32, [ctypes.c_int32] * 2 + [ctypes.POINTER(ctypes.c_size_t)]),
    ("GlobeWarpMakeMap", ctypes.c_int32, [ctypes.c_int32] * 2 + [ctypes.c_void_p, ctypes.c_size_t]),
    ("GlobeWarpApplyMap", ctypes.c_int32,
     [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_void_p] + [ctypes.c_int32] * 6),
    ("GlobeWarpProcessorCount", ctypes.c_int32, []),
    ("GlobeWarpThreadsFor", ctypes.c_int32, [ctypes.c_int32] * 3),
    ("GlobeWarpBitmap", ctypes.c_int32,
     [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]),
    ("GlobeWarpBitmapBand", ctypes.c_int32,
     [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
      ctypes.c_int32, ctypes.c_int32]),
    ("GlobeWarpBitmapPart", ctypes.c_int32,
     [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_size_t,
      ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_size_t)]),
    ("GlobeWarpNewBitmap", ctypes.c_int32,
     [ctypes.c_int32] * 5 + [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]),
    ("GlobeWarpInspect", ctypes.c_int32,
     [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_uint64, ctypes.POINTER(GlobeWarpPictureFacts)]),
    ("GlobeWarpFile", ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p]),
    ("GlobeWarpWriteFile", ctypes.c_int32, [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_size_t]),
    ("GlobeWarpWriteFileWith", ctypes.c_int32,
     [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, GlobeWarpFill, ctypes.c_void_p]),
    ("GlobeWarpWriteFileInParts", ctypes.c_int32,
     [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, GlobeWarpFillParts, ctypes.c_void_p]),
    ("GlobeWarpWriteFileInPartsAt", ctypes.c_int32,
     [ctypes.c_int32, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, GlobeWarpFillParts, ctypes.c_void_p]),
    ("GlobeWarpWritePart", ctypes.c_int32, [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t]),
    ("GlobeWarpStatusText", ctypes.c_char_p, [ctypes.c_int32]),
    ("GlobeWarpVersionString", ctypes.c_char_p, []),
]


@pytest.mark.parametrize("name, result, arguments", HEADER_PROTOTYPES)
def test_the_calls_have_the_headers_prototypes(name, result, arguments):
    assert PROTOTYPES[name] == (result, arguments)


def test_every_bound_call_has_its_prototype_above():
    assert sorted(PROTOTYPES) == sorted(name for name, _, _ in HEADER_PROTOTYPES)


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
    assert facts.structSize == ctypes.sizeof(GlobeWarpPictureFacts) == 72
    status = lib.GlobeWarpInspect(grid_bmp, 54, len(grid_bmp), ctypes.byref(facts))
    assert status == globewarp.Status.OK
    # examples/grid.bmp: 320 x 240, 24 bits, bottom row first, rows of 960 bytes.
    assert (facts.width, facts.height, facts.bitCount, facts.topDown, facts.pixelSize) == (320, 240, 24, 0, 3)
    assert (facts.compression, facts.pixelOffset) == (0, 54)
    assert (facts.rowStride, facts.pixelBlockSize) == (960, 960 * 240)
    assert facts.fileSizeNeeded == facts.pixelOffset + facts.pixelBlockSize == len(grid_bmp)
    assert facts.outputSize == len(globewarp.warp_bitmap(grid_bmp))
    assert (facts.refusal, facts.warnings) == (0, 0)
    assert facts.structSize == 72

    # A length past the headers' end of a file whose pixels are cut short: the
    # 64-bit length arrives whole.
    assert lib.GlobeWarpInspect(grid_bmp, 54, facts.fileSizeNeeded - 1, ctypes.byref(facts)) == \
        globewarp.Status.INPUT_READ
    assert lib.GlobeWarpInspect(grid_bmp, 54, 2**64 - 1, ctypes.byref(facts)) == globewarp.Status.OK


@pytest.mark.parametrize("struct_size", [0, 4, 68, 71])
def test_inspect_refuses_a_record_shorter_than_the_first_one(struct_size, grid_bmp):
    facts = GlobeWarpPictureFacts(structSize=struct_size)
    assert lib.GlobeWarpInspect(grid_bmp, 54, len(grid_bmp), ctypes.byref(facts)) == \
        globewarp.Status.INVALID_ARGUMENT
    assert (facts.width, facts.height, facts.rowStride) == (0, 0, 0)


@pytest.mark.parametrize("bits, pixel_size, warnings", [(24, 3, 0), (32, 4, 0x10), (48, 6, 0x10), (64, 8, 0x10),
                                                        (128, 16, 0x10)])
def test_inspect_tells_the_bytes_moved_as_one_pixel(bits, pixel_size, warnings):
    facts = inspect(new_bitmap(7, 5, bits // 8))
    assert (facts.bitCount, facts.pixelSize, facts.warnings) == (bits, pixel_size, warnings)


def random_rows(height, stride, seed):
    """A block of rows of random bytes, none of them 0xAA, which the tests
    below fill targets with to see which rows a band wrote."""
    return numpy.random.default_rng(seed).integers(0, 0xAA, (height, stride), numpy.uint8)


def moved_whole(block, width, pixel_size):
    """The warp of block (rows upward in memory, row 0 first) with every
    pixel moved whole by the map GlobeWarpPixels gives 3-byte pixels that
    are their own index; the bytes past a row's pixels copied as they are."""
    height = block.shape[0]
    index = numpy.arange(height * width, dtype="<u4").view(numpy.uint8).reshape(height, width, 4)[..., :3]
    sources = c_pixels(index).astype(numpy.uint32) @ numpy.array([1, 1 << 8, 1 << 16], numpy.uint32)
    warped = block.copy()
    pixels = block[:, : width * pixel_size].reshape(height * width, pixel_size)
    warped[:, : width * pixel_size] = pixels[sources.ravel()].reshape(height, width * pixel_size)
    return warped


def call_band(source, target, width, pixel_size, band, count, downward):
    """GlobeWarpBand on two blocks of one layout: rows upward in memory from
    row 0, or with downward rows running the other way, row 0 the block's
    last, passed with minus the stride."""
    height, stride = source.shape
    row = height - 1 if downward else 0
    return lib.GlobeWarpBand(source[row:].ctypes.data, target[row:].ctypes.data, width, height,
                             -stride if downward else stride, pixel_size, band, count)


# (width, height, pixel size, bytes past each row's pixels): odd and even
# sizes, one row, one column, and pixels of 1 to GLOBEWARP_LARGEST_PIXEL bytes.
BAND_PICTURES = [(97, 64, 3, 1), (40, 39, 3, 0), (1, 1, 3, 0), (5, 7, 1, 3), (33, 20, 2, 2), (31, 17, 4, 0),
                 (13, 11, 24, 0), (9, 12, 32, 4), (9, 10, 64, 0), (200, 1, 3, 0), (1, 200, 8, 0)]


@pytest.mark.parametrize("downward", [False, True], ids=["upward", "downward"])
@pytest.mark.parametrize("width, height, pixel_size, padding", BAND_PICTURES)
def test_any_count_of_bands_writes_every_row_once_whole(width, height, pixel_size, padding, downward):
    stride = width * pixel_size + padding
    source = random_rows(height, stride, seed=width * height)
    before = source.copy()
    # Row 0 is the block's last row in memory when the rows run downward.
    expected = moved_whole(source[::-1], width, pixel_size)[::-1] if downward else \
        moved_whole(source, width, pixel_size)
    for count in (1, 2, 3, 7, 64, height + 5):
        written = numpy.zeros(height, int)
        together = numpy.zeros_like(source)
        for band in range(count):
            target = numpy.full_like(source, 0xAA)
            assert call_band(source, target, width, pixel_size, band, count, downward) == globewarp.Status.OK
            rows = (target != 0xAA).all(axis=1)
            assert ((target == 0xAA).all(axis=1) | rows).all(), (count, band)  # each row whole, or not at all
            written += rows
            together[rows] = target[rows]
        assert (written == 1).all(), count
        assert numpy.array_equal(together, expected), count
    # Two bands share a picture of some size, each writing rows of it.
    if height >= 16:
        for band in range(2):
            target = numpy.full_like(source, 0xAA)
            call_band(source, target, width, pixel_size, band, 2, downward)
            assert (target != 0xAA).any(), band
    assert numpy.array_equal(source, before)


@pytest.mark.parametrize("downward", [False, True], ids=["upward", "downward"])
@pytest.mark.parametrize("count", [1, 4, 9])
def test_bands_in_any_order_over_anything_give_the_pixel_calls_bytes(count, downward):
    width, height = 97, 64
    block = reference_block(width, height)
    expected = c_pixels(pixel_view(block[::-1] if downward else block, width))
    expected = expected[::-1] if downward else expected
    for order in (range(count), reversed(range(count)), numpy.random.default_rng(count).permutation(count)):
        target = numpy.random.default_rng(7).integers(0, 256, block.shape, numpy.uint8)
        for band in order:
            assert call_band(block, target, width, 3, int(band), count, downward) == globewarp.Status.OK
        assert numpy.array_equal(pixel_view(target, width), expected)


def test_a_top_row_first_array_is_passed_from_its_last_row_with_minus_its_stride():
    # An image held top row first, as numpy holds it, is taken as a BMP
    # stores it with no copy, and warps as its rows flipped into BMP order.
    picture = numpy.random.default_rng(3).integers(0, 256, (45, 61, 3), numpy.uint8)
    out = numpy.zeros_like(picture)
    stride = picture.strides[0]
    assert lib.GlobeWarpBand(picture[-1:].ctypes.data, out[-1:].ctypes.data, 61, 45, -stride, 3, 0, 1) == \
        globewarp.Status.OK
    assert numpy.array_equal(out, c_pixels(picture[::-1])[::-1])


def test_the_largest_pixel_is_the_librarys():
    for pixel_size, status in [(LARGEST_PIXEL, globewarp.Status.OK),
                               (LARGEST_PIXEL + 1, globewarp.Status.INVALID_ARGUMENT)]:
        source, target = bytes(range(pixel_size)), ctypes.create_string_buffer(pixel_size)
        assert lib.GlobeWarpBand(source, target, 1, 1, pixel_size, pixel_size, 0, 1) == status
        assert target.raw == (source if status == globewarp.Status.OK else bytes(pixel_size))


BAND_ARGUMENTS = ("source", "target", "width", "height", "stride", "pixel_size", "band", "count")


@pytest.mark.parametrize("changes", [
    {"source": None}, {"target": None}, {"target": "source"},
    {"width": -1}, {"height": -1},
    {"pixel_size": 0}, {"pixel_size": -3}, {"pixel_size": LARGEST_PIXEL + 1},
    {"stride": 23}, {"stride": -23}, {"stride": 0}, {"stride": -2**31},
    {"count": 0}, {"count": -1}, {"band": -1}, {"band": 1}, {"band": 5, "count": 5},
], ids=repr)
def test_the_band_call_refuses_and_writes_nothing(changes):
    source = reference_block(8, 6)
    target = numpy.full_like(source, 0x5A)
    arguments = dict(source=source.ctypes.data, target=target.ctypes.data, width=8, height=6, stride=24,
                     pixel_size=3, band=0, count=1)
    arguments.update(changes)
    if arguments["target"] == "source":
        arguments["target"] = arguments["source"]
    before = source.copy()
    assert lib.GlobeWarpBand(*(arguments[name] for name in BAND_ARGUMENTS)) == globewarp.Status.INVALID_ARGUMENT
    assert (target == 0x5A).all() and numpy.array_equal(source, before)


def test_the_processor_count_is_at_most_the_affinity():
    count = lib.GlobeWarpProcessorCount()
    allowed = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    assert 1 <= count <= allowed


@pytest.mark.parametrize("width, height, threads", [
    (999, 1000, 16), (1000, 999, 16), (1000, 1000, 1), (1000, 1000, 3), (1000, 1000, 16), (4000, 3000, 16),
    (4000, 3000, 48), (1, 2**31 - 1, 16), (0, 4000, 16), (4000, 0, 16), (-5, 4000, 16), (4000, 3000, 0),
])
def test_threads_for_a_picture(width, height, threads):
    count = lib.GlobeWarpThreadsFor(width, height, threads)
    pixels = max(width, 0) * max(height, 0)
    most = threads if threads > 0 else lib.GlobeWarpProcessorCount()
    assert 1 <= count <= max(1, most)
    if pixels < 1_000_000:
        assert count == 1  # a small picture is warped on one thread
    elif count > 1:
        assert pixels // count >= 250_000  # a quarter of a million pixels a thread at least
    if pixels >= 250_000 * most:
        assert count == max(1, most)  # a large picture is shared among every thread it may have


# (width, height, pixel size, row stride, file size) of new files.
NEW_BITMAPS = [(5, 3, 3, 16, 102), (1, 1, 3, 4, 58), (4, 2, 3, 12, 78), (7, 5, 4, 28, 194), (3, 2, 6, 20, 94),
               (3, 3, 8, 24, 126), (5, 2, 16, 80, 214), (0, 0, 3, 0, 54), (0, 5, 3, 0, 54), (5, 0, 3, 16, 54)]


@pytest.mark.parametrize("width, height, pixel_size, stride, file_size", NEW_BITMAPS)
def test_a_new_bitmap_is_laid_out_as_inspect_reads_it(width, height, pixel_size, stride, file_size):
    size = ctypes.c_size_t(0)
    assert lib.GlobeWarpNewBitmap(width, height, pixel_size, 2835, 2835, None, 0, ctypes.byref(size)) == \
        globewarp.Status.BUFFER_TOO_SMALL
    assert size.value == file_size
    short = ctypes.create_string_buffer(file_size - 1)
    assert lib.GlobeWarpNewBitmap(width, height, pixel_size, 2835, 2835, short, len(short), ctypes.byref(size)) == \
        globewarp.Status.BUFFER_TOO_SMALL
    file = ctypes.create_string_buffer(b"\x5a" * file_size, file_size)
    size.value = 0
    assert lib.GlobeWarpNewBitmap(width, height, pixel_size, 2835, 2835, file, file_size, ctypes.byref(size)) == \
        globewarp.Status.OK
    assert size.value == file_size
    data = file.raw
    facts = inspect(data)
    assert (facts.width, facts.height, facts.bitCount, facts.pixelSize) == (width, height, 8 * pixel_size, pixel_size)
    assert (facts.topDown, facts.compression, facts.pixelOffset, facts.refusal) == (0, 0, 54, 0)
    assert (facts.rowStride, facts.fileSizeNeeded, facts.outputSize) == (stride, file_size, file_size)
    assert facts.warnings & ~0x30 == 0  # no warning but wide or no pixels
    assert data[:2] == b"BM" and data[54:] == bytes(file_size - 54)
    assert globewarp.warp_bitmap(data) == data  # all zero pixels: nothing moves


def test_a_new_bitmap_carries_its_resolution():
    def made(x, y):
        size = ctypes.c_size_t(0)
        file = ctypes.create_string_buffer(102)
        assert lib.GlobeWarpNewBitmap(5, 3, 3, x, y, file, 102, ctypes.byref(size)) == globewarp.Status.OK
        return file.raw

    plain, other = made(2835, 2835), made(3780, 1181)
    assert plain != other and (3780).to_bytes(4, "little") + (1181).to_bytes(4, "little") in other
    assert plain[54:] == other[54:] and inspect(plain).rowStride == inspect(other).rowStride


@pytest.mark.parametrize("width, height, pixel_size, status", [
    (-1, 3, 3, globewarp.Status.INVALID_ARGUMENT), (3, -1, 3, globewarp.Status.INVALID_ARGUMENT),
    (3, 3, 2, globewarp.Status.INVALID_ARGUMENT), (3, 3, 17, globewarp.Status.INVALID_ARGUMENT),
    (3, 3, 0, globewarp.Status.INVALID_ARGUMENT),
    (50000, 50000, 16, globewarp.Status.UNSUPPORTED), (2**31 - 1, 1, 3, globewarp.Status.UNSUPPORTED),
])
def test_a_new_bitmap_refuses(width, height, pixel_size, status):
    size = ctypes.c_size_t(12345)
    assert lib.GlobeWarpNewBitmap(width, height, pixel_size, 0, 0, None, 0, ctypes.byref(size)) == status


def test_a_new_bitmap_needs_somewhere_for_its_size():
    file = ctypes.create_string_buffer(102)
    assert lib.GlobeWarpNewBitmap(5, 3, 3, 0, 0, file, 102, None) == globewarp.Status.INVALID_ARGUMENT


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
        return globewarp.Status.OK

    assert lib.GlobeWarpWriteFileWith(os.fsencode(target), len(data), 0, fill, None) == globewarp.Status.OK
    assert seen == [len(data)]
    assert target.read_bytes() == data

    # GLOBEWARP_WRITE_NO_REPLACE over a file: refused before fill is called.
    assert lib.GlobeWarpWriteFileWith(os.fsencode(target), 3, 1, fill, None) == globewarp.Status.OUTPUT_OPEN
    assert ctypes.get_errno() == errno.EEXIST
    assert seen == [len(data)]
    assert target.read_bytes() == data


@pytest.mark.parametrize("returned, status", [
    (1, globewarp.Status.OUTPUT_WRITE), (-1, globewarp.Status.OUTPUT_WRITE), (999, globewarp.Status.OUTPUT_WRITE),
    (10, globewarp.Status.OUTPUT_WRITE), (globewarp.Status.INPUT_READ, globewarp.Status.INPUT_READ),
    (globewarp.Status.NO_MEMORY, globewarp.Status.NO_MEMORY),
    (globewarp.Status.OUTPUT_OPEN, globewarp.Status.OUTPUT_OPEN),
    (globewarp.Status.INVALID_ARGUMENT, globewarp.Status.INVALID_ARGUMENT),
])
@pytest.mark.parametrize("existing", [False, True], ids=["new", "replaced"])
def test_a_fill_that_gives_up_writes_nothing(returned, status, existing, tmp_path):
    target = tmp_path / "out.bin"
    if existing:
        target.write_bytes(b"old bytes")
    called = []

    @GlobeWarpFill
    def fill(context, block, size):
        called.append(size)
        ctypes.memset(block, 0x41, size)
        return returned

    ctypes.set_errno(0)
    assert lib.GlobeWarpWriteFileWith(os.fsencode(target), 100, 0, fill, None) == status
    assert called == [100]
    assert ctypes.get_errno() == errno.ECANCELED  # fill left errno 0
    assert sorted(os.listdir(tmp_path)) == (["out.bin"] if existing else [])
    if existing:
        assert target.read_bytes() == b"old bytes"
