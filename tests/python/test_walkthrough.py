"""docs/walkthrough.md runs as written: its Python blocks, in order, in one namespace, in a fresh
folder (CPython with pandas and scikit-learn; PyPy has neither)."""
import os
import pathlib
import re

import pytest

pytest.importorskip("pandas")
pytest.importorskip("sklearn")

WALKTHROUGH = pathlib.Path(__file__).resolve().parents[2] / "docs" / "walkthrough.md"


def test_the_walkthrough_runs_as_written(tmp_path, monkeypatch, capsys):
    blocks = re.findall(r"```python\n(.*?)```", WALKTHROUGH.read_text(), flags=re.DOTALL)
    assert len(blocks) >= 6
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "walkthrough"}
    for block in blocks:
        exec(compile(block, str(WALKTHROUGH), "exec"), namespace)
    for written in ("history.sqlite", "timeline.html", "clinic.prom", os.path.join("latest", "summary.json")):
        assert (tmp_path / written).stat().st_size > 0
    assert "DisparateImpact" in capsys.readouterr().out
