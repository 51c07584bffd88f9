"""The files the command reads and writes: data files, report and statistics files, files written
whole and folders replaced in one step."""
