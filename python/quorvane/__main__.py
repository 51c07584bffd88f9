"""`python -m quorvane`: the quorvane command."""

import sys

from .command.cli import main

sys.exit(main())
