"""Files and folders users depend on are replaced whole: a write or a folder replacement killed at
any moment leaves the old content or the new, never a mix, a missing folder or an empty file; two
writers on one folder take turns."""
import collections
import json
import os
import pathlib
import random
import signal
import struct
import subprocess
import sys
import threading
import time

import numpy
import pytest

from quorvane import _native
from quorvane.files import report_files, stored_files
from quorvane.history import store

FILES = [f"{name}.json" for name in ("data-bias", "model-bias", "regression", "classification", "logistic")]


def fill_version(version, size=20_000):
    def fill(folder):
        for name in FILES:
            (folder / name).write_text(f"{version}\n" * size)
    return fill


def version_of(folder):
    """The one version every file of the folder holds; fails on a mix, a missing or a short file."""
    assert sorted(path.name for path in folder.iterdir()) == sorted(FILES)
    versions = {path.read_text() for path in folder.iterdir()}
    assert len(versions) == 1, "files of different runs"
    (text,) = versions
    lines = text.splitlines()
    assert len(lines) == 20_000 and len(set(lines)) == 1, "a partly written file"
    return int(lines[0])


def test_a_file_is_replaced_whole_and_no_temporary_file_stays(tmp_path):
    target = tmp_path / "baseline" / "regression.json"
    stored_files.write_text(target, "old")
    stored_files.write_text(target, "new")
    assert target.read_text() == "new" and os.listdir(target.parent) == ["regression.json"]


def test_replacements_keep_the_permissions_readers_rely_on(tmp_path):
    umask = os.umask(0o022)
    try:
        fresh = tmp_path / "summary.json"
        stored_files.write_text(fresh, "new")
        assert fresh.stat().st_mode & 0o777 == 0o644  # as a plain create under the umask
        shared = tmp_path / "report.html"
        shared.write_text("old")
        shared.chmod(0o664)
        stored_files.write_text(shared, "new")
        assert shared.stat().st_mode & 0o777 == 0o664
        folder = tmp_path / "baseline"
        stored_files.replace_folder(folder, fill_version(1))
        assert folder.stat().st_mode & 0o777 == 0o755
        folder.chmod(0o750)
        stored_files.replace_folder(folder, fill_version(2))
        assert folder.stat().st_mode & 0o777 == 0o750
    finally:
        os.umask(umask)


def test_a_failed_fill_leaves_the_folder_as_it_was(tmp_path):
    target = tmp_path / "out"
    stored_files.replace_folder(target, fill_version(1))

    def failing(folder):
        fill_version(2)(folder)
        raise RuntimeError("analysis failed")

    with pytest.raises(RuntimeError):
        stored_files.replace_folder(target, failing)
    assert version_of(target) == 1 and sorted(os.listdir(tmp_path)) == ["out"]


@pytest.mark.parametrize("exchange", [True, False], ids=["exchange", "two-renames"])
def test_a_folder_is_replaced_whole(tmp_path, monkeypatch, exchange):
    if not exchange:
        monkeypatch.setattr(stored_files, "_exchange", lambda first, second: False)
    target = tmp_path / "out"
    for version in (1, 2, 3):
        stored_files.replace_folder(target, fill_version(version))
        assert version_of(target) == version
    assert sorted(os.listdir(tmp_path)) == ["out"]


@pytest.mark.parametrize("leftover", ["old-without-target", "old-beside-target", "folder-being-built"])
def test_what_a_killed_replacement_left_is_recovered(tmp_path, leftover):
    target = tmp_path / "out"
    stored_files.replace_folder(target, fill_version(1))
    if leftover == "old-without-target":  # killed between the two renames: the old state stands
        os.rename(target, tmp_path / ".out.old")
    elif leftover == "old-beside-target":  # killed before the old folder was removed
        (tmp_path / ".out.old").mkdir()
        fill_version(0)(tmp_path / ".out.old")
    else:
        (tmp_path / ".out.new-x").mkdir()
        fill_version(9)(tmp_path / ".out.new-x")
    stored_files.recover_folder(target)
    assert version_of(target) == 1 and sorted(os.listdir(tmp_path)) == ["out"]


# Loads the module by itself: the package's native parts add nothing here but start-up time.
WRITER = r"""
import pathlib, sys, types
stored_files = types.ModuleType("stored_files")
with open(sys.argv[4]) as source:
    exec(compile(source.read(), sys.argv[4], "exec"), stored_files.__dict__)
target, mode = pathlib.Path(sys.argv[1]), sys.argv[2]
if mode == "two-renames":
    stored_files._exchange = lambda first, second: False
version = int(sys.argv[3])
while True:
    version += 1
    def fill(folder, version=version):
        for name in %r:
            (folder / name).write_text(f"{version}\n" * 20_000)
    stored_files.replace_folder(target, fill)
    print(version, flush=True)
""" % (FILES,)


@pytest.mark.parametrize("mode", ["exchange", "two-renames"])
def test_a_writer_killed_at_random_moments_leaves_a_whole_folder(tmp_path, mode):
    target = tmp_path / "out"
    stored_files.replace_folder(target, fill_version(0))
    shuffle = random.Random(20261216)
    last_version = 0
    for _ in range(20):
        writer = subprocess.Popen([sys.executable, "-c", WRITER, str(target), mode, str(last_version),
                                   stored_files.__file__],
                                  stdout=subprocess.PIPE, text=True)
        writer.stdout.readline()  # one whole replacement, then a kill at any moment of the next ones
        time.sleep(shuffle.uniform(0.0, 0.05))
        writer.send_signal(signal.SIGKILL)
        written = [int(line) for line in writer.stdout.read().split()]
        writer.wait()
        writer.stdout.close()
        stored_files.recover_folder(target)
        found = version_of(target)
        # the last replacement reported done, or one after it that completed unreported
        assert found >= (written[-1] if written else last_version + 1)
        last_version = found
    assert sorted(os.listdir(tmp_path)) in (["out"], [".out.lock", "out"])


def test_a_second_holder_of_a_folder_lock_waits_for_the_first(tmp_path):
    target = tmp_path / "out"
    order = []
    first_holds = threading.Event()

    class Notes:
        def write(self, text):
            if text.strip():
                order.append("second waits")

        def flush(self):
            pass

    def first():
        with stored_files.folder_lock(target):
            first_holds.set()
            while "second waits" not in order:
                time.sleep(0.001)
            order.append("first done")

    holder = threading.Thread(target=first)
    holder.start()
    first_holds.wait()
    with stored_files.folder_lock(target, waiting=Notes()):
        order.append("second holds")
    holder.join()
    assert order == ["second waits", "first done", "second holds"]


TEXTS = ["", "a", 'quote " and \\ backslash', "{[,:]}", "caf\u00e9 \u2265 \U0001f600", "\n\t\x00\x1f", "\\\""]
FLOATS = [0.0, -0.0, 1e-05, 1e16, 5e-324, 0.1, float("nan"), float("inf"), -float("inf")]


def _document(rng, depth=0):
    """A JSON-able value of every kind, with strings that look like JSON's own structure."""
    pick = rng.randrange(9 if depth < 4 else 6)
    if pick == 0:
        return rng.choice([None, True, False])
    if pick == 1:
        return rng.randrange(-10**20, 10**20)
    if pick == 2:
        return rng.choice(FLOATS + [rng.random()])
    if pick in (3, 4, 5):
        return rng.choice(TEXTS)
    if pick in (6, 7):
        return {rng.choice(TEXTS) + str(key): _document(rng, depth + 1) for key in range(rng.randrange(4))}
    return [_document(rng, depth + 1) for _ in range(rng.randrange(4))]


def test_report_files_and_the_history_hold_the_text_of_pythons_json():
    rng = random.Random(7)
    for _ in range(400):
        document = _document(rng)
        assert report_files.json_text(document) == json.dumps(document, indent=2) + "\n"
        assert store._json(document) == json.dumps(document)
        # A report: names to floats, as the history stores each window's.
        report = {rng.choice(TEXTS) + str(key): rng.choice(FLOATS + [rng.random()]) for key in range(rng.randrange(5))}
        assert store._json(report) == json.dumps(report)


def test_floats_are_written_as_python_writes_them():
    rng = random.Random(11)
    bits = [rng.getrandbits(64) for _ in range(20_000)]
    values = [struct.unpack("<d", struct.pack("<Q", word))[0] for word in bits]
    values += [rng.uniform(-1e6, 1e6) for _ in range(5_000)] + [float(f"1e{power}") for power in range(-330, 309)]
    values += [numpy.float64(0.1), numpy.float32(0.1).item(), 2.0 ** 53, 2.0 ** 53 + 2]
    assert _native.json_text(values, 0) == json.dumps(values)


def _nested(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def _circular():
    value = [1.0]
    value.append(value)
    return value


@pytest.mark.parametrize("value", [
    {1: "an int key", None: 2}, {"a": {"nested": object()}}, collections.OrderedDict(a=1), "lone \ud800 surrogate",
    (1, [2, (3,)]), numpy.int64(3), 10 ** 40, _nested(300), _circular(),
], ids=["other keys", "an object", "a dict subclass", "a surrogate", "tuples", "a NumPy int", "a big int",
        "deep", "circular"])
def test_values_the_writer_leaves_to_json_dumps_are_written_as_it_writes_them(value):
    try:
        expected = json.dumps(value, indent=2) + "\n"
    except (TypeError, ValueError) as error:
        with pytest.raises(type(error)):
            report_files.json_text(value)
    else:
        assert report_files.json_text(value) == expected
