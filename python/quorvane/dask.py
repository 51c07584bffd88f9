# quorvane.dask: the public name of quorvane.engines.dask, whose names and docstring it shows.

from .engines.dask import *  # noqa: F401,F403
from .engines.dask import __all__, __doc__  # noqa: F401
