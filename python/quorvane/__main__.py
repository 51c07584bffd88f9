"""`python -m quorvane`: the quorvane command."""

import sys

from .cli import main

sys.exit(main())
