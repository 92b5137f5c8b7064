"""Stand-in for the host framework's ``teluna.core``: ``get_logger`` returns a standard logger
configured at the given level and records every call, so tests can check how it was called."""
import logging

calls = []


def get_logger(name, level):
    calls.append((name, level))
    logger = logging.getLogger(name)
    logger.setLevel(level)
    return logger
