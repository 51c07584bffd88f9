"""What help() shows: every public function and class of the package's public modules, the public
methods and properties of those classes, and every function of ``quorvane._native`` say what they
do and name their parameters; ``_quorvane``'s functions keep their signature line alone, and the
same-named function of ``quorvane`` carries the text. The modules are walked, so a new public name
without a docstring fails here."""
import importlib
import importlib.util
import inspect
import platform
import pydoc
import re

import pytest

import _quorvane
import quorvane
from quorvane import _native

PUBLIC_MODULES = ["quorvane", "quorvane.statistics", "quorvane.noise", "quorvane.chunked", "quorvane.dask",
                  "quorvane.history", "quorvane.tables"]


def public_names(module):
    if hasattr(module, "__all__"):
        return list(module.__all__)
    return [name for name, value in vars(module).items()
            if not name.startswith("_") and getattr(value, "__module__", None) == module.__name__]


def members(cls):
    """The public methods and properties of a class, its own and those it inherits from the
    package's classes (not those of object, tuple, Exception...)."""
    owners = [owner for owner in cls.__mro__ if owner.__module__.split(".")[0] == "quorvane"]
    for name in sorted({name for owner in owners for name in vars(owner) if not name.startswith("_")}):
        value = inspect.getattr_static(cls, name)
        if isinstance(value, (classmethod, staticmethod)):
            value = value.__func__
        if inspect.isfunction(value) or isinstance(value, property):
            yield f"{cls.__name__}.{name}", value


def documented():
    """(name, object) of every public function and class of the public modules, and of their
    classes' public methods and properties; each object once."""
    seen = set()
    for module_name in PUBLIC_MODULES:
        if module_name == "quorvane.dask" and importlib.util.find_spec("dask") is None:
            continue  # not installed on this leg (PyPy)
        module = importlib.import_module(module_name)
        for name in public_names(module):
            value = getattr(module, name)
            if not (inspect.isfunction(value) or inspect.isclass(value)) or id(value) in seen:
                continue
            seen.add(id(value))
            yield f"{value.__module__}.{name}", value
            if inspect.isclass(value):
                for member_name, member in members(value):
                    if id(member) not in seen:
                        seen.add(id(member))
                        yield f"{value.__module__}.{member_name}", member


def parameters_of(value):
    if isinstance(value, property):
        return []
    if inspect.isclass(value):
        return []  # a class's docstring says what it is; its fields are named in help()'s signature
    return [name for name in inspect.signature(value).parameters if name not in ("self", "cls")]


def text(doc, name):
    """The docstring without a leading signature line (a dataclass's own docstring is only that)."""
    lines = inspect.cleandoc(doc or "").splitlines()
    if lines and re.fullmatch(rf"{re.escape(name)}\(.*\)", lines[0]):
        lines = lines[1:]
    return "\n".join(lines).strip()


def assert_documents(value, name, parameters):
    body = text(value.__doc__, name)
    assert len(body.split()) >= 3, f"{name} has no docstring beyond its signature: {value.__doc__!r}"
    missing = [parameter for parameter in parameters if not re.search(rf"\b{re.escape(parameter)}\b", body)]
    assert not missing, f"the docstring of {name} does not name {missing}"
    assert body.splitlines()[0] in pydoc.plain(pydoc.render_doc(value)), "help() does not show it"


def signature_names(function):
    """The parameters of a native function by its text signature, checked against
    ``inspect.signature`` where the interpreter reads it (CPython)."""
    assert function.__text_signature__ and function.__text_signature__.startswith("(")
    names = [part.split("=")[0].strip() for part in function.__text_signature__[1:-1].split(",") if part.strip()]
    names = [name for name in names if name != "$module"]
    if platform.python_implementation() == "CPython":
        assert list(inspect.signature(function).parameters) == names
    return names


CASES = [(name, value, False) for name, value in documented()]
CASES += [(f"quorvane._native.{name}", getattr(_native, name), True) for name in _native.__all__]


@pytest.mark.parametrize("name, value, native", CASES, ids=[case[0] for case in CASES])
def test_help_says_what_it_does_and_names_its_parameters(name, value, native):
    # A native function's signature line stays the interpreter's: the text comes after it.
    parameters = signature_names(value) if native else parameters_of(value)
    if native:
        assert "\n--\n" not in value.__doc__
    own_name = value.fget.__name__ if isinstance(value, property) else value.__name__
    assert_documents(value, own_name, parameters)


@pytest.mark.parametrize("name", _quorvane.__all__)
def test_quorvane_functions_keep_their_signature_line_and_the_package_documents_them(name):
    function = getattr(_quorvane, name)
    signature_names(function)
    assert not function.__doc__
    partner = getattr(quorvane, name, None)
    if partner is not None:  # the five analyses; the drift checks are reached through quorvane.noise
        assert_documents(partner, name, parameters_of(partner))
