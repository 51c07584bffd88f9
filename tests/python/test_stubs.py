"""The type stubs agree with the runtime module, are installed where type checkers look, and
describe real use: mypy's stubtest, the installed copies, and a strict type check of the example's
data preparation and of the quorvane command, which calls the module.
Runs where mypy is installed (the CPython leg)."""

import os
import pathlib
import subprocess
import sys
import sysconfig

import pytest

pytest.importorskip("mypy")

import _quorvane  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "stubs" / "_quorvane.pyi"


def run_mypy_tool(arguments, tmp_path):
    # The repository's stub comes first on mypy's path, whatever an older install left behind.
    env = dict(os.environ, MYPYPATH=str(STUB.parent), MYPY_CACHE_DIR=str(tmp_path / "mypy-cache"))
    return subprocess.run([sys.executable, "-m", *arguments], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)


def test_stubtest_finds_the_stub_consistent_with_the_runtime_module(tmp_path):
    result = run_mypy_tool(["mypy.stubtest", "_quorvane"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_stubtest_reports_a_stub_that_drifted_from_the_runtime(tmp_path):
    drifted = tmp_path / "stubs"
    drifted.mkdir()
    text = STUB.read_text().replace("decision_threshold: float = 0.5", "decision_threshold: float = 0.25")
    assert text != STUB.read_text()
    (drifted / "_quorvane.pyi").write_text(text)
    env = dict(os.environ, MYPYPATH=str(drifted), MYPY_CACHE_DIR=str(tmp_path / "mypy-cache"))
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "_quorvane"], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 1
    assert "decision_threshold" in result.stdout


COMMAND_MODULES = ["__main__.py", "input_error.py", "noise.py", "tables.py", "optional_libraries.py",
                   "analyses/kinds.py", "analyses/missing_values.py",
                   *(f"{folder}/{name}" for folder in ("command", "drift", "files", "history", "reports")
                     for name in sorted(path.name for path in (ROOT / "python" / "quorvane" / folder).glob("*.py"))
                     if name != "csv_files.py")]


def test_the_example_and_the_command_type_check_strictly_against_the_stub(tmp_path):
    files = [str(ROOT / "examples" / "prepare_diabetes.py")]
    files += [str(ROOT / "python" / "quorvane" / name) for name in COMMAND_MODULES]
    # Other modules of the package are followed for their types only.
    result = run_mypy_tool(["mypy", "--strict", "--follow-imports=silent", "--no-error-summary", *files], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_wrong_argument_type_is_reported_by_mypy(tmp_path):
    source = tmp_path / "use.py"
    source.write_text(
        "import numpy\nimport _quorvane\n"
        "report = _quorvane.model_performance_regression(numpy.zeros(2), numpy.ones(2))\n"
        "reveal_type(report)\n"
        "_quorvane.data_bias_partial_check(report, report, ['LpNorm'], '0.1')\n")
    result = run_mypy_tool(["mypy", "--no-error-summary", str(source)], tmp_path)
    assert 'Revealed type is "builtins.dict[builtins.str, builtins.float]"' in result.stdout \
        or 'Revealed type is "dict[str, float]"' in result.stdout, result.stdout
    assert 'Argument 4 to "data_bias_partial_check" has incompatible type "str"; expected "float"' \
        in result.stdout, result.stdout


@pytest.mark.skipif(not _quorvane.__file__.startswith(sysconfig.get_paths()["platlib"]),
                    reason="the module under test was not pip-installed")
def test_pip_installs_the_stub_beside_the_module_and_as_a_stub_package():
    platlib = pathlib.Path(sysconfig.get_paths()["platlib"])
    assert (platlib / "_quorvane.pyi").read_text() == STUB.read_text()
    assert (platlib / "_quorvane-stubs" / "__init__.pyi").read_text() == STUB.read_text()


def test_stubtest_finds_the_statistics_module_consistent_with_its_stub(tmp_path):
    result = run_mypy_tool(["mypy.stubtest", "quorvane._native", "quorvane.statistics"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_statistics_api_type_checks_strictly(tmp_path):
    source = tmp_path / "chunks.py"
    source.write_text(
        "import numpy\nimport quorvane\n"
        "y = numpy.ones(4)\n"
        "total = quorvane.RegressionStatistics.gather(y[:2], y[:2]).merge(quorvane.RegressionStatistics.gather(y[2:], y[2:]))\n"
        "spread = total.gather_spread(y[:2]).merge(total.gather_spread(y[2:]))\n"
        "metrics: dict[str, float] = total.finalise(spread)\n"
        "rows: int = total.rows\n")
    result = run_mypy_tool(["mypy", "--strict", "--no-error-summary", str(source)], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
