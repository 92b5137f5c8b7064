"""What the installed distribution holds, and what the shared library exports."""
import importlib.machinery
import importlib.metadata
import importlib.util
import shutil
import subprocess

import pytest


def test_distribution_is_one_library():
    files = [f for f in importlib.metadata.files("vorka") if ".dist-info" not in str(f.parent)]
    assert len(files) == 1, files
    spec = importlib.util.find_spec("vorka")
    assert str(files[0]) in spec.origin and spec.origin.endswith(
        importlib.machinery.EXTENSION_SUFFIXES[0])


def test_only_export_is_pyinit():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not available")
    origin = importlib.util.find_spec("vorka").origin
    out = subprocess.run([nm, "-D", "--defined-only", origin], capture_output=True, text=True,
                         check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_vorka"]


def test_dependency_declared():
    requires = importlib.metadata.requires("vorka") or []
    assert any(r.lower().startswith("pycryptodomex") for r in requires)
