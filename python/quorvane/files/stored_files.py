"""Files and folders that users depend on (baselines, reports, verdicts), written so that a run
killed at any moment leaves either the old state or the new one, never a mix or an empty file.

- ``write_file``: a temporary file in the same folder, flushed to disk, renamed over the target.
- ``replace_folder``: a whole folder built beside the target, then exchanged with it in one step
  (Linux ``renameat2(RENAME_EXCHANGE)``; where the file system cannot, two renames that the next
  run completes, see ``recover_folder``).
- ``folder_lock``: one run at a time on a folder; a second run waits for the first to finish.
"""

from __future__ import annotations

import contextlib
import ctypes
import functools
import errno
import fcntl
import os
import pathlib
import shutil
import stat
import sys
import tempfile
from typing import IO, Callable, Iterator, Optional

_AT_FDCWD = -100
_RENAME_EXCHANGE = 2

# Leftovers of an interrupted replacement, beside the target: '.NAME.new-*' is a folder being built
# (never yet in place), '.NAME.old' the folder that was in place before the last exchange.
_NEW_MARK = ".new-"
_OLD_MARK = ".old"


def _default_mode(mode: int) -> int:
    """The mode a new file or folder gets under the process's umask (read without changing it for
    longer than the call)."""
    mask = os.umask(0)
    os.umask(mask)
    return mode & ~mask


def _mode_for(path: pathlib.Path, new_mode: int) -> int:
    """The mode a replacement keeps: the replaced one's, or what a plain create would give. A
    temporary file or folder is created owner-only; readers of the target must keep their access."""
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        return _default_mode(new_mode)


def _fsync_folder(folder: pathlib.Path) -> None:
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def write_file(path: pathlib.Path, data: bytes) -> None:
    """``data`` as the whole content of ``path``: readers see the old file or the new one."""
    path.parent.mkdir(parents=True, exist_ok=True)
    mode = _mode_for(path, 0o666)
    descriptor, temporary = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".partial", dir=path.parent)
    try:
        os.fchmod(descriptor, mode)
        with os.fdopen(descriptor, "wb") as stream:
            stream.write(data)
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    with contextlib.suppress(OSError):  # the file is in place; only its durability is in doubt
        _fsync_folder(path.parent)


def write_text(path: pathlib.Path, text: str) -> None:
    write_file(path, text.encode("utf-8"))


@functools.lru_cache(maxsize=None)
def _libc() -> ctypes.CDLL:
    return ctypes.CDLL(None, use_errno=True)  # the C library the interpreter already runs on


def _exchange(first: pathlib.Path, second: pathlib.Path) -> bool:
    """Swaps two paths in one step; False where the system or file system cannot."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        renameat2 = _libc().renameat2
    except (OSError, AttributeError):
        return False
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    renameat2.restype = ctypes.c_int
    if renameat2(_AT_FDCWD, os.fsencode(first), _AT_FDCWD, os.fsencode(second), _RENAME_EXCHANGE) == 0:
        return True
    code = ctypes.get_errno()
    if code in (errno.ENOSYS, errno.EINVAL, errno.ENOTSUP):
        return False
    raise OSError(code, os.strerror(code), str(second))


def _sibling(target: pathlib.Path, mark: str) -> pathlib.Path:
    return target.with_name(f".{target.name}{mark}")


def recover_folder(target: pathlib.Path) -> None:
    """Completes or undoes a replacement that a killed run left behind: a target missing beside its
    '.old' folder gets the old folder back; folders that were being built are removed."""
    old = _sibling(target, _OLD_MARK)
    if old.exists() and not target.exists():
        os.rename(old, target)  # the new folder never got into place: the old state stands
    if old.exists():
        shutil.rmtree(old)
    if target.parent.is_dir():
        for leftover in target.parent.glob(f".{target.name}{_NEW_MARK}*"):
            shutil.rmtree(leftover, ignore_errors=True)


def replace_folder(target: pathlib.Path, fill: Callable[[pathlib.Path], None]) -> None:
    """Builds a new folder with ``fill(folder)`` beside ``target`` and puts it in the target's place
    in one step, keeping the target's permissions. ``fill`` sees an empty folder; when it raises,
    the target stays as it was. Callers hold ``folder_lock(target)``: the leftovers of a killed run
    are cleared first, and another run's folder being built must not look like one."""
    target = pathlib.Path(os.path.realpath(target))  # a link to the folder: its folder is replaced
    target.parent.mkdir(parents=True, exist_ok=True)
    recover_folder(target)
    mode = _mode_for(target, 0o777)
    building = pathlib.Path(tempfile.mkdtemp(prefix=f".{target.name}{_NEW_MARK}", dir=target.parent))
    leftover: Optional[pathlib.Path] = None
    try:
        os.chmod(building, mode)
        fill(building)
        for folder, _, files in os.walk(building):
            for name in files:
                with open(os.path.join(folder, name), "rb") as stream:
                    os.fsync(stream.fileno())
            _fsync_folder(pathlib.Path(folder))
        if not target.exists():
            os.rename(building, target)
        elif _exchange(building, target):
            leftover = building  # now the previous folder
        else:
            leftover = _sibling(target, _OLD_MARK)
            os.rename(target, leftover)
            try:
                os.rename(building, target)
            except BaseException:
                os.rename(leftover, target)  # the old folder back in place
                raise
    except BaseException:
        shutil.rmtree(building, ignore_errors=True)
        raise
    _fsync_folder(target.parent)
    if leftover is not None:  # the new folder is in place: what stays behind is only clutter
        shutil.rmtree(leftover, ignore_errors=True)


@contextlib.contextmanager
def folder_lock(target: pathlib.Path, waiting: Optional[IO[str]] = None) -> Iterator[None]:
    """Holds the lock of ``target`` (a file '.NAME.lock' beside it) for the block. A second holder
    waits, saying so on ``waiting`` once; the lock goes with the process, so a killed run leaves
    none behind."""
    target = pathlib.Path(os.path.abspath(target))
    target.parent.mkdir(parents=True, exist_ok=True)
    with open(_sibling(target, ".lock"), "a+b") as handle:
        try:
            fcntl.flock(handle.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            if waiting is not None:
                print(f"quorvane: waiting for another run that uses {target}", file=waiting)
            fcntl.flock(handle.fileno(), fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(handle.fileno(), fcntl.LOCK_UN)
