"""globewarp.warp on numpy arrays: the row order against the file calls and
GlobeWarpPixels, views, pixels of every size, out= and threads."""

import concurrent.futures
import threading
import time

import numpy
import pytest

import globewarp
import globewarp._arrays
from globewarp._library import lib
from conftest import c_pixels, image_pixels, reference_file, stored_pixels

# (width, height) of BMP files: odd and even sizes with and without row
# padding, one row, one column, a top-down file, and one of more than a
# megapixel, which warp shares among threads by default.
BMP_SIZES = [(1, 1), (2, 2), (5, 7), (40, 39), (39, 40), (97, 61), (101, -100), (1, 50), (50, 1), (1280, 1024)]


def random_picture(shape, dtype=numpy.uint8, seed=1):
    data = numpy.random.default_rng(seed).integers(0, 256, (*shape, numpy.dtype(dtype).itemsize), numpy.uint8)
    return data.view(dtype).reshape(shape)


def source_index_map(height, width, order):
    """For each pixel of the warped picture, the index (y * width + x) of the
    pixel of the original it holds, in the given row order: the map of
    GlobeWarpPixels on 3-byte pixels, each its own index."""
    index = numpy.arange(height * width, dtype="<u4").reshape(height, width)
    picture = index.view(numpy.uint8).reshape(height, width, 4)[..., :3]
    if order == "bmp":
        warped = c_pixels(picture)
    else:
        warped = c_pixels(picture[::-1])[::-1]
    return numpy.ascontiguousarray(warped).view(numpy.uint8).reshape(height, width, 3) @ \
        numpy.array([1, 1 << 8, 1 << 16], numpy.uint32)


@pytest.mark.parametrize("width, height", BMP_SIZES)
def test_the_default_order_gives_the_file_calls_picture(width, height, tmp_path):
    # A picture read from a BMP file top row first, as Pillow or OpenCV give
    # it, is warped as the file calls warp that file.
    original = bytes(reference_file(width, height))
    source = tmp_path / "in.bmp"
    source.write_bytes(original)
    globewarp.warp_file(source, tmp_path / "out.bmp")
    expected = image_pixels((tmp_path / "out.bmp").read_bytes())

    picture = image_pixels(original)
    _, top_down = stored_pixels(original)
    # A top-down file stores its top row first: its rows as stored are the picture's.
    warped = globewarp.warp(picture, order="bmp" if top_down else "image")
    assert numpy.array_equal(warped, expected)
    assert numpy.array_equal(picture, image_pixels(original))
    if min(width, abs(height)) > 2 and not top_down:
        # The warp is not the same upside down: the order matters.
        assert not numpy.array_equal(globewarp.warp(picture, order="bmp"), expected)


@pytest.mark.parametrize("width, height", BMP_SIZES)
def test_the_bmp_order_gives_the_pixel_call(width, height):
    stored, _ = stored_pixels(bytes(reference_file(width, height)))
    assert numpy.array_equal(globewarp.warp(stored, order="bmp"), c_pixels(stored))


def test_a_pillow_picture_saved_as_bmp_warps_as_the_array(tmp_path):
    Image = pytest.importorskip("PIL.Image", reason="no Pillow (Debian: python3-pil)")
    for mode, size in [("RGB", (97, 61)), ("RGB", (640, 480))]:
        picture = random_picture((size[1], size[0], 3))
        Image.fromarray(picture, mode).save(tmp_path / "in.bmp")
        globewarp.warp_file(tmp_path / "in.bmp", tmp_path / "out.bmp")
        with Image.open(tmp_path / "out.bmp") as warped:
            assert numpy.array_equal(numpy.asarray(warped), globewarp.warp(picture))


def views():
    """(name, a function of a contiguous (24, 30, 3) uint8 picture giving a view of another layout)."""
    def wider(picture):
        wide = random_picture((picture.shape[0], picture.shape[1] + 9, 3), seed=7)
        wide[:, 4 : 4 + picture.shape[1]] = picture
        return wide[:, 4 : 4 + picture.shape[1]]

    def every_other_row(picture):
        tall = random_picture((2 * picture.shape[0], *picture.shape[1:]), seed=8)
        tall[::2] = picture
        return tall[::2]

    return [
        ("upside down", lambda p: p[::-1]),
        ("mirrored", lambda p: p[:, ::-1]),
        ("channels reversed", lambda p: p[..., ::-1]),
        ("every stride negative", lambda p: p[::-1, ::-1, ::-1]),
        ("a slice of a wider array", wider),
        ("every other row", every_other_row),
        ("every other pixel", lambda p: numpy.repeat(p, 2, axis=1)[:, ::2]),
        ("transposed", lambda p: p.transpose(1, 0, 2)),
        ("Fortran order", numpy.asfortranarray),
        ("channels last in memory", lambda p: numpy.ascontiguousarray(p.transpose(2, 0, 1)).transpose(1, 2, 0)),
        ("read-only", lambda p: numpy.frombuffer(p.tobytes(), numpy.uint8).reshape(p.shape)),
    ]


@pytest.mark.parametrize("order", ["image", "bmp"])
@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("name, make_view", views(), ids=[name for name, _ in views()])
def test_a_view_warps_as_its_contiguous_copy(name, make_view, threads, order):
    view = make_view(random_picture((24, 30, 3)))
    before = view.copy()
    expected = globewarp.warp(numpy.ascontiguousarray(view), order=order, threads=1)
    warped = globewarp.warp(view, order=order, threads=threads)
    assert numpy.array_equal(warped, expected)
    assert warped.flags.c_contiguous and not numpy.shares_memory(warped, view)
    assert numpy.array_equal(view, before)


# Shapes and dtypes of pictures, 1 to 64 bytes a pixel.
PIXEL_TYPES = [
    ((37, 23), numpy.uint8),          # grey
    ((37, 23, 1), numpy.uint8),
    ((37, 23), numpy.uint16),         # 16-bit grey
    ((37, 23, 2), numpy.uint8),       # grey and alpha
    ((37, 23, 3), numpy.uint8),
    ((37, 23, 4), numpy.uint8),       # RGBA
    ((37, 23, 5), numpy.uint8),
    ((37, 23, 3), numpy.uint16),      # 16-bit RGB
    ((37, 23, 4), numpy.uint16),      # 16-bit RGBA
    ((37, 23), numpy.float32),
    ((37, 23, 3), numpy.float32),
    ((37, 23, 2), numpy.float64),
    ((37, 23), numpy.complex128),     # 16 bytes
    ((37, 23, 16), numpy.uint8),
    ((37, 23, 3), numpy.float64),     # float RGB, 24 bytes
    ((37, 23, 4), numpy.float64),     # float RGBA, 32 bytes
    ((37, 23, 17), numpy.uint8),
    ((37, 23, 4), numpy.complex128),  # 64 bytes, the most
    ((37, 23), "V64"),
    ((37, 23), ">u4"),                # another byte order
    ((37, 23), "V7"),                 # raw bytes
    ((48, 64, 4), numpy.uint8),
]


@pytest.mark.parametrize("order", ["image", "bmp"])
@pytest.mark.parametrize("shape, dtype", PIXEL_TYPES)
def test_every_pixel_moves_whole_by_the_three_byte_map(shape, dtype, order):
    height, width = shape[:2]
    sources = source_index_map(height, width, order)
    picture = random_picture(shape, dtype)
    warped = globewarp.warp(picture, order=order)
    assert warped.shape == picture.shape and warped.dtype == picture.dtype
    pixels = picture.reshape(height * width, -1).view(numpy.uint8)
    assert numpy.array_equal(warped.reshape(height * width, -1).view(numpy.uint8), pixels[sources.ravel()])


@pytest.mark.parametrize("order", ["image", "bmp"])
def test_a_pixel_that_is_its_index_lands_where_the_map_says(order):
    height, width = 61, 97
    index = numpy.arange(height * width, dtype=numpy.uint32).reshape(height, width)
    assert numpy.array_equal(globewarp.warp(index, order=order), source_index_map(height, width, order))


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("order", ["image", "bmp"])
@pytest.mark.parametrize("channels", [3, 4])
def test_float64_rgb_and_rgba_move_by_the_map_of_uint8_pictures(channels, order, threads):
    # Each float64 pixel names its own index in its first channel: warped, it
    # names the pixel it came from, which must be the one a uint8 index
    # picture's warp says. The other channels, a NaN among them, move with it
    # bit for bit.
    height, width = 61, 97
    index = numpy.arange(height * width, dtype=numpy.float64).reshape(height, width)
    channels_of = [index, index + 0.25, -index, numpy.full_like(index, numpy.nan)]
    picture = numpy.stack(channels_of[:channels], axis=-1)
    warped = globewarp.warp(picture, order=order, threads=threads)
    assert warped.shape == picture.shape and warped.dtype == numpy.float64

    uint8_index = numpy.ascontiguousarray(index.astype("<u4").view(numpy.uint8).reshape(height, width, 4)[..., :3])
    uint8_sources = globewarp.warp(uint8_index, order=order) @ numpy.array([1, 1 << 8, 1 << 16], numpy.uint32)
    assert numpy.array_equal(warped[..., 0], uint8_sources.astype(numpy.float64))
    moved = picture.reshape(height * width, channels)[uint8_sources.ravel()].reshape(picture.shape)
    assert numpy.array_equal(warped.view(numpy.uint8), moved.view(numpy.uint8))


class TestOut:
    @pytest.mark.parametrize("order", ["image", "bmp"])
    @pytest.mark.parametrize("threads", [1, 4])
    @pytest.mark.parametrize("shape", [(61, 97, 3), (61, 97), (1, 97, 4), (97, 1, 3)])
    def test_in_place(self, shape, threads, order):
        picture = random_picture(shape)
        expected = globewarp.warp(picture, order=order)
        assert globewarp.warp(picture, out=picture, order=order, threads=threads) is picture
        assert numpy.array_equal(picture, expected)

    @pytest.mark.parametrize("order", ["image", "bmp"])
    def test_into_another_array_and_views(self, order):
        picture = random_picture((40, 50, 3))
        expected = globewarp.warp(picture, order=order)
        out = numpy.zeros_like(picture)
        assert globewarp.warp(picture, out=out, order=order) is out
        assert numpy.array_equal(out, expected)

        # A slice of a wider array: the rest is left as it is.
        wide = random_picture((40, 60, 3), seed=3)
        before = wide.copy()
        globewarp.warp(picture, out=wide[:, 5:55], order=order)
        assert numpy.array_equal(wide[:, 5:55], expected)
        assert numpy.array_equal(wide[:, :5], before[:, :5]) and numpy.array_equal(wide[:, 55:], before[:, 55:])

        # From a slice of a wider array into a slice of another as wide: the
        # rows' strides agree, and the bytes between the slices' rows are
        # the caller's, left as they are, on one thread or many.
        for threads in (1, 4):
            source, target = random_picture((40, 60, 3), seed=4), random_picture((40, 60, 3), seed=5)
            before = target.copy()
            globewarp.warp(picture, out=source[:, 5:55], order=order)  # any picture to start from
            expected_slice = globewarp.warp(source[:, 5:55].copy(), order=order)
            globewarp.warp(source[:, 5:55], out=target[:, 5:55], order=order, threads=threads)
            assert numpy.array_equal(target[:, 5:55], expected_slice)
            assert numpy.array_equal(target[:, :5], before[:, :5]) and numpy.array_equal(target[:, 55:], before[:, 55:])

        # In place through views of one buffer, upside down and mirrored.
        for make_view in (lambda a: a[::-1], lambda a: a[:, ::-1], lambda a: a[..., ::-1]):
            base = picture.copy()
            view = make_view(base)
            expected = globewarp.warp(view.copy(), order=order)
            globewarp.warp(view, out=view, order=order)
            assert numpy.array_equal(view, expected)

        # Into the same buffer read another way round.
        base = picture.copy()
        globewarp.warp(base, out=base[::-1], order=order)
        assert numpy.array_equal(base[::-1], expected_of(picture, order))

    @pytest.mark.parametrize("out, message", [
        (numpy.zeros((8, 9, 3), numpy.uint8), r"shape and dtype.*got \(8, 9, 3\) uint8"),
        (numpy.zeros((8, 8, 3), numpy.uint16), r"shape and dtype.*got \(8, 8, 3\) uint16"),
        (numpy.zeros((8, 8, 4), numpy.uint8), r"shape and dtype"),
        (numpy.frombuffer(bytes(192), numpy.uint8).reshape(8, 8, 3), r"read-only"),
    ])
    def test_refused(self, out, message):
        picture = random_picture((8, 8, 3))
        with pytest.raises(ValueError, match=message):
            globewarp.warp(picture, out=out)

    def test_a_list_is_no_out(self):
        with pytest.raises(TypeError, match="as out, got list"):
            globewarp.warp(random_picture((8, 8, 3)), out=[[0] * 8] * 8)


def expected_of(picture, order):
    return globewarp.warp(picture.copy(), order=order, threads=1)


class TestThreads:
    @pytest.mark.parametrize("order", ["image", "bmp"])
    @pytest.mark.parametrize("shape, dtype", [((1100, 1000, 3), numpy.uint8), ((1030, 1030), numpy.uint16),
                                              ((333, 517, 4), numpy.uint8), ((9, 40, 3), numpy.uint8),
                                              ((1001, 1000, 4), numpy.float64)])
    def test_every_count_gives_the_bytes_of_one_thread(self, shape, dtype, order):
        picture = random_picture(shape, dtype)
        one = globewarp.warp(picture, order=order, threads=1).view(numpy.uint8)  # bytes: NaNs are pixels too
        for threads in (None, 2, 8, 3 * shape[0]):  # more threads than rows too
            assert numpy.array_equal(globewarp.warp(picture, order=order, threads=threads).view(numpy.uint8), one), \
                threads

    def test_one_thread_starts_none_and_more_start_one_fewer_kept_for_the_next_call(self, monkeypatch):
        started = []

        class CountedThread(threading.Thread):
            def start(self):
                started.append(self.name)
                super().start()

        monkeypatch.setattr(globewarp._arrays.threading, "Thread", CountedThread)
        monkeypatch.setattr(globewarp._arrays, "_helpers", globewarp._arrays._Helpers())
        picture = random_picture((1100, 1000, 3))
        globewarp.warp(picture, threads=1)
        globewarp.warp(random_picture((50, 50, 3)))  # small: on the calling thread
        assert started == []
        globewarp.warp(picture, threads=4)
        assert len(started) == 3
        # Up to one fewer than the processors are kept; a call starts only the others.
        kept = min(3, lib.GlobeWarpProcessorCount() - 1)
        globewarp.warp(picture, threads=4)
        assert len(started) == 3 + (3 - kept)

    def test_the_default_count_is_the_librarys(self, monkeypatch):
        asked, runs = [], []

        def threads_for(width, height, threads):
            asked.append((width, height, threads))
            return 3

        run_in_phases = globewarp._arrays._run_in_phases

        def recorded(phases, count):
            runs.append(count)
            run_in_phases(phases, count)

        picture = random_picture((50, 70, 3))
        expected = globewarp.warp(picture, threads=1)
        monkeypatch.setattr(globewarp._arrays._lib, "GlobeWarpThreadsFor", threads_for)
        monkeypatch.setattr(globewarp._arrays, "_run_in_phases", recorded)
        assert numpy.array_equal(globewarp.warp(picture), expected)
        assert asked == [(70, 50, 0)] and runs == [3]  # 0: out of the processors the library counts
        globewarp.warp(picture, threads=2)
        assert asked == [(70, 50, 0)] and runs == [3, 2]

    @pytest.mark.parametrize("threads", [1, 2, 5, 16])
    def test_every_band_of_the_librarys_plan_is_asked_for_once(self, threads, monkeypatch):
        calls = []
        warp_band = globewarp._arrays._warp_band

        def recorded(*arguments):
            calls.append(arguments)
            warp_band(*arguments)

        picture = random_picture((700, 500, 4))
        expected = globewarp.warp(picture, threads=1)
        monkeypatch.setattr(globewarp._arrays, "_warp_band", recorded)
        assert numpy.array_equal(globewarp.warp(picture, threads=threads), expected)
        counts = {arguments[-1] for arguments in calls}
        assert len(counts) == 1
        count = counts.pop()
        assert count >= threads and sorted(arguments[-2] for arguments in calls) == list(range(count))
        assert len({arguments[:-2] for arguments in calls}) == 1  # one picture, one layout

    def test_no_band_is_warped_before_every_row_is_copied_in(self, monkeypatch):
        # A band reads rows of any other band: a slow copy of the last rows
        # into the source must hold back every warp.
        copy = globewarp._arrays._copy

        def slow_copy(target, source, first, end):
            if end == target.shape[0]:
                time.sleep(0.2)
            copy(target, source, first, end)

        monkeypatch.setattr(globewarp._arrays, "_copy", slow_copy)
        picture = random_picture((300, 200, 3))
        mirrored = picture[:, ::-1]  # copied in for either order
        for order in ("image", "bmp"):
            expected = globewarp.warp(numpy.ascontiguousarray(mirrored), order=order, threads=1)
            assert numpy.array_equal(globewarp.warp(mirrored, order=order, threads=4), expected)

    def test_a_failing_band_is_raised_and_every_thread_is_done_with_the_call(self, monkeypatch):
        def failing(*args):
            raise globewarp.Error(globewarp.Status.INVALID_ARGUMENT)

        helpers = globewarp._arrays._Helpers()
        monkeypatch.setattr(globewarp._arrays, "_helpers", helpers)
        picture = random_picture((400, 300, 3))
        expected = globewarp.warp(picture, threads=1)
        with monkeypatch.context() as patched:
            patched.setattr(globewarp._arrays, "_warp_band", failing)
            before = threading.active_count()
            with pytest.raises(globewarp.Error):
                globewarp.warp(picture, threads=6)
            # The threads started for the call alone have ended; the kept ones wait for the next.
            assert threading.active_count() == before + min(5, lib.GlobeWarpProcessorCount() - 1)
        assert numpy.array_equal(globewarp.warp(picture, threads=6), expected)

    def test_calls_at_once_each_copy_into_a_block_of_their_own(self):
        # A mirrored view is copied into a block the size of the picture
        # before its bands are warped: two calls running at once must never
        # share one. The pictures as they lie (C-contiguous) are warped at
        # once beside them.
        pictures = [random_picture((300, 200, 4), seed=seed) for seed in range(6)]
        pictures += [picture[:, ::-1] for picture in pictures]
        expected = [globewarp.warp(numpy.ascontiguousarray(picture), threads=1) for picture in pictures]
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            warped = list(pool.map(lambda index: globewarp.warp(pictures[index % 12], threads=1 + index % 3),
                                   range(72)))
        for index, picture in enumerate(warped):
            assert numpy.array_equal(picture, expected[index % 12]), index

    @pytest.mark.parametrize("threads, error", [(0, ValueError), (-2, ValueError), (1.5, TypeError),
                                                ("2", TypeError), (True, TypeError)])
    def test_refused_counts(self, threads, error):
        with pytest.raises(error):
            globewarp.warp(random_picture((8, 8, 3)), threads=threads)


def forbidden(*arguments):
    raise AssertionError("a copy of the picture was made")


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("order", ["image", "bmp"])
@pytest.mark.parametrize("upside_down", [False, True])
@pytest.mark.parametrize("shape, dtype, pixel_size", [((300, 200, 3), numpy.uint8, 3), ((300, 200), numpy.uint16, 2),
                                                      ((120, 90, 4), numpy.float64, 32)])
def test_rows_that_follow_one_another_are_warped_where_they_lie(shape, dtype, pixel_size, upside_down, order,
                                                                threads, monkeypatch):
    # Top row first or not, rows that follow one another up or down in
    # memory, in the picture and the result alike, go to the band call as
    # they lie: from the row the library takes first (the bottom one), with
    # a negative stride where the rows run downward. No copy, no flip.
    source, out = random_picture(shape, dtype), numpy.zeros(shape, dtype)
    if upside_down:
        source, out = source[::-1], out[::-1]
    expected = globewarp.warp(source.copy(), order=order, threads=1)
    calls = []
    warp_band = globewarp._arrays._warp_band

    def recorded(*arguments):
        calls.append(arguments)
        warp_band(*arguments)

    monkeypatch.setattr(globewarp._arrays, "_warp_band", recorded)
    for name in ("_copy", "_new_rows", "_warp_in_place"):
        monkeypatch.setattr(globewarp._arrays, name, forbidden)
    assert globewarp.warp(source, out=out, order=order, threads=threads) is out
    assert numpy.array_equal(out.view(numpy.uint8), expected.view(numpy.uint8))
    stored, stored_out = (source, out) if order == "bmp" else (source[::-1], out[::-1])
    height, width = shape[:2]
    stride = width * pixel_size if (order == "bmp") != upside_down else -width * pixel_size
    assert {arguments[:6] for arguments in calls} == \
        {(stored.ctypes.data, stored_out.ctypes.data, width, height, stride, pixel_size)}


@pytest.mark.parametrize("shape", [(0, 5, 3), (5, 0, 3), (0, 0), (4, 4, 0)])
def test_an_empty_picture_gives_an_empty_one(shape):
    empty = numpy.zeros(shape, numpy.uint8)
    warped = globewarp.warp(empty)
    assert warped.shape == shape and warped is not empty
    assert globewarp.warp(empty, out=empty) is empty


def huge(shape):
    """An array of that shape over one byte of memory."""
    return numpy.lib.stride_tricks.as_strided(numpy.zeros(1, numpy.uint8), shape=shape, strides=(0,) * len(shape))


@pytest.mark.parametrize("value, error, message", [
    ([[[0, 0, 0]]], TypeError, r"got list"),
    (b"\0" * 48, TypeError, r"got bytes"),
    (numpy.zeros((8, 8), object), TypeError, r"no Python objects, got dtype object"),
    (numpy.zeros((8, 8), [("a", numpy.uint8), ("b", object)]), TypeError, r"no Python objects"),
    (numpy.zeros(8, numpy.uint8), ValueError, r"got shape \(8,\)"),
    (numpy.zeros((2, 8, 8, 3), numpy.uint8), ValueError, r"got shape \(2, 8, 8, 3\)"),
    (numpy.zeros((8, 8, 65), numpy.uint8), ValueError, r"1 to 64 bytes, got 65"),
    (numpy.zeros((8, 8, 9), numpy.float64), ValueError, r"1 to 64 bytes, got 72"),
    (numpy.zeros((8, 8, 5), numpy.complex128), ValueError, r"1 to 64 bytes, got 80"),
    (numpy.zeros((8, 8), "V65"), ValueError, r"1 to 64 bytes, got 65"),
    (huge((2**31, 1)), ValueError, r"at most 2147483647 rows of at most 2147483647 bytes"),
    (huge((1, 2**31 // 3 + 1, 3)), ValueError, r"at most 2147483647 rows of at most 2147483647 bytes"),
])
def test_warp_refuses(value, error, message):
    with pytest.raises(error, match=message):
        globewarp.warp(value)


def test_an_unknown_order_is_refused():
    with pytest.raises(ValueError, match="order 'image'.*or 'bmp'.*got 'top'"):
        globewarp.warp(random_picture((8, 8, 3)), order="top")
