"""Checks an installed globewarp package: it loads the library installed beside
it, and warps an array, bytes and a file, and a two-worker dask job, to the
bytes of EXPECTED.bmp (the C call's warp of INPUT.bmp).

    check_installed.py INPUT.bmp EXPECTED.bmp
"""

import ctypes
import os
import sys
import tempfile

import distributed
import numpy

import globewarp
import globewarp._library
import globewarp.dask


def main(source, expected_path):
    assert "GLOBEWARP_LIBRARY" not in os.environ, "the installed package must find its library itself"
    package_dir = os.path.dirname(os.path.abspath(globewarp.__file__))
    assert os.path.isabs(globewarp._library.path), globewarp._library.path
    with open(source, "rb") as file:
        original = file.read()
    with open(expected_path, "rb") as file:
        expected = file.read()

    # Where the pixels lie, as the library reads the file.
    facts = globewarp._library.GlobeWarpPictureFacts()
    status = globewarp._library.lib.GlobeWarpInspect(original, len(original), len(original), ctypes.byref(facts))
    assert status == globewarp.Status.OK, status
    offset, width, height, stride = facts.pixelOffset, facts.width, facts.height, facts.rowStride
    row = facts.pixelSize * width
    block = numpy.frombuffer(original, numpy.uint8, stride * height, offset).reshape(height, stride).copy()
    stored = block[:, :row].reshape(height, width, facts.pixelSize)
    assert globewarp.warp(stored[::-1]).tobytes() == \
        numpy.frombuffer(expected, numpy.uint8, stride * height, offset).reshape(height, stride)[
            ::-1, :row].tobytes(), "warp, top row first"
    globewarp.warp(stored, out=stored, order="bmp")
    assert block.tobytes() == expected[offset:], "warp in place, rows as stored"
    assert globewarp.warp_bitmap(original) == expected, "warp_bitmap"

    with tempfile.TemporaryDirectory() as directory:
        target = os.path.join(directory, "out.bmp")
        globewarp.warp_file(source, target)
        with open(target, "rb") as file:
            assert file.read() == expected, "warp_file"

        inputs = []
        for index in range(8):
            inputs.append(os.path.join(directory, f"{index}.bmp"))
            with open(inputs[-1], "wb") as file:
                file.write(original)
        output_dir = os.path.join(directory, "out")
        os.mkdir(output_dir)
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            results = globewarp.dask.warp_files(inputs, output_dir, client)
        assert results == [os.path.join(output_dir, os.path.basename(path)) for path in inputs], results
        for path in results:
            with open(path, "rb") as file:
                assert file.read() == expected, path

    print(f"globewarp {globewarp.__version__} from {package_dir}, library {globewarp._library.path}: "
          "array, bytes, file and a two-worker dask job as the C call")


if __name__ == "__main__":
    main(*sys.argv[1:])
