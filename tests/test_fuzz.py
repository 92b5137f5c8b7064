"""A short fuzzing pass over every entry point of the nine modules (see fuzzing.py), in child
processes so that a crash fails the test with the recipe of the call that crashed, under the normal
and the debug allocator. The long run: scripts/fuzz.sh (or VORKA_FUZZ_EXAMPLES=N for this file)."""
import json
import os
import struct
import subprocess
import sys
import tempfile

import pytest

from conftest import TESTS_DIR

HARNESS = os.path.join(TESTS_DIR, "fuzzing.py")


def run_harness(*args, env_extra=None, python_flags=(), timeout=900):
    """Runs the harness in a child; returns its summary, or fails with the crashing recipe."""
    env = dict(os.environ)
    paths = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + paths)
    env.update(env_extra or {})
    with tempfile.NamedTemporaryFile(prefix="vorka-fuzz-", suffix=".trace", delete=False) as f:
        trace = f.name
    env["VORKA_FUZZ_TRACE"] = trace
    try:
        proc = subprocess.run([sys.executable, *python_flags, HARNESS, *args], capture_output=True,
                              text=True, env=env, cwd=tempfile.gettempdir(), timeout=timeout)
        with open(trace, "rb") as f:
            data = f.read()
    finally:
        os.unlink(trace)
    if proc.returncode != 0:
        n = struct.unpack("<I", data[:4])[0] if len(data) >= 4 else 0
        recipe = data[4:4 + n].decode("utf-8", "replace")
        flags = " ".join(python_flags)
        pytest.fail(f"fuzzing child exited with {proc.returncode}\n"
                    f"last call: {recipe}\n"
                    f"replay: PYTHONPATH=... python {flags} tests/fuzzing.py --replay \"{recipe}\"\n"
                    f"--- stdout (tail)\n{proc.stdout[-4000:]}\n--- stderr (tail)\n{proc.stderr[-6000:]}")
    lines = [ln for ln in proc.stdout.splitlines() if ln.startswith("FUZZ-SUMMARY ")]
    if not lines:
        pytest.fail(f"fuzzing child exited with 0 but printed no summary\n"
                    f"--- stdout (tail)\n{proc.stdout[-4000:]}\n--- stderr (tail)\n{proc.stderr[-6000:]}")
    return json.loads(lines[-1][len("FUZZ-SUMMARY "):])


def discovered_entries():
    out = subprocess.run([sys.executable, HARNESS, "--list"], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(
                             [TESTS_DIR, os.environ.get("PYTHONPATH", "")])),
                         cwd=tempfile.gettempdir(), check=True).stdout
    return [line.split()[0] for line in out.splitlines()]


def test_discovery_covers_all_nine_modules_and_the_classes():
    names = discovered_entries()
    for expected in ("func.xor", "func.iso9797m2_padding", "sm3.sm3_kdf", "sm4.CryptSM4.crypt_cbc",
                     "sm4.CryptSM4._round_key", "sm2.CryptSM2.recover_public_keys", "sm2.CryptSM2",
                     "cryptor.configure_sm4", "cryptor.SM2.signature", "cryptor.SM3.hash",
                     "cryptor.SM4.decrypt", "vorka.Importer.exec_module", "vorka.Package.__setattr__",
                     "vorka.function.__get__"):
        assert expected in names
    assert len(names) == len(set(names)) and len(names) >= 90


@pytest.mark.parametrize("allocator", ["default", "debug"])
def test_fuzz_every_entry_point(allocator):
    examples = int(os.environ.get("VORKA_FUZZ_EXAMPLES", "0"))
    if allocator == "default":
        flags, env, examples = (), {}, examples or 100
    else:
        flags, env, examples = ("-X", "dev"), {"PYTHONMALLOC": "debug"}, max(examples // 4, 25)
    summary = run_harness("--examples", str(examples), env_extra=env, python_flags=flags,
                          timeout=600 + 5 * examples * (4 if flags else 1))
    print(allocator, json.dumps(summary))
    assert summary["missed"] == [] and summary["entry_points"] == summary["discovered"] >= 90
    # Most calls should get past argument checking somewhere, or the run tests nothing deep.
    assert summary["outcomes"].get("ok", 0) > summary["calls"] // 20


def test_harness_reports_a_crash_with_its_recipe():
    """The driver must turn a dying child into a failure that names the call: a call that
    aborts the process stands in for a crash."""
    recipe = {"entry": "func.xor", "recv": None, "args": [("v", b"ab"), ("v", b"cd")], "kwargs": [],
              "setup": {}, "attr": None}
    env = {"VORKA_FUZZ_ABORT_ON": "func.xor"}
    with pytest.raises(pytest.fail.Exception) as info:
        run_harness("--replay", repr(recipe), env_extra=env)
    assert "last call: {'entry': 'func.xor'" in str(info.value)
