# quorvane.chunked: the public name of quorvane.engines.chunked, whose names and docstring it shows.

from .engines.chunked import *  # noqa: F401,F403
from .engines.chunked import __all__, __doc__  # noqa: F401
