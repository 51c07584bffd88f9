"""The optional libraries (pandas, Polars, pyarrow): importing one where a feature needs it, and
the message when it is missing, which on PyPy says what works there.

On PyPy the package runs on NumPy arrays, and the command on CSV, .npy and .npz files; pandas,
Polars and pyarrow (so Parquet too) have no wheels for PyPy, and pip would build pandas from source.
Every message that meets the difference is worded here, so that each says the same.
"""

from __future__ import annotations

import importlib
import platform
from typing import Any, Dict

ON_PYPY = platform.python_implementation() == "PyPy"

WORKS_ON_PYPY = "NumPy arrays, the quorvane command, and CSV, .npy and .npz files"
NO_PYPY_WHEELS = "pandas, Polars and pyarrow (so Parquet too) have no wheels for PyPy; pip would build pandas from source"

# The name pip installs each module under.
_DISTRIBUTIONS: Dict[str, str] = {"pandas": "pandas", "polars": "polars", "pyarrow": "pyarrow"}


def missing_message(module: str, needed_for: str, instead: str) -> str:
    """The message when ``module`` (pandas, polars, pyarrow) cannot be imported: ``needed_for`` is
    what needs it ("to_pandas()"), ``instead`` what serves without it ("use the result as the dict
    it is"). Under CPython it says what to install; under PyPy that there is no wheel, what works
    there, and that CPython has it."""
    distribution = _DISTRIBUTIONS.get(module.split(".")[0], module)
    if ON_PYPY:
        return (f"{needed_for} needs {distribution}, which is not available on PyPy ({NO_PYPY_WHEELS}). On PyPy "
                f"{instead}; {WORKS_ON_PYPY} work there. Under CPython, pip install {distribution} gives it.")
    return f"{needed_for} needs {distribution}, which is not installed: pip install {distribution}; or {instead}."


def import_optional(module: str, needed_for: str, instead: str) -> Any:
    """``module`` imported, or ``ImportError`` with ``missing_message`` when it cannot be (not
    installed, or blocked)."""
    try:
        return importlib.import_module(module)
    except ImportError:
        raise ImportError(missing_message(module, needed_for, instead)) from None
