"""SM4 without secret-dependent branches or memory addresses, on every code path.

The S-box of all 256 bytes and single blocks are checked on each forced path through the Python
entry points that reach the single-word and single-block routines; the native constant-time check
(tests/native/sm4_ct_check.cpp) runs each path valgrind can execute with the key and data marked
undefined, so any branch or address that depends on them is reported."""
import os
import platform
import shutil
import subprocess

import pytest

from conftest import run_python

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "tests", "native")
# The paths the library builds for this architecture; the CPU decides which of them run.
PATHS = ["portable"] + {
    "x86_64": ["aesni", "aesni-avx2", "gfni-avx2", "gfni-avx512"],
    "amd64": ["aesni", "aesni-avx2", "gfni-avx2", "gfni-avx512"],
    "aarch64": ["armv8-sm4", "armv8-aes"],
    "arm64": ["armv8-sm4", "armv8-aes"],
}.get(platform.machine().lower(), [])


@pytest.mark.parametrize("impl", PATHS)
def test_words_and_blocks_on_each_path(python, cpu_paths, impl):
    if impl not in cpu_paths:
        pytest.skip(f"this CPU lacks {impl}")
    out = python("""
        import os
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        from vorka.core.gmssl import sm4
        from vorka.core.gmssl.sm4 import CryptSM4
        S = sm4.SM4_BOXES_TABLE
        rotl = lambda x, n: ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF
        sub = lambda a: int.from_bytes(bytes(S[b] for b in a.to_bytes(4, "big")), "big")
        for x in range(256):
            for a in (x * 0x01010101, x << 24 | (255 - x) << 16 | (x ^ 0x5A) << 8 | (x + 1) % 256):
                b = sub(a)
                assert CryptSM4._round_key(a) == b ^ rotl(b, 13) ^ rotl(b, 23), (x, a)
                want = 7 ^ b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24)
                assert CryptSM4._f(7, a, 0, 0, 0) == want, (x, a)
        for _ in range(200):
            key, block = os.urandom(16), os.urandom(16)
            c = CryptSM4(); c.set_key(key, 0)
            want = Cipher(algorithms.SM4(key), modes.ECB()).encryptor().update(block)
            assert bytes(c.one_round(c.sk, block)) == want
            d = CryptSM4(); d.set_key(key, 1)
            assert bytes(d.one_round(d.sk, want)) == block
        print("ok")
    """, env_extra={"VORKA_SM4_IMPL": impl})
    assert out.strip() == "ok"


@pytest.fixture(scope="module")
def native_dir(tmp_path_factory):
    if not (shutil.which("cmake") and any(shutil.which(c) for c in ("c++", "g++", "clang++"))):
        pytest.skip("needs cmake and a C++ compiler")
    out = str(tmp_path_factory.mktemp("sm4core"))
    gen = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(["cmake", "-S", NATIVE, "-B", out, "-DCMAKE_BUILD_TYPE=Release", *gen],
                   check=True, capture_output=True)
    proc = subprocess.run(["cmake", "--build", out, "--target", "sm4_ct_check", "sm_paths_check",
                           "-j", "4"], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return out


@pytest.fixture(scope="module")
def native_build(native_dir):
    return os.path.join(native_dir, "sm4_ct_check")


@pytest.fixture(scope="module")
def native_runs(native_build):
    """The native check on every path, without valgrind (exit status 2: the CPU lacks the path)."""
    return {impl: subprocess.run([native_build, impl], capture_output=True, text=True)
            for impl in PATHS}


@pytest.fixture(scope="module")
def cpu_paths(request):
    """The paths this CPU runs, as the native check finds them. Where it cannot be built (under
    Wine), as the library lists them when it refuses to force a path that does not exist."""
    try:
        runs = request.getfixturevalue("native_runs")
    except pytest.skip.Exception:
        out = run_python("""
            try:
                import vorka.core.gmssl.sm4
            except ImportError as e:
                print(str(e).rsplit("it can run: ", 1)[1])
        """, env_extra={"VORKA_SM4_IMPL": "no-such-path"})
        return [p for p in out.strip().split(", ") if p in PATHS]
    return [impl for impl, proc in runs.items() if proc.returncode != 2]


def test_native_check_on_every_path_this_cpu_has(native_dir, native_runs, cpu_paths):
    """Without valgrind: the S-box table, the known answer, and ECB/CBC against single blocks;
    then each path and the SM3 path against plain references (sm_paths_check)."""
    assert "portable" in cpu_paths
    for impl in cpu_paths:
        proc = native_runs[impl]
        assert proc.returncode == 0, f"{impl}:\n{proc.stdout}"
        assert proc.stdout.strip() == f"checked {impl}"
        proc = subprocess.run([os.path.join(native_dir, "sm_paths_check"), impl],
                              capture_output=True, text=True)
        assert proc.returncode == 0, f"{impl}:\n{proc.stdout}"
        lines = proc.stdout.splitlines()
        assert lines[0] == f"sm4: {impl}" and lines[-1] == "ok", proc.stdout


@pytest.mark.parametrize("impl", PATHS)
def test_constant_time_under_valgrind(native_build, impl):
    """valgrind's CPU model has AES-NI and AVX2 but no GFNI, VAES or AVX-512: there the portable
    and AES-NI paths run (aesni-avx2's serial routine is the AES-NI one from the same source, in
    VEX encoding); the others are reported as unavailable and skipped, as is any path valgrind's
    model of another CPU lacks."""
    if not shutil.which("valgrind"):
        pytest.skip("needs valgrind")
    proc = subprocess.run(["valgrind", "--tool=memcheck", "--error-exitcode=99", "-q", native_build, impl],
                          capture_output=True, text=True)
    if proc.returncode == 2 and proc.stdout.startswith("unavailable"):
        pytest.skip(proc.stdout.strip())
    assert proc.returncode == 0, f"{impl}:\n{proc.stdout}\n{proc.stderr[-4000:]}"
    assert proc.stdout.strip() == f"checked {impl}"
