"""The analyses: the table of the five kinds, their statistics (gather, merge, finalise, standard
errors), the columns users hold and their missing values, and the statistics of every group of a
feature."""
