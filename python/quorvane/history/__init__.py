"""The SQLite history of a windowed monitor: one transaction per run, the read API, the listing
of `quorvane history` and the values its timeline draws."""

from .store import History, StoredCheck, StoredRun, StoredWindow, read_history

__all__ = ["History", "StoredCheck", "StoredRun", "StoredWindow", "read_history"]
