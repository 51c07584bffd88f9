"""A run killed at any file operation, and runs at once, leave the baseline folder and the output
folder each whole: the old state or the new one, never a mix that a later run would check against."""
import os
import pathlib
import signal
import subprocess
import sys

import pytest

import quorvane.files.stored_files as stored_files
from quorvane.command import cli
from test_command import MONITOR, window, write_csv

if not hasattr(os, "fork"):
    pytest.skip("needs os.fork", allow_module_level=True)


def _tree(folder):
    """Every file under `folder` by relative path, with its bytes; the lock files and the leftovers
    of an interrupted replacement beside it are not part of it."""
    if not folder.exists():
        return None
    return {str(path.relative_to(folder)): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


def _state(root):
    return _tree(root / "baseline"), _tree(root / "out")


class _Killer:
    """Counts the file operations of the process it is installed in and SIGKILLs the process at
    the chosen one, before it happens."""

    def __init__(self, at):
        self.at, self.count = at, 0

    def wrap(self, owner, name, writes_only=None):
        original = getattr(owner, name)

        def operation(*arguments, **keywords):
            if writes_only is None or writes_only(*arguments, **keywords):
                self.count += 1
                if self.count == self.at:
                    os.kill(os.getpid(), signal.SIGKILL)
            return original(*arguments, **keywords)

        setattr(owner, name, operation)

    def install(self):
        import builtins
        import io
        import shutil
        import tempfile

        def writing(*arguments, **keywords):
            mode = arguments[1] if len(arguments) > 1 else keywords.get("mode", "r")
            return isinstance(mode, str) and any(letter in mode for letter in "wax+")

        def opening_to_write(path, flags, *rest, **keywords):
            return bool(flags & (os.O_WRONLY | os.O_RDWR | os.O_CREAT))

        for name in ("replace", "rename", "fsync", "unlink", "mkdir", "rmdir", "chmod", "fchmod"):
            self.wrap(os, name)
        self.wrap(os, "open", opening_to_write)
        self.wrap(builtins, "open", writing)
        self.wrap(io, "open", writing)  # pathlib opens through io.open, not the builtin name
        for name in ("rmtree", "copy2", "copytree"):
            self.wrap(shutil, name)
        for name in ("mkstemp", "mkdtemp"):
            self.wrap(tempfile, name)
        self.wrap(stored_files, "_exchange")


def _killed_run(arguments, at):
    """Runs the command in a forked child killed at file operation `at`; True when it was killed,
    False when it finished first."""
    child = os.fork()
    if child == 0:  # pragma: no cover - the child
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.dup2(devnull, 2)
            _Killer(at).install()
            status = cli.main([str(argument) for argument in arguments])
        except BaseException:
            status = 99
        os._exit(status)
    _, status = os.waitpid(child, 0)
    if os.WIFSIGNALED(status):
        assert os.WTERMSIG(status) == signal.SIGKILL
        return True
    assert os.WEXITSTATUS(status) in (0, 1), f"a run not killed exited {os.WEXITSTATUS(status)}"
    return False


@pytest.fixture
def root(tmp_path):
    (tmp_path / "monitor.toml").write_text(MONITOR)
    write_csv(tmp_path / "latest.csv", window())
    write_csv(tmp_path / "baseline.csv", window(seed=11))
    write_csv(tmp_path / "other.csv", window(seed=12))
    return tmp_path


@pytest.mark.parametrize("arguments", [["--write-baseline", "--data", "other.csv"], []],
                         ids=["writing the baseline", "checking against it"])
def test_a_run_killed_at_any_file_operation_leaves_each_folder_old_or_new(root, arguments):
    monitor = root / "monitor.toml"
    run = ["run", monitor, *(root / argument if argument.endswith(".csv") else argument for argument in arguments)]
    assert cli.main(["run", str(monitor), "--data", str(root / "baseline.csv"), "--write-baseline"]) == 0
    old = _state(root)
    assert not _killed_run(run, at=0)
    new = _state(root)
    assert new != old
    killed = 0
    for at in range(1, 10_000):
        # Back to the old state whole, as a run that never happened.
        assert cli.main(["run", str(monitor), "--data", str(root / "baseline.csv"), "--write-baseline"]) == 0
        before = _state(root)
        if not _killed_run(run, at):
            break
        killed += 1
        for folder in ("baseline", "out"):  # what the next run does first, holding the folder's lock
            stored_files.recover_folder(root / folder)
        after = _state(root)
        for folder in (0, 1):
            assert after[folder] in (before[folder], _without_previous(new[folder], after[folder])), (
                f"killed at file operation {at}: {('baseline', 'output')[folder]} folder is a mix")
        # The next run reads a whole baseline: it checks, or refuses nothing.
        assert _killed_run(["run", monitor], at=0) is False
    assert killed > 5  # the run did write files


def _without_previous(expected, actual):
    """The new state as a later run would see it: the previous/ generation is whatever the folder
    held before, so it is compared as the actual one holds it."""
    if expected is None or actual is None:
        return expected
    kept = {name: data for name, data in expected.items() if not name.startswith("previous/")}
    kept.update({name: data for name, data in actual.items() if name.startswith("previous/")})
    return kept


def _command_environment():
    return {key: value for key, value in os.environ.items() if key != "PYTHONPATH"} | {
        "PYTHONPATH": os.pathsep.join(sys.path)}


@pytest.mark.parametrize("runs", [2, 4])
def test_runs_at_once_leave_the_whole_state_of_one_of_them(root, runs):
    monitor = root / "monitor.toml"
    data = []
    for index in range(runs):
        write_csv(root / f"data-{index}.csv", window(seed=20 + index))
        data.append(root / f"data-{index}.csv")
    # Each run's state alone, from the same start.
    alone = []
    for path in data:
        assert cli.main(["run", str(monitor), "--data", str(path), "--write-baseline"]) == 0
        alone.append(_state(root))
    processes = [subprocess.Popen([sys.executable, "-m", "quorvane", "run", str(monitor), "--data", str(path),
                                   "--write-baseline"], env=_command_environment(), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True) for path in data]
    for process in processes:
        out, err = process.communicate(timeout=300)
        assert process.returncode == 0, err
    baseline, output = _state(root)
    whole = [index for index, (alone_baseline, alone_output) in enumerate(alone)
             if _without_previous(alone_baseline, baseline) == baseline and alone_output == output]
    assert len(whole) == 1, "the folders hold a mix of runs"
    # And the runs of a check at once each read a whole baseline.
    processes = [subprocess.Popen([sys.executable, "-m", "quorvane", "run", str(monitor), "--data", str(path)],
                                  env=_command_environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True) for path in data]
    for process in processes:
        out, err = process.communicate(timeout=300)
        assert process.returncode in (0, 1), err
        assert "checks passed" in out
    assert pathlib.Path(root / "out" / "summary.json").exists()
