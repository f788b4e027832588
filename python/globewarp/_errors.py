"""The library's statuses and the exceptions the package raises for them."""

from __future__ import annotations

import enum
import errno as _errno
import os
from typing import Optional, Union

from ._library import lib as _lib

__all__ = ["Status", "Error"]

StrOrBytesPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Status(enum.IntEnum):
    """The statuses of the C calls (GLOBEWARP_OK and the causes)."""

    OK = 0
    INPUT_OPEN = 2
    INPUT_READ = 3
    UNSUPPORTED = 4
    NO_MEMORY = 5
    OUTPUT_OPEN = 6
    OUTPUT_WRITE = 7
    BUFFER_TOO_SMALL = 8
    INVALID_ARGUMENT = 9


class Error(OSError):
    """A call of the library failed.

    ``status`` is the library's cause (a :class:`Status`), ``errno`` and
    ``strerror`` what the system said when it refused something (else None),
    ``filename`` the file concerned, as it was given (else None).

    ``Error(status, errno, filename)`` is of the built-in OSError subclass
    that ``OSError(errno, ...)`` would be (FileNotFoundError for ENOENT,
    PermissionError for EACCES, ...) as well as an Error:
    ``except FileNotFoundError`` catches a missing input.
    """

    # OSError itself picks its subclass from the errno only when called as
    # OSError, never for a subclass, so Error does the same for its own.
    def __new__(cls, status: int, errno: Optional[int] = None, filename: Optional[StrOrBytesPath] = None):
        if cls is Error and errno:
            cls = _ERRORS_BY_ERRNO.get(errno, Error)
        strerror = os.strerror(errno) if errno else None
        return super().__new__(cls, errno or None, strerror, filename)

    def __init__(self, status: int, errno: Optional[int] = None, filename: Optional[StrOrBytesPath] = None):
        # errno, strerror and filename are set by OSError.__new__.
        try:
            self.status: Union[Status, int] = Status(status)
        except ValueError:
            self.status = status

    @property
    def status_text(self) -> str:
        """The library's text for the status, "Failed to open input file." and the like."""
        return _lib.GlobeWarpStatusText(int(self.status)).decode("utf-8", "replace")

    def __str__(self) -> str:
        text = self.status_text.rstrip(".")
        if self.errno:
            text += f" ([Errno {self.errno}] {self.strerror})"
        if self.filename is not None:
            text += f": {self.filename!r}"
        return text

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self.status!r}, {self.errno!r}, {self.filename!r})"

    def __reduce__(self):
        # Errors travel between processes (a dask worker's result).
        return (type(self), (int(self.status), self.errno, self.filename))


# One Error for each built-in subclass an errno can select.
class BlockingIOError_(Error, BlockingIOError):
    """An :class:`Error` that is a BlockingIOError (EAGAIN, EWOULDBLOCK, ...)."""


class ChildProcessError_(Error, ChildProcessError):
    """An :class:`Error` that is a ChildProcessError (ECHILD)."""


class BrokenPipeError_(Error, BrokenPipeError):
    """An :class:`Error` that is a BrokenPipeError (EPIPE, ESHUTDOWN)."""


class ConnectionAbortedError_(Error, ConnectionAbortedError):
    """An :class:`Error` that is a ConnectionAbortedError (ECONNABORTED)."""


class ConnectionRefusedError_(Error, ConnectionRefusedError):
    """An :class:`Error` that is a ConnectionRefusedError (ECONNREFUSED)."""


class ConnectionResetError_(Error, ConnectionResetError):
    """An :class:`Error` that is a ConnectionResetError (ECONNRESET)."""


class FileExistsError_(Error, FileExistsError):
    """An :class:`Error` that is a FileExistsError (EEXIST)."""


class FileNotFoundError_(Error, FileNotFoundError):
    """An :class:`Error` that is a FileNotFoundError (ENOENT)."""


class InterruptedError_(Error, InterruptedError):
    """An :class:`Error` that is an InterruptedError (EINTR)."""


class IsADirectoryError_(Error, IsADirectoryError):
    """An :class:`Error` that is an IsADirectoryError (EISDIR)."""


class NotADirectoryError_(Error, NotADirectoryError):
    """An :class:`Error` that is a NotADirectoryError (ENOTDIR)."""


class PermissionError_(Error, PermissionError):
    """An :class:`Error` that is a PermissionError (EACCES, EPERM, ...)."""


class ProcessLookupError_(Error, ProcessLookupError):
    """An :class:`Error` that is a ProcessLookupError (ESRCH)."""


class TimeoutError_(Error, TimeoutError):
    """An :class:`Error` that is a TimeoutError (ETIMEDOUT)."""


ERROR_CLASSES = (BlockingIOError_, ChildProcessError_, BrokenPipeError_, ConnectionAbortedError_,
                 ConnectionRefusedError_, ConnectionResetError_, FileExistsError_, FileNotFoundError_,
                 InterruptedError_, IsADirectoryError_, NotADirectoryError_, PermissionError_, ProcessLookupError_,
                 TimeoutError_)


def _errors_by_errno() -> dict:
    # Asks OSError itself which subclass each errno of this system selects,
    # so the choice is exactly Python's, whatever its version and system.
    by_builtin = {cls.__bases__[1]: cls for cls in ERROR_CLASSES}
    chosen = {}
    for number in _errno.errorcode:
        builtin = type(OSError(number, os.strerror(number)))
        if builtin in by_builtin:
            chosen[number] = by_builtin[builtin]
    return chosen


_ERRORS_BY_ERRNO = _errors_by_errno()

# They are globewarp's, as users see them: globewarp.FileNotFoundError_.
for _cls in (Status, Error) + ERROR_CLASSES:
    _cls.__module__ = "globewarp"
del _cls
