"""globewarp.dask.warp_files on a LocalCluster of two worker processes."""

import os

import pytest

distributed = pytest.importorskip("distributed")

import globewarp
import globewarp.dask
from conftest import bitmap_file, reference_block


@pytest.fixture(scope="module")
def cluster():
    # Worker processes inherit this environment: PYTHONPATH and GLOBEWARP_LIBRARY.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  worker_dashboard_address=None) as cluster:
        yield cluster


@pytest.fixture
def client(cluster):
    with distributed.Client(cluster) as client:
        yield client


@pytest.fixture
def inputs(tmp_path):
    directory = tmp_path / "in"
    directory.mkdir()
    paths = []
    for index in range(36):
        width, height = 40 + 7 * index, 30 + 5 * index
        path = directory / f"{index:02}.bmp"
        path.write_bytes(bitmap_file(reference_block(width, height), width, height))
        paths.append(path)
    return paths


def test_two_workers_warp_every_file_as_the_call_does(client, inputs, tmp_path):
    assert len(client.scheduler_info()["workers"]) == 2
    output = tmp_path / "out"
    output.mkdir()
    missing = tmp_path / "in" / "missing.bmp"
    truncated = tmp_path / "in" / "truncated.bmp"
    truncated.write_bytes(inputs[0].read_bytes()[:100])
    paths = inputs[:18] + [missing] + inputs[18:] + [truncated]

    results = globewarp.dask.warp_files(paths, str(output), client)

    assert len(results) == len(paths)
    for path, result in zip(paths, results):
        if path in (missing, truncated):
            continue
        assert result == str(output / path.name)
        assert (output / path.name).read_bytes() == globewarp.warp_bitmap(path.read_bytes())
    missing_error, truncated_error = results[18], results[-1]
    assert isinstance(missing_error, globewarp.Error)
    assert (missing_error.status, missing_error.errno, missing_error.filename) == \
           (globewarp.Status.INPUT_OPEN, 2, str(missing))
    assert isinstance(truncated_error, globewarp.Error)
    assert (truncated_error.status, truncated_error.filename) == (globewarp.Status.INPUT_READ, str(truncated))
    assert not (output / "missing.bmp").exists() and not (output / "truncated.bmp").exists()


def test_the_default_client_and_bytes_paths(client, inputs, tmp_path):
    output = os.fsencode(str(tmp_path))
    results = globewarp.dask.warp_files([os.fsencode(str(path)) for path in inputs[:4]], output)
    assert results == [os.path.join(output, os.fsencode(path.name)) for path in inputs[:4]]
    for path in inputs[:4]:
        assert (tmp_path / path.name).read_bytes() == globewarp.warp_bitmap(path.read_bytes())


def test_two_inputs_of_one_name_are_refused_before_any_task(client, inputs, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    (other / inputs[0].name).write_bytes(inputs[0].read_bytes())
    with pytest.raises(ValueError, match="would both be written"):
        globewarp.dask.warp_files([inputs[0], other / inputs[0].name], tmp_path, client)
    assert not (tmp_path / inputs[0].name).exists()
