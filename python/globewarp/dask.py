"""Warping many BMP files across a dask.distributed cluster.

    from distributed import Client, LocalCluster
    import globewarp.dask

    with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
        results = globewarp.dask.warp_files(paths, "warped/", client)

or ``Client("tcp://scheduler:8786")`` for a cluster of many machines, whose
workers then need globewarp installed and the files on a file system they
all see.
"""

from __future__ import annotations

import os
from typing import Iterable, Optional, Union

import distributed

import globewarp

__all__ = ["warp_files"]

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _warp_one(source: Union[str, bytes], target: Union[str, bytes]) -> Union[str, bytes]:
    globewarp.warp_file(source, target)
    return target


def warp_files(paths: Iterable[Path], output_dir: Path,
               client: Optional[distributed.Client] = None) -> list[Union[str, bytes, BaseException]]:
    """Warps each file of ``paths`` into ``output_dir`` under its own name, one
    task a file, on the cluster of ``client`` (by default the current default
    client).

    Returns, in the order of ``paths``, each file's output path (of the type
    of ``output_dir``: str or bytes) or, for a file that failed, the exception
    (a :class:`globewarp.Error` with its status, errno and file name, or what
    the cluster raised for the task). ``output_dir`` must exist where the
    workers run. Two inputs with the same name are refused with ValueError
    before any task starts.
    """
    if client is None:
        client = distributed.default_client()
    directory = os.fspath(output_dir)
    sources = [os.fspath(path) for path in paths]
    targets = []
    for source in sources:
        name = os.path.basename(source)
        name = os.fsencode(name) if isinstance(directory, bytes) else os.fsdecode(name)
        targets.append(os.path.join(directory, name))
    seen: dict = {}
    for source, target in zip(sources, targets):
        if target in seen:
            raise ValueError(f"{seen[target]!r} and {source!r} would both be written to {target!r}")
        seen[target] = source
    futures = client.map(_warp_one, sources, targets, pure=False)
    distributed.wait(futures)
    results: list[Union[str, bytes, BaseException]] = []
    for future in futures:
        try:
            results.append(future.result())
        except Exception as error:
            results.append(error)
    return results
