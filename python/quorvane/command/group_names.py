"""The names of a feature's groups: as people read them, in strict JSON, and as the file names
of their verdicts."""

from __future__ import annotations

import hashlib
import json
import math
import re
from typing import Any, Dict, Hashable, Sequence

_UNSAFE = re.compile(r"[^A-Za-z0-9._-]+")
_NAME_LENGTH = 80  # of a verdict file name's readable part


def group_text(group: Hashable) -> str:
    """A group as people read it: its value, the values of an intersection joined by ' × '."""
    if isinstance(group, tuple):
        return " × ".join(group_text(value) for value in group)
    return group if isinstance(group, str) else repr(group)


def group_json(group: Hashable) -> Any:
    """A group in strict JSON: a number or text, a list for an intersection, a float that is not
    finite as its text."""
    if isinstance(group, tuple):
        return [group_json(value) for value in group]
    if isinstance(group, float) and not math.isfinite(group):
        return repr(group)
    return group


def verdict_names(groups: Sequence[Hashable]) -> Dict[Hashable, str]:
    """A file name for each group's verdict: its text made of letters, digits, '.', '_' and '-'
    only (never a path outside the check's folder), with a digest of the value where it had to
    change or would repeat another group's name."""
    names: Dict[Hashable, str] = {}
    used = set()
    for group in groups:
        text = group_text(group)
        name = _UNSAFE.sub("_", text)[:_NAME_LENGTH].lstrip(".")
        if name != text or not name or name in used:
            digest = hashlib.sha256(json.dumps(group_json(group)).encode()).hexdigest()[:10]
            name = f"{name}-{digest}" if name else digest
        used.add(name)
        names[group] = name
    return names
