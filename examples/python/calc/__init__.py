"""A small calculator package: each module has its own test module."""
