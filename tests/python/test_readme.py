"""The Python examples of the README's Python section, run as written in a
folder holding the files they name, and what they made."""

import os
import re

import numpy
import pytest

import globewarp
from conftest import image_pixels, new_bitmap, pixel_block

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def python_examples():
    with open(README, encoding="utf-8") as file:
        text = file.read()
    section = text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)


def run(example):
    exec(compile(example, README, "exec"), {"__name__": "__main__"})


def bmp_of(picture):
    """A 24-bit BMP file of an RGB picture held top row first, as a BMP stores it."""
    height, width, _ = picture.shape
    data = new_bitmap(width, height)
    pixel_block(data)[:, : 3 * width] = picture[::-1].reshape(height, 3 * width)
    return bytes(data)


def test_the_section_has_the_examples_these_tests_run():
    examples = python_examples()
    assert len(examples) == 2
    assert "PIL" in examples[0] and "globewarp.dask" in examples[1]


def test_the_array_example(tmp_path, monkeypatch, capsys):
    Image = pytest.importorskip("PIL.Image", reason="no Pillow (Debian: python3-pil)")
    monkeypatch.chdir(tmp_path)
    photo = numpy.random.default_rng(5).integers(0, 256, (61, 97, 3), numpy.uint8)
    Image.fromarray(photo).save("photo.png")

    run(python_examples()[0])

    assert capsys.readouterr().out == "INPUT_OPEN 2 missing.bmp\n"
    with Image.open("photo-warped.png") as warped:
        assert numpy.array_equal(numpy.asarray(warped), image_pixels(globewarp.warp_bitmap(bmp_of(photo))))
        rgb = numpy.asarray(warped)
    with Image.open("photo-warped-3-uint8.png") as rgba:
        assert numpy.array_equal(numpy.asarray(rgba)[..., :3], rgb)  # every pixel moved whole
    with Image.open("photo-warped-2-uint8.png") as grey, Image.open("photo-warped-2-uint16.png") as deep:
        assert numpy.array_equal(numpy.asarray(deep), numpy.asarray(grey).astype(numpy.uint16) * 257)
    assert not os.path.exists("out.bmp")


def test_the_dask_example(tmp_path, monkeypatch, capsys):
    pytest.importorskip("distributed")
    monkeypatch.chdir(tmp_path)
    rng = numpy.random.default_rng(6)
    files = {name: bmp_of(rng.integers(0, 256, shape, numpy.uint8))
             for name, shape in [("a.bmp", (30, 40, 3)), ("b.bmp", (41, 33, 3)), ("c.bmp", (5, 7, 3))]}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)

    run(python_examples()[1])

    assert capsys.readouterr().out.splitlines() == [f"{name} {os.path.join('warped', name)}" for name in files]
    for name, data in files.items():
        assert (tmp_path / "warped" / name).read_bytes() == globewarp.warp_bitmap(data)
