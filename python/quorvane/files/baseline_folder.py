"""The baseline folder: each analysis' report (``<analysis>.json``), what the baseline measured
(``baseline.json``: the package version and, per analysis, its columns, labels, options and rows),
and the baseline it replaced (``previous/``). Written as a whole in one step, so a run killed while
writing leaves the old baseline or the new one.

A later run compares its own configuration with the stored one: a baseline measured on other
columns, facets, labels or thresholds is no baseline for it."""

from __future__ import annotations

import json
import pathlib
import shutil
from dataclasses import dataclass
from typing import Any, Dict, List, Mapping, Optional

from . import stored_files

MANIFEST = "baseline.json"
PREVIOUS = "previous"
# What must agree between a baseline and a run; rows may differ.
COMPARED = ("columns", "labels", "options")


@dataclass
class StoredBaseline:
    folder: pathlib.Path
    reports: Dict[str, Dict[str, float]]
    measured: Optional[Dict[str, Dict[str, Any]]]  # None: written before baselines recorded it
    version: Optional[str]


def write_baseline(folder: pathlib.Path, reports: Mapping[str, Mapping[str, float]],
                   measured: Mapping[str, Mapping[str, Any]], version: str) -> None:
    """Replaces the baseline folder with these reports; the folder's former content moves to
    ``previous/`` (one generation is kept). The caller holds ``stored_files.folder_lock(folder)``."""

    def fill(new: pathlib.Path) -> None:
        if folder.is_dir():
            kept = [path for path in folder.iterdir() if path.name != PREVIOUS]
            if kept:
                (new / PREVIOUS).mkdir()
                for path in kept:
                    if path.is_dir():
                        shutil.copytree(path, new / PREVIOUS / path.name)
                    else:
                        shutil.copy2(path, new / PREVIOUS / path.name)
        for kind, report in reports.items():
            (new / f"{kind}.json").write_text(json.dumps(dict(report), indent=2) + "\n", encoding="utf-8")
        manifest = {"quorvane": version, "analyses": {kind: dict(facts) for kind, facts in measured.items()}}
        (new / MANIFEST).write_text(json.dumps(manifest, indent=2) + "\n", encoding="utf-8")

    stored_files.replace_folder(folder, fill)


def read_manifest(folder: pathlib.Path) -> Optional[Dict[str, Any]]:
    """The stored manifest, or None for a baseline written before manifests; ValueError when it is
    not one."""
    path = folder / MANIFEST
    if not path.exists():
        return None
    try:
        manifest = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise ValueError(f"{path}: not a readable baseline manifest: {error}") from None
    if not isinstance(manifest, dict) or not isinstance(manifest.get("analyses"), dict):
        raise ValueError(f"{path}: not a baseline manifest (no 'analyses' object)")
    return manifest


def differences(stored: Mapping[str, Mapping[str, Any]], current: Mapping[str, Mapping[str, Any]]) -> List[str]:
    """What the run would measure otherwise than the baseline did, one text per difference."""
    found = []
    for kind, facts in current.items():
        if kind not in stored:
            found.append(f"the baseline has no {kind} analysis")
            continue
        for key in COMPARED:
            was, now = stored[kind].get(key, {}), facts.get(key, {})
            for name in sorted(set(was) | set(now)):
                if was.get(name) != now.get(name):
                    found.append(f"{kind} {key[:-1] if key.endswith('s') else key} {name}: "
                                 f"baseline {was.get(name)!r}, this run {now.get(name)!r}")
    return found
