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


def pe_exported_names(path):
    """Names in the export table of a PE32+ (64-bit Windows) DLL or .pyd."""
    import struct
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"MZ", "PE image expected"
    pe, = struct.unpack_from("<I", data, 0x3C)
    assert data[pe:pe + 4] == b"PE\0\0"
    nsections, = struct.unpack_from("<H", data, pe + 6)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    assert struct.unpack_from("<H", data, opt)[0] == 0x20B, "PE32+ expected"
    export_rva, export_size = struct.unpack_from("<II", data, opt + 112)  # data directory 0
    sections = [struct.unpack_from("<8sIIII", data, opt + opt_size + 40 * i) for i in range(nsections)]

    def offset(rva):
        for _, vsize, vaddr, rawsize, rawptr in sections:
            if vaddr <= rva < vaddr + max(vsize, rawsize):
                return rva - vaddr + rawptr
        raise AssertionError(f"RVA {rva:#x} is in no section")

    if export_size == 0:
        return []
    exp = offset(export_rva)
    nnames, = struct.unpack_from("<I", data, exp + 24)
    names_rva, = struct.unpack_from("<I", data, exp + 32)
    names = []
    for k in range(nnames):
        name = offset(struct.unpack_from("<I", data, offset(names_rva) + 4 * k)[0])
        names.append(data[name:data.index(b"\0", name)].decode())
    return names


def _export_reader(path):
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic == b"\x7fELF":
        return defined_dynamic_symbols
    if magic[:2] == b"MZ":
        return pe_exported_names
    pytest.skip(f"the export check reads ELF and PE files; {path} starts with {magic!r}")


def test_only_export_is_pyinit():
    origin = importlib.util.find_spec("vorka").origin
    reader = _export_reader(origin)
    assert reader(origin) == ["PyInit_vorka"]
    # The reader does see symbols when they are there: another extension module of the same
    # format exports its own.
    import binascii
    import math
    import select
    others = [m for m in (binascii, math, select)
              if getattr(m, "__file__", "").endswith(importlib.machinery.EXTENSION_SUFFIXES[-1])]
    for other in others:
        assert _export_reader(other.__file__) is reader
        assert f"PyInit_{other.__name__}" in reader(other.__file__)


def test_version_is_the_distributions():
    import vorka
    assert vorka.__version__ == importlib.metadata.version("vorka")


def test_dependency_declared():
    requires = importlib.metadata.requires("vorka") or []
    assert any(r.lower().startswith("pycryptodomex") for r in requires)
