"""Drift: every metric's rule as the native module holds it, and checks that tell a move beyond
noise from one within it."""
