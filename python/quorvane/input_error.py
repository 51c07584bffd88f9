"""The one error of the quorvane command that is the user's to fix: its message names the file,
and the key, column or line at fault; the command prints it and exits with status 2."""


class InputError(Exception):
    """A usage or input error: the monitor file, a data file, a report file or an analysis refused."""
