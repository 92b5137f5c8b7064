import os
import subprocess
import sys
import tempfile
import textwrap

import pytest

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))


def run_python(code, *, with_host=True, env_extra=None):
    """Runs `code` in a fresh interpreter; returns its stdout. The host framework stand-in is on
    the path only when `with_host` is true."""
    env = dict(os.environ)
    paths = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p and os.path.abspath(p) != TESTS_DIR]
    if with_host:
        paths.insert(0, TESTS_DIR)
    env["PYTHONPATH"] = os.pathsep.join(paths)
    if env_extra:
        env.update(env_extra)
    # Run from a neutral directory so the checkout itself is never importable.
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, cwd=tempfile.gettempdir())
    if proc.returncode != 0:
        raise AssertionError(f"subprocess failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc.stdout


@pytest.fixture
def python():
    return run_python
