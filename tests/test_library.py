"""What the installed distribution holds, and what the shared library exports."""
import importlib.machinery
import importlib.metadata
import importlib.util

import pytest


def test_distribution_is_one_library():
    files = [f for f in importlib.metadata.files("vorka") if ".dist-info" not in str(f.parent)]
    assert len(files) == 1, files
    spec = importlib.util.find_spec("vorka")
    assert str(files[0]) in spec.origin and spec.origin.endswith(
        importlib.machinery.EXTENSION_SUFFIXES[0])


def defined_dynamic_symbols(path):
    """Names of the global and weak symbols an ELF64 little-endian library defines in its dynamic
    symbol table (what the dynamic linker lets others see)."""
    import struct
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "ELF64 little-endian expected"
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
    SHT_DYNSYM = 11
    names = []
    for sh in sections:
        if sh[1] != SHT_DYNSYM:
            continue
        _, _, _, _, off, size, link, _, _, entsize = sh
        strtab_off = sections[link][4]
        for k in range(size // entsize):
            st_name, st_info, _, st_shndx, _, _ = struct.unpack_from("<IBBHQQ", data, off + k * entsize)
            binding = st_info >> 4
            if st_shndx != 0 and binding in (1, 2) and st_name:  # defined, GLOBAL or WEAK
                end = data.index(b"\0", strtab_off + st_name)
                names.append(data[strtab_off + st_name:end].decode())
    return names


def test_only_export_is_pyinit():
    origin = importlib.util.find_spec("vorka").origin
    if not origin.endswith(".so"):
        pytest.skip("the symbol table check reads ELF libraries")
    assert defined_dynamic_symbols(origin) == ["PyInit_vorka"]
    # The reader does see symbols when they are there: another extension module exports its own.
    import binascii
    import math
    other = next((m for m in (binascii, math) if getattr(m, "__file__", "").endswith(".so")), None)
    if other is not None:
        assert f"PyInit_{other.__name__}" in defined_dynamic_symbols(other.__file__)


def test_dependency_declared():
    requires = importlib.metadata.requires("vorka") or []
    assert any(r.lower().startswith("pycryptodomex") for r in requires)
