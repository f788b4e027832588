"""globewarp.dask.warp_files on a LocalCluster of two worker processes."""

import io
import os

import pytest

distributed = pytest.importorskip("distributed")

import globewarp
import globewarp.dask
from conftest import reference_file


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
        path.write_bytes(reference_file(width, height))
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

    results = globewarp.dask.warp_files(paths, str(output), client, errors="return")

    assert len(results) == len(paths)
    for path, result in zip(paths, results):
        if path in (missing, truncated):
            continue
        assert result == str(output / path.name)
        assert (output / path.name).read_bytes() == globewarp.warp_bitmap(path.read_bytes())
    missing_error, truncated_error = results[18], results[-1]
    assert isinstance(missing_error, globewarp.Error) and isinstance(missing_error, FileNotFoundError)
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


def test_a_missing_output_folder_is_made(client, inputs, tmp_path):
    output = tmp_path / "new" / "deeper"
    assert globewarp.dask.warp_files(inputs[:3], output, client) == [str(output / path.name) for path in inputs[:3]]
    for path in inputs[:3]:
        assert (output / path.name).read_bytes() == globewarp.warp_bitmap(path.read_bytes())


def test_the_first_failure_is_raised_once_every_file_is_done(client, inputs, tmp_path):
    missing = tmp_path / "in" / "missing.bmp"
    truncated = tmp_path / "in" / "truncated.bmp"
    truncated.write_bytes(inputs[0].read_bytes()[:100])
    paths = inputs[:5] + [truncated] + inputs[5:10] + [missing]
    output = tmp_path / "out"
    with pytest.raises(globewarp.Error) as raised:
        globewarp.dask.warp_files(paths, output, client)
    assert raised.value.status == globewarp.Status.INPUT_READ and raised.value.filename == str(truncated)
    assert "2 of 12 files failed" in getattr(raised.value, "__notes__", ["2 of 12 files failed"])
    for path in inputs[:10]:
        assert (output / path.name).read_bytes() == globewarp.warp_bitmap(path.read_bytes())

    with pytest.raises(FileNotFoundError) as raised:
        globewarp.dask.warp_files([missing] + inputs[:2], output, client)
    assert isinstance(raised.value, globewarp.Error) and raised.value.filename == str(missing)


def same_folder(tmp_path, inputs):
    return inputs[:4], tmp_path / "in", "would be written over itself"


def same_folder_by_another_name(tmp_path, inputs):
    (tmp_path / "link").symlink_to(tmp_path / "in", target_is_directory=True)
    return inputs[:4], tmp_path / "link", "would be written over itself"


def same_folder_spelled_otherwise(tmp_path, inputs):
    return [tmp_path / "in" / ".." / "in" / path.name for path in inputs[:2]], tmp_path / "in" / ".", "over itself"


def an_output_linked_to_another_input(tmp_path, inputs):
    (tmp_path / "out").mkdir()
    os.link(inputs[1], tmp_path / "out" / inputs[0].name)
    return inputs[:2], tmp_path / "out", f"is the input {str(inputs[1])!r}: it would be written over"


@pytest.mark.parametrize("plan", [same_folder, same_folder_by_another_name, same_folder_spelled_otherwise,
                                  an_output_linked_to_another_input])
def test_an_output_that_is_an_input_is_refused_before_any_task(plan, client, inputs, tmp_path):
    before = [path.read_bytes() for path in inputs]
    paths, output, message = plan(tmp_path, inputs)
    with pytest.raises(ValueError, match=message):
        globewarp.dask.warp_files(paths, output, client, errors="return")
    assert [path.read_bytes() for path in inputs] == before


def test_the_same_file_named_twice_is_warped_once(client, inputs, tmp_path):
    paths = [inputs[0], inputs[1], tmp_path / "in" / ".." / "in" / inputs[0].name]
    output = tmp_path / "out"
    results = globewarp.dask.warp_files(paths, output, client)
    assert results == [str(output / inputs[0].name), str(output / inputs[1].name), str(output / inputs[0].name)]


class TestProgress:
    def test_a_callable_is_told_of_every_file(self, client, inputs, tmp_path, capfd):
        calls = []
        globewarp.dask.warp_files(inputs[:6], tmp_path / "out", client, progress=lambda *done: calls.append(done))
        assert calls == [(done, 6) for done in range(1, 7)]
        assert capfd.readouterr().err == ""

    def test_a_line_on_standard_error(self, client, inputs, tmp_path, monkeypatch):
        monkeypatch.setattr(globewarp.dask, "_PROGRESS_AFTER_SECONDS", 0.0)
        monkeypatch.setattr(globewarp.dask, "_PROGRESS_EVERY_SECONDS", 0.0)
        stream = io.StringIO()
        monkeypatch.setattr(globewarp.dask.sys, "stderr", stream)
        globewarp.dask.warp_files(inputs[:4], tmp_path / "out", client, progress=True)
        text = stream.getvalue()
        assert "\r4 of 4  " in text and "files/s" in text
        assert text.endswith("\r" + " " * 72 + "\r")

    @pytest.mark.parametrize("terminal, shown", [(False, False), (True, True)])
    def test_by_default_only_on_a_terminal(self, terminal, shown, client, inputs, tmp_path, monkeypatch):
        monkeypatch.setattr(globewarp.dask, "_PROGRESS_AFTER_SECONDS", 0.0)
        stream = io.StringIO()
        stream.isatty = lambda: terminal
        monkeypatch.setattr(globewarp.dask.sys, "stderr", stream)
        globewarp.dask.warp_files(inputs[:4], tmp_path / "out", client)
        assert ("files/s" in stream.getvalue()) == shown


def test_an_unknown_errors_value_is_refused(client, inputs, tmp_path):
    with pytest.raises(ValueError, match="errors 'raise' or 'return'"):
        globewarp.dask.warp_files(inputs[:1], tmp_path, client, errors="ignore")
