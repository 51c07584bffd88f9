"""quorvane: fairness and performance metrics of machine-learning models, and drift checks.

The native module ``_quorvane`` holds the eleven one-call functions. This package adds what is
built on top of them.
"""

__version__ = "0.1.0"
