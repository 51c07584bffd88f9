"""The `quorvane` command: its arguments, the monitor file, the windows of a run and the run."""
