"""The baseline folder: each analysis' report (``<analysis>.json``) and the statistics it is
finalised from (``<analysis>.statistics``), what the baseline measured (``baseline.json``: the
package version, the folder's format and, per analysis, its columns, labels, facets, options and
rows), and the baseline it replaced (``previous/``). Written as a whole in one step, so a run killed
while writing leaves the old baseline or the new one, never a mix.

A later run compares what it measures with the stored manifest: a baseline measured on other
columns, facets, labels or options is no baseline for it."""

from __future__ import annotations

import json
import pathlib
import shutil
from typing import Any, Dict, List, Mapping, Optional

from . import stored_files

MANIFEST = "baseline.json"
PREVIOUS = "previous"
FORMAT = 1  # of the folder: its files and the manifest's keys
# What must agree between a baseline and a run; rows may differ.
COMPARED = ("columns", "labels", "rules", "options", "groups")


def write_baseline(folder: pathlib.Path, files: Mapping[str, bytes], measured: Mapping[str, Mapping[str, Any]],
                   version: str) -> None:
    """Replaces the baseline folder with these files (name -> content) and the manifest; the
    folder's former content moves to ``previous/`` (one generation is kept). The caller holds
    ``stored_files.folder_lock(folder)``."""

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
        for name, content in files.items():
            (new / name).write_bytes(content)
        manifest = {"quorvane": version, "format": FORMAT,
                    "analyses": {kind: dict(facts) for kind, facts in measured.items()}}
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
    except (OSError, ValueError, RecursionError) as error:
        raise ValueError(f"{path}: not a readable baseline manifest: {error}") from None
    if not isinstance(manifest, dict) or not isinstance(manifest.get("analyses"), dict):
        raise ValueError(f"{path}: not a baseline manifest (no 'analyses' object)")
    if not all(isinstance(facts, dict) for facts in manifest["analyses"].values()):
        raise ValueError(f"{path}: not a baseline manifest (an analysis that is not an object)")
    return manifest


def differences(stored: Mapping[str, Mapping[str, Any]], current: Mapping[str, Mapping[str, Any]]) -> List[str]:
    """What the run would measure otherwise than the baseline did, one text per difference."""
    found = []
    for kind, facts in current.items():
        if kind not in stored:
            found.append(f"the baseline has no {kind} analysis")
            continue
        for key in COMPARED:
            was, now = stored[kind].get(key) or {}, facts.get(key) or {}
            if not isinstance(was, dict):
                was = {}
            for name in sorted(set(was) | set(now)):
                if was.get(name) != now.get(name):
                    found.append(f"{kind} {key[:-1] if key.endswith('s') else key} {name}: "
                                 f"baseline {was.get(name)!r}, this run {now.get(name)!r}")
    return found
