"""Warping many BMP files across a dask.distributed cluster.

    from distributed import Client, LocalCluster
    import globewarp.dask

    if __name__ == "__main__":
        with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
            outputs = globewarp.dask.warp_files(paths, "warped", client)

or ``Client("tcp://scheduler:8786")`` for a cluster of many machines, whose
workers then need globewarp installed and the files on a file system they
all see.
"""

from __future__ import annotations

import os
import sys
import time
from typing import Callable, Iterable, Optional, Union

import distributed

import globewarp

__all__ = ["warp_files"]

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Result = Union[str, bytes, BaseException]

# The progress line is drawn only once a run has lasted this long, and
# redrawn at most this often.
_PROGRESS_AFTER_SECONDS = 1.0
_PROGRESS_EVERY_SECONDS = 0.1


def _warp_one(source: Union[str, bytes], target: Union[str, bytes]) -> Union[str, bytes]:
    # A worker on another machine may be the first to see the folder.
    try:
        os.makedirs(os.path.dirname(target) or os.curdir, exist_ok=True)
    except OSError:
        pass  # the warp says why the output cannot be written
    globewarp.warp_file(source, target)
    return target


def _identity(path: Union[str, bytes]) -> Optional[tuple]:
    try:
        status = os.stat(path)
    except (OSError, ValueError):
        return None
    return (status.st_dev, status.st_ino)


def _landing(target: Union[str, bytes]) -> tuple:
    """Where an output lands, told apart by identity rather than spelling: the
    file that is there already, else the folder and the name within it."""
    existing = _identity(target)
    if existing is not None:
        return ("file", existing)
    folder, name = os.path.split(target)
    place = _identity(folder or os.curdir)
    place = place if place is not None else os.path.normcase(os.path.abspath(folder))
    return ("name", place, os.path.normcase(name))


def _plan(sources: list, targets: list) -> list:
    """The index of the job that warps each path (the same file named twice is
    warped once); ValueError when two files would land on one output or an
    output is one of the inputs."""
    inputs = {}
    landings: dict = {}
    job_of = []
    for index, (source, target) in enumerate(zip(sources, targets)):
        identity = _identity(source)
        if identity is not None:
            inputs.setdefault(identity, source)
        landing = _landing(target)
        first = landings.setdefault(landing, index)
        if first != index and (identity is None or _identity(sources[first]) != identity):
            raise ValueError(f"{sources[first]!r} and {source!r} would both be written to {target!r}")
        job_of.append(first)
    for index in sorted(set(job_of)):
        other = inputs.get(_identity(targets[index]))
        if other is None:
            continue
        if _identity(sources[index]) == _identity(targets[index]):
            raise ValueError(f"{sources[index]!r} would be written over itself by its output {targets[index]!r}")
        raise ValueError(f"{targets[index]!r} is the input {other!r}: it would be written over")
    return job_of


class _ProgressLine:
    """"12 of 40  3.1 files/s  9 s left" on standard error, redrawn in place."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.start = self.drawn = time.monotonic()
        self.shown = False

    def __call__(self, done: int, total: int) -> None:
        now = time.monotonic()
        seconds = now - self.start
        if seconds < _PROGRESS_AFTER_SECONDS or (now - self.drawn < _PROGRESS_EVERY_SECONDS and done != total):
            return
        self.drawn = now
        rate = done / seconds
        left = (total - done) / rate if rate > 0 else 0.0
        self.stream.write(f"\r{done} of {total}  {rate:.1f} files/s  {left:.0f} s left   ")
        self.stream.flush()
        self.shown = True

    def close(self) -> None:
        if self.shown:
            self.stream.write("\r" + " " * 72 + "\r")
            self.stream.flush()


def _stderr_is_a_terminal() -> bool:
    try:
        return sys.stderr is not None and sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


def warp_files(paths: Iterable[Path], output_dir: Path, client: Optional[distributed.Client] = None, *,
               errors: str = "raise",
               progress: Union[None, bool, Callable[[int, int], object]] = None) -> list[Result]:
    """Warps each file of ``paths`` into ``output_dir`` under its own name, one
    task a file, on the cluster of ``client`` (by default the current default
    client), and returns each file's output path, in the order of ``paths``
    (of the type of ``output_dir``: str or bytes).

    ``output_dir`` is made, with its parents, if it is missing. Refused with
    ValueError before any task starts: two files that would be written to
    one output, and an output that is one of the inputs (the same file,
    however named: the folder of the inputs, a link). The same file named
    twice is warped once.

    ``errors``: ``"raise"`` (the default) raises the failure of the first
    path that failed, once every task has ended, the number of failures in
    its notes; ``"return"`` puts each failure in the list in place of the
    path. A failure is a :class:`globewarp.Error` with its status, errno and
    file name (a FileNotFoundError for a missing input, ...), or what the
    cluster raised for the task.

    ``progress``: a callable, called on this thread as ``progress(done,
    total)`` each time a file is done; True for a progress line on standard
    error, False for none. By default the line is shown when standard error
    is a terminal, once the run has lasted a second.
    """
    if errors not in ("raise", "return"):
        raise ValueError(f"warp_files() takes errors 'raise' or 'return', got {errors!r}")
    if client is None:
        client = distributed.default_client()
    directory = os.fspath(output_dir)
    sources = [os.fspath(path) for path in paths]
    targets = []
    for source in sources:
        name = os.path.basename(source)
        name = os.fsencode(name) if isinstance(directory, bytes) else os.fsdecode(name)
        targets.append(os.path.join(directory, name))
    job_of = _plan(sources, targets)
    try:
        os.makedirs(directory, exist_ok=True)
    except OSError:
        pass  # as the tool: each file's output then fails, saying why

    jobs = sorted(set(job_of))
    futures = client.map(_warp_one, [sources[index] for index in jobs], [targets[index] for index in jobs],
                         pure=False)
    line = None
    if progress is None:
        progress = len(sources) > 1 and _stderr_is_a_terminal()
    if progress is True:
        progress = line = _ProgressLine()
    try:
        done = 0
        for _ in distributed.as_completed(futures):
            done += 1
            if progress:
                progress(done, len(futures))
    finally:
        if line is not None:
            line.close()

    outcome: dict = {}
    for index, future in zip(jobs, futures):
        try:
            outcome[index] = future.result()
        except Exception as error:
            outcome[index] = error
    results: list[Result] = [outcome[index] for index in job_of]
    if errors == "raise":
        failures = [result for result in results if isinstance(result, BaseException)]
        if failures:
            first = failures[0]
            if len(failures) > 1 and hasattr(first, "add_note"):
                first.add_note(f"{len(failures)} of {len(results)} files failed")
            raise first
    return results
