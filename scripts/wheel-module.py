"""Checks that a wheel holds the library's one module file and nothing else, and extracts it.

    python scripts/wheel-module.py WHEEL DEST FILENAME
"""
import sys
import zipfile

wheel, dest, name = sys.argv[1:4]
with zipfile.ZipFile(wheel) as z:
    files = [n for n in z.namelist() if ".dist-info/" not in n]
    assert files == [name], f"the wheel should hold the module alone: {files}"
    z.extract(name, dest)
