"""The analyses: the table of the five kinds, the one-call analyses over any column, their
statistics (gather, merge, finalise, standard errors), the columns users hold and their missing
values, and the analyses of every group of a feature."""
