"""Monitor files and what a run of one reads: the strict schema of a monitor file (TOML), the
columns of a data file (CSV, NumPy .npy/.npz, Parquet where pyarrow is installed), the five
analyses over those columns, and a summary of the data they saw (rows, facet sizes, label rates).

Every problem with the monitor file or the data raises `InputError` with a message that names the
file, and the key, column or line at fault."""

from __future__ import annotations

import array
import csv
import importlib
import json
import math
import pathlib
import re
import sys
from dataclasses import dataclass, field
from typing import IO, Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

import _quorvane

from .drift_rules import KINDS, Report, ordered

if sys.version_info >= (3, 11):
    import tomllib
else:
    import tomli as tomllib

Label = Union[int, float, str]
Array = npt.NDArray[Any]


class InputError(Exception):
    """A usage or input error: the monitor file, a data file, a report file or an analysis refused."""


# ------------------------------------------------------------------------------- progress

class Progress:
    """One status line on standard error, rewritten in place; silent unless stderr is a terminal."""

    def __init__(self, stream: Optional[IO[str]] = None) -> None:
        self.stream = stream if stream is not None else sys.stderr
        self.enabled = self.stream.isatty()
        self.shown = False

    def show(self, text: str) -> None:
        if self.enabled:
            self.stream.write("\r\033[K" + text)
            self.stream.flush()
            self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.shown = False


# ------------------------------------------------------------------------------- monitor file

# The columns each analysis reads, in the order its native function takes them.
ANALYSIS_COLUMNS: Dict[str, Tuple[str, ...]] = {
    "data-bias": ("feature", "ground_truth"),
    "model-bias": ("feature", "ground_truth", "prediction"),
    "regression": ("prediction", "ground_truth"),
    "classification": ("prediction", "ground_truth"),
    "logistic": ("probability", "ground_truth"),
}
# Labels or thresholds each analysis needs (required), and optional numbers it takes.
ANALYSIS_LABELS: Dict[str, Tuple[str, ...]] = {
    "data-bias": ("facet", "ground_truth_label"),
    "model-bias": ("facet", "ground_truth_label", "prediction_label"),
    "regression": (), "classification": (), "logistic": (),
}
ANALYSIS_OPTIONS: Dict[str, Tuple[str, ...]] = {
    "data-bias": (), "model-bias": (), "regression": (), "classification": (),
    "logistic": ("decision_threshold",),
}
COLUMN_ROLES = ("feature", "ground_truth", "prediction", "probability")
# The column each label applies to.
LABEL_COLUMN = {"facet": "feature", "ground_truth_label": "ground_truth", "prediction_label": "prediction"}

CHECK_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*\Z")


@dataclass
class Analysis:
    kind: str
    columns: Dict[str, str]  # role -> column name, in the native function's order
    labels: Dict[str, Label] = field(default_factory=dict)
    options: Dict[str, float] = field(default_factory=dict)


@dataclass
class Check:
    name: str
    kind: str
    metrics: Optional[List[str]] = None  # None: every metric (the full check)
    threshold: Optional[float] = None  # None: the check's own default


@dataclass
class Monitor:
    path: pathlib.Path
    name: str
    data: pathlib.Path
    delimiter: str
    baseline: pathlib.Path
    output: Optional[pathlib.Path]
    analyses: Dict[str, Analysis]
    checks: List[Check]


class _Table:
    """A TOML table being read: knows its key path for messages, and refuses unknown keys."""

    def __init__(self, source: pathlib.Path, prefix: str, values: Mapping[str, Any]) -> None:
        self.source, self.prefix, self.values = source, prefix, values

    def where(self, key: str) -> str:
        return f"{self.source}: {self.prefix}{key}"

    def only(self, allowed: Sequence[str]) -> None:
        for key in self.values:
            if key not in allowed:
                choice = ", ".join(allowed) if allowed else "none"
                raise InputError(f"{self.where(key)}: unknown key (allowed here: {choice})")

    def get(self, key: str, kind: str, required: bool = False) -> Any:
        if key not in self.values:
            if required:
                raise InputError(f"{self.where(key)}: missing (required)")
            return None
        value = self.values[key]
        valid = {
            "text": isinstance(value, str) and value != "",
            "number": isinstance(value, (int, float)) and not isinstance(value, bool),
            "label": isinstance(value, (int, float, str)) and not isinstance(value, bool),
            "table": isinstance(value, dict),
            "names": isinstance(value, list) and all(isinstance(item, str) for item in value),
        }[kind]
        if not valid:
            wanted = {"text": "a non-empty string", "number": "a number", "label": "a number or a string",
                      "table": "a table", "names": "a list of strings"}[kind]
            raise InputError(f"{self.where(key)}: must be {wanted}, not {value!r}")
        return value

    def table(self, key: str, required: bool = False) -> Optional["_Table"]:
        value = self.get(key, "table", required)
        return None if value is None else _Table(self.source, f"{self.prefix}{key}.", value)


def load_monitor(path: pathlib.Path) -> Monitor:
    """Reads and validates a monitor file. Relative paths in it are relative to its folder."""
    try:
        with open(path, "rb") as stream:
            document = tomllib.load(stream)
    except OSError as error:
        raise InputError(f"{path}: cannot read the monitor file: {error.strerror}") from None
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as error:
        raise InputError(f"{path}: not a valid TOML file: {error}") from None
    here = path.parent
    top = _Table(path, "", document)
    top.only(["name", "baseline", "output", "data", "columns", "analyses", "checks"])

    data = top.table("data", required=True)
    assert data is not None
    data.only(["path", "delimiter"])
    delimiter = data.get("delimiter", "text") or ","
    if len(delimiter) != 1:
        raise InputError(f"{data.where('delimiter')}: must be one character, not {delimiter!r}")

    shared = top.table("columns") or _Table(path, "columns.", {})
    shared.only(list(COLUMN_ROLES))
    shared_columns = {role: shared.get(role, "text") for role in COLUMN_ROLES}

    analyses_table = top.table("analyses", required=True)
    assert analyses_table is not None
    analyses_table.only(list(KINDS))
    if not analyses_table.values:
        raise InputError(f"{path}: analyses: names no analysis (choose from {', '.join(KINDS)})")
    analyses: Dict[str, Analysis] = {}
    for kind in KINDS:
        table = analyses_table.table(kind)
        if table is None:
            continue
        roles = ANALYSIS_COLUMNS[kind]
        table.only(list(roles) + list(ANALYSIS_LABELS[kind]) + list(ANALYSIS_OPTIONS[kind]))
        columns = {}
        for role in roles:
            column = table.get(role, "text") or shared_columns[role]
            if column is None:
                raise InputError(f"{table.where(role)}: no {role} column: name it here or in [columns]")
            columns[role] = column
        labels = {key: table.get(key, "label", required=True) for key in ANALYSIS_LABELS[kind]}
        options = {key: float(table.get(key, "number")) for key in ANALYSIS_OPTIONS[kind] if key in table.values}
        analyses[kind] = Analysis(kind, columns, labels, options)

    checks = _load_checks(path, top, analyses)
    output = top.get("output", "text")
    return Monitor(
        path=path,
        name=top.get("name", "text") or path.stem,
        data=here / data.get("path", "text", required=True),
        delimiter=delimiter,
        baseline=here / top.get("baseline", "text", required=True),
        output=None if output is None else here / output,
        analyses=analyses,
        checks=checks,
    )


def _load_checks(path: pathlib.Path, top: _Table, analyses: Mapping[str, Analysis]) -> List[Check]:
    if "checks" not in top.values:
        return [Check(kind, kind) for kind in analyses]
    entries = top.values["checks"]
    if not isinstance(entries, list) or not all(isinstance(entry, dict) for entry in entries):
        raise InputError(f"{top.where('checks')}: must be an array of tables ([[checks]])")
    checks: List[Check] = []
    for number, entry in enumerate(entries, 1):
        table = _Table(path, f"checks[{number}].", entry)
        table.only(["analysis", "name", "metrics", "threshold"])
        kind = table.get("analysis", "text", required=True)
        if kind not in analyses:
            known = ", ".join(analyses)
            raise InputError(f"{table.where('analysis')}: {kind!r} is not an analysis of this monitor ({known})")
        name = table.get("name", "text") or kind
        if not CHECK_NAME.match(name):
            raise InputError(f"{table.where('name')}: {name!r} must be letters, digits, '.', '_' or '-' "
                             "(it names the verdict file)")
        if any(check.name == name for check in checks):
            raise InputError(f"{table.where('name')}: a second check named {name!r}: give each check "
                             "of the same analysis its own name")
        metrics = table.get("metrics", "names")
        if metrics == []:
            raise InputError(f"{table.where('metrics')}: names no metric (leave the key out to check every metric)")
        threshold = table.get("threshold", "number")
        checks.append(Check(name, kind, metrics,
                            None if threshold is None else float(threshold)))
    return checks


# ------------------------------------------------------------------------------- data files

def text_columns(analyses: Mapping[str, Analysis]) -> Dict[str, bool]:
    """Every column the analyses read, and whether it is read as text (its label is a string)."""
    wanted: Dict[str, bool] = {}
    for analysis in analyses.values():
        for role, column in analysis.columns.items():
            label = next((value for key, value in analysis.labels.items() if LABEL_COLUMN[key] == role), None)
            wanted[column] = wanted.get(column, False) or isinstance(label, str)
    return wanted


PROGRESS_EVERY = 100_000  # rows between two updates of the progress line


def load_columns(path: pathlib.Path, wanted: Mapping[str, bool], delimiter: str = ",",
                 progress: Optional[Progress] = None) -> Dict[str, Array]:
    """The named columns of a data file as 1-D arrays. `wanted` maps each column to whether it is
    text; CSV columns that are not text must hold a number in every cell (float64)."""
    progress = progress or Progress()
    suffix = path.suffix.lower()
    try:
        if suffix == ".npz":
            return _load_npz(path, wanted)
        if suffix == ".npy":
            return _load_npy(path, wanted)
        if suffix == ".parquet":
            return _load_parquet(path, wanted)
        return _load_csv(path, wanted, delimiter, progress)
    except OSError as error:
        raise InputError(f"{path}: cannot read the data file: {error.strerror or error}") from None
    finally:
        progress.clear()


def _missing(path: pathlib.Path, column: str, available: Sequence[str]) -> InputError:
    shown = ", ".join(repr(name) for name in available[:20]) + (", ..." if len(available) > 20 else "")
    return InputError(f"{path}: no column {column!r} (the file has {shown or 'no columns'})")


def _one_dimensional(path: pathlib.Path, column: str, values: Array) -> Array:
    if values.ndim != 1:
        raise InputError(f"{path}: column {column!r} has shape {values.shape}; columns must be one-dimensional")
    return values


def _load_npz(path: pathlib.Path, wanted: Mapping[str, bool]) -> Dict[str, Array]:
    try:
        archive = np.load(path, allow_pickle=False)
    except ValueError as error:
        raise InputError(f"{path}: not a NumPy .npz file: {error}") from None
    with archive:
        if not hasattr(archive, "files"):
            raise InputError(f"{path}: not a NumPy .npz archive")
        result = {}
        for column in wanted:
            if column not in archive.files:
                raise _missing(path, column, archive.files)
            try:
                result[column] = _one_dimensional(path, column, archive[column])
            except ValueError as error:
                raise InputError(f"{path}: column {column!r} cannot be read: {error}") from None
        return result


def _load_npy(path: pathlib.Path, wanted: Mapping[str, bool]) -> Dict[str, Array]:
    try:
        table = np.load(path, allow_pickle=False)
    except ValueError as error:
        raise InputError(f"{path}: not a NumPy .npy file without objects: {error}") from None
    names = table.dtype.names if isinstance(table, np.ndarray) else None
    if names is None:
        raise InputError(f"{path}: holds no named columns: a .npy data file is a structured array "
                         "(one field per column); or use .npz with one array per column")
    result = {}
    for column in wanted:
        if column not in names:
            raise _missing(path, column, names)
        result[column] = _one_dimensional(path, column, table[column])
    return result


def _load_parquet(path: pathlib.Path, wanted: Mapping[str, bool]) -> Dict[str, Array]:
    try:
        parquet = importlib.import_module("pyarrow.parquet")
    except ImportError:
        raise InputError(f"{path}: reading Parquet needs pyarrow, which is not installed "
                         "(pip install pyarrow; or use CSV, .npy or .npz)") from None
    try:
        available = parquet.read_schema(path).names
        for column in wanted:
            if column not in available:
                raise _missing(path, column, available)
        table = parquet.read_table(path, columns=list(wanted))
    except InputError:
        raise
    except Exception as error:  # pyarrow's own errors: a damaged or foreign file
        raise InputError(f"{path}: not a readable Parquet file: {error}") from None
    result = {}
    for column, is_text in wanted.items():
        values = table.column(column).to_numpy(zero_copy_only=False)
        if values.dtype == object and is_text:
            values = np.array([str(item) for item in values])
        result[column] = values
    return result


def _load_csv(path: pathlib.Path, wanted: Mapping[str, bool], delimiter: str,
              progress: Progress) -> Dict[str, Array]:
    with open(path, newline="", encoding="utf-8") as stream:
        reader = csv.reader(stream, delimiter=delimiter)
        try:
            header = [name.strip() for name in next(reader)]
        except StopIteration:
            raise InputError(f"{path}: empty file (the first line must name the columns)") from None
        except (csv.Error, UnicodeDecodeError) as error:
            raise InputError(f"{path}: line 1: {error}") from None
        positions = []
        for column in wanted:
            if column not in header:
                raise _missing(path, column, header)
            if header.count(column) > 1:
                raise InputError(f"{path}: column {column!r} appears {header.count(column)} times in the header")
            positions.append((column, header.index(column), wanted[column]))
        # Numbers go straight into 64-bit float buffers: a third of the memory of a list of floats.
        numbers = {column: array.array("d") for column, _, is_text in positions if not is_text}
        texts: Dict[str, List[str]] = {column: [] for column, _, is_text in positions if is_text}
        rows = 0
        try:
            for row in reader:
                if not row:
                    continue  # a blank line
                if len(row) != len(header):
                    raise InputError(f"{path}: line {reader.line_num}: {len(row)} fields, "
                                     f"the header has {len(header)}")
                for column, position, is_text in positions:
                    cell = row[position]
                    if is_text:
                        texts[column].append(cell)
                        continue
                    try:
                        numbers[column].append(float(cell))
                    except ValueError:
                        raise InputError(f"{path}: line {reader.line_num}, column {column!r}: {cell!r} "
                                         "is not a number") from None
                rows += 1
                if rows % PROGRESS_EVERY == 0:
                    progress.show(f"reading {path.name}: {rows:,} rows")
        except (csv.Error, UnicodeDecodeError) as error:
            raise InputError(f"{path}: line {reader.line_num}: {error}") from None
    if rows == 0:
        raise InputError(f"{path}: no data rows below the header")
    return {column: np.array(texts[column], dtype=str) if is_text else np.frombuffer(numbers[column], dtype=np.float64)
            for column, _, is_text in positions}


# ------------------------------------------------------------------------------- analyses

def analyse(analysis: Analysis, data: Mapping[str, Array]) -> Report:
    """The analysis' report, exactly as its native function returns it (keys in table order)."""
    arrays = [data[analysis.columns[role]] for role in ANALYSIS_COLUMNS[analysis.kind]]
    labels = [analysis.labels[key] for key in ANALYSIS_LABELS[analysis.kind]]
    try:
        if analysis.kind == "data-bias":
            report = _quorvane.data_bias_analyzer(arrays[0], arrays[1], labels[0], labels[1])
        elif analysis.kind == "model-bias":
            report = _quorvane.model_bias_analyzer(arrays[0], arrays[1], arrays[2], *labels)
        elif analysis.kind == "regression":
            report = _quorvane.model_performance_regression(arrays[0], arrays[1])
        elif analysis.kind == "classification":
            report = _quorvane.model_performance_classification(arrays[0], arrays[1])
        else:
            report = _quorvane.model_performance_logisitic_regression(arrays[0], arrays[1], **analysis.options)
    except (TypeError, ValueError) as error:
        described = ", ".join(f"{role.replace('_', ' ')} {column!r}" for role, column in analysis.columns.items())
        raise InputError(f"analysis {analysis.kind} ({described}): {error}") from None
    return ordered(analysis.kind, report)


def outcomes(values: Array, label: Label) -> Array:
    """The 0/1 outcome of each row by the module's labelling rule: a text column is compared with a
    text label; a numeric column with exactly two distinct values (truncated to 32-bit integers) is
    compared for equality with the label, any other numeric column is compared with >=."""
    if isinstance(label, str):
        return np.asarray(values.astype(str) == label)
    if values.dtype.kind == "f":
        with np.errstate(invalid="ignore"):
            truncated = np.clip(np.nan_to_num(np.trunc(values.astype(np.float64)), nan=0.0), -2.0**31, 2.0**31 - 1)
        distinct = len(np.unique(truncated))
        number: Union[int, float] = float(label)
    else:
        distinct = len(np.unique(values.astype(np.int64) & 0xFFFFFFFF))
        number = label if isinstance(label, int) else _truncated(label)
    with np.errstate(invalid="ignore"):
        return np.asarray(values == number) if distinct == 2 else np.asarray(values >= number)


def _truncated(value: float) -> int:
    """A float label of an integer column: truncated toward zero, NaN as 0, clamped to 32 bits."""
    return 0 if math.isnan(value) else int(min(max(value, -2.0**31), 2.0**31 - 1))


def _rate(flags: Array) -> float:
    return float(np.mean(flags)) if len(flags) else math.nan


def summarise(analysis: Analysis, data: Mapping[str, Array]) -> Dict[str, Any]:
    """Rows, facet sizes and label rates of the data an analysis saw."""
    arrays = {role: data[column] for role, column in analysis.columns.items()}
    rows = min(len(values) for values in arrays.values())
    arrays = {role: values[:rows] for role, values in arrays.items()}
    summary: Dict[str, Any] = {"columns": dict(analysis.columns), "rows": rows}
    if analysis.kind in ("data-bias", "model-bias"):
        facet_a = outcomes(arrays["feature"], analysis.labels["facet"])
        truth = outcomes(arrays["ground_truth"], analysis.labels["ground_truth_label"])
        summary["facet_a_rows"] = int(np.count_nonzero(facet_a))
        summary["facet_d_rows"] = rows - summary["facet_a_rows"]
        summary["ground_truth_positive_rate"] = {
            "all": _rate(truth), "facet_a": _rate(truth[facet_a]), "facet_d": _rate(truth[~facet_a])}
        if analysis.kind == "model-bias":
            predicted = outcomes(arrays["prediction"], analysis.labels["prediction_label"])
            summary["prediction_positive_rate"] = {
                "all": _rate(predicted), "facet_a": _rate(predicted[facet_a]), "facet_d": _rate(predicted[~facet_a])}
    elif analysis.kind == "classification":
        summary["ground_truth_positive_rate"] = _rate(arrays["ground_truth"] == 1)
        summary["prediction_positive_rate"] = _rate(arrays["prediction"] == 1)
    elif analysis.kind == "logistic":
        cut = analysis.options.get("decision_threshold", 0.5)
        summary["ground_truth_positive_rate"] = _rate(arrays["ground_truth"] == 1)
        with np.errstate(invalid="ignore"):
            summary["prediction_positive_rate"] = _rate(arrays["probability"].astype(np.float64) >= cut)
    return summary


# ------------------------------------------------------------------------------- report files

def load_report(path: pathlib.Path) -> Report:
    """A report file: a JSON object of metric name to number."""
    try:
        with open(path, encoding="utf-8") as stream:
            document = json.load(stream)
    except OSError as error:
        raise InputError(f"{path}: cannot read the report: {error.strerror}") from None
    except (ValueError, UnicodeDecodeError) as error:
        raise InputError(f"{path}: not a JSON file: {error}") from None
    if not isinstance(document, dict):
        raise InputError(f"{path}: must hold a JSON object of metric name to number")
    report = {}
    for key, value in document.items():
        try:
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError
            report[key] = float(value)
        except (TypeError, OverflowError):
            raise InputError(f"{path}: key {key!r}: {value!r} is not a number (a 64-bit float)") from None
    return report


def write_text(path: pathlib.Path, text: str) -> None:
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    except OSError as error:
        raise InputError(f"{path}: cannot write: {error.strerror or error}") from None


def write_json(path: pathlib.Path, value: Any) -> None:
    write_text(path, json.dumps(value, indent=2) + "\n")
