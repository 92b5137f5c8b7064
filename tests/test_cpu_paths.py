"""VORKA_CPU_PATHS: one variable forces the CPU code path of every family (sm4, ghash, sm3,
sm2-field, sm2-scan, sm2-base). A forced path computes what the default does, and the path each family
runs is visible (through tests/native/cpu_paths_report, built from the same sources)."""
import json
import os
import shutil
import subprocess

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

FAMILIES = ["sm4", "ghash", "sm3", "sm2-field", "sm2-scan", "sm2-base"]
ALL_PORTABLE = ",".join(f"{f}=portable" for f in FAMILIES)
NATIVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native")

# Recommended-curve signing sample: identity 1234567812345678, M = "message digest".
SM2_D = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8"
SM2_PA = ("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
          "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13").lower()
SM2_K = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21"
SM2_SIG = ("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
           "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA").lower()

# Inputs long enough for every bulk loop (SM3's multi-lane key derivation, SM4's and GHASH's
# many-block paths) and their tails.
KEY = bytes.fromhex("0123456789abcdeffedcba9876543210")
DATA = bytes(range(256)) * 37 + b"tail"
PROGRAM = """
import json
from vorka.core.gmssl import func, sm2, sm3, sm4
import vorka.sm3
from vorka.sm4 import SM4GCM
key = bytes.fromhex(%r)
data = bytes(range(256)) * 37 + b"tail"
whole = data[:len(data) // 16 * 16]
c = sm4.CryptSM4(padding_mode=sm4.NoPadding)
c.set_key(key, sm4.SM4_ENCRYPT)
out = {
    "sm3": sm3.sm3_hash(func.bytes_to_list(data)),
    "kdf": vorka.sm3.kdf(data[:70], 1000).hex(),
    "ecb": c.crypt_ecb(whole).hex(),
    "cbc": c.crypt_cbc(bytes(16), whole).hex(),
    "gcm": SM4GCM(key).encrypt(data[:12], data, data[:20]).hex(),
}
s = sm2.CryptSM2(private_key=%r, public_key=%r)
out["sign"] = s.sign_with_sm3(b"message digest", %r)
out["verify"] = [s.verify_with_sm3(out["sign"], b"message digest"),
                 s.verify_with_sm3(out["sign"], b"message digesT")]
print(json.dumps(out))
""" % (KEY.hex(), SM2_D, SM2_PA, SM2_K)


def sm3_ref(data):
    h = hashes.Hash(hashes.SM3())
    h.update(data)
    return h.finalize()


def expected():
    whole = DATA[:len(DATA) // 16 * 16]
    ecb = Cipher(algorithms.SM4(KEY), modes.ECB()).encryptor()
    cbc = Cipher(algorithms.SM4(KEY), modes.CBC(bytes(16))).encryptor()
    gcm = Cipher(algorithms.SM4(KEY), modes.GCM(DATA[:12])).encryptor()
    gcm.authenticate_additional_data(DATA[:20])
    kdf = b"".join(sm3_ref(DATA[:70] + ct.to_bytes(4, "big")) for ct in range(1, 33))[:1000]
    return {
        "sm3": sm3_ref(DATA).hex(),
        "kdf": kdf.hex(),
        "ecb": (ecb.update(whole) + ecb.finalize()).hex(),
        "cbc": (cbc.update(whole) + cbc.finalize()).hex(),
        "gcm": (gcm.update(DATA) + gcm.finalize() + gcm.tag).hex(),
        "sign": SM2_SIG,
        "verify": [True, False],
    }


@pytest.fixture(scope="module")
def reference():
    return expected()


@pytest.mark.parametrize("paths", ["", ALL_PORTABLE] + [f"{f}=portable" for f in FAMILIES])
def test_forced_paths_give_the_known_answers(python, reference, paths):
    """The default paths and each family forced to its portable path (alone, and all at once)
    give the same results: SM3 and its key derivation, SM4 ECB and CBC and GCM against the
    cryptography package, SM2 signing against the recommended-curve sample."""
    got = json.loads(python(PROGRAM, env_extra={"VORKA_CPU_PATHS": paths, "VORKA_SM4_IMPL": "",
                                                "VORKA_GHASH_IMPL": "", "VORKA_SM2_SCAN": ""}))
    assert got == reference


@pytest.mark.parametrize("module, env, named", [
    ("vorka.sm4", {"VORKA_CPU_PATHS": "sm3=portable,sm4=no-such-path", "VORKA_SM4_IMPL": ""},
     "VORKA_CPU_PATHS gives sm4='no-such-path', no SM4 path this CPU can run"),
    ("vorka.sm4", {"VORKA_CPU_PATHS": "sm4=portable", "VORKA_SM4_IMPL": "no-such-path"},
     "VORKA_SM4_IMPL='no-such-path' names no SM4 path this CPU can run"),
    ("vorka.core.gmssl.sm2", {"VORKA_CPU_PATHS": "sm2-field=no-such-path"},
     "VORKA_CPU_PATHS gives sm2-field='no-such-path', no SM2 field arithmetic path this CPU can run"),
    ("vorka.core.cryptor", {"VORKA_CPU_PATHS": "sm2-scan=no-such-path"},
     "VORKA_CPU_PATHS gives sm2-scan='no-such-path', no SM2 table scan path this CPU can run"),
    ("vorka.sm2", {"VORKA_CPU_PATHS": "sm2-base=no-such-path"},
     "VORKA_CPU_PATHS gives sm2-base='no-such-path', no SM2 fixed-base sum path this CPU can run"),
    ("vorka.sm2", {"VORKA_CPU_PATHS": "sm2-scan=portable", "VORKA_SM2_SCAN": "no-such-path"},
     "VORKA_SM2_SCAN='no-such-path' names no SM2 table scan path this CPU can run"),
    ("vorka.core.gmssl.sm3", {"VORKA_CPU_PATHS": "sm3=no-such-path"},
     "VORKA_CPU_PATHS gives sm3='no-such-path', no SM3 path this CPU can run"),
    ("vorka.sm3", {"VORKA_CPU_PATHS": "sm4=portable,sm3=no-such-path"},
     "VORKA_CPU_PATHS gives sm3='no-such-path', no SM3 path this CPU can run"),
])
def test_refused_path_stops_the_import_naming_its_variable(python, module, env, named):
    out = python(f"""
        try:
            import {module}
        except ImportError as e:
            print(e)
    """, env_extra=env)
    assert named in out
    assert out.rstrip().endswith("portable")


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    """Runs cpu_paths_report under the given environment; returns {family: path} and the
    refused lines."""
    if not shutil.which("cmake") or not any(shutil.which(c) for c in ("c++", "g++", "clang++")):
        pytest.skip("needs cmake and a C++ compiler")
    out = tmp_path_factory.mktemp("cpu-paths")
    gen = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(["cmake", "-S", NATIVE, "-B", str(out), "-DCMAKE_BUILD_TYPE=Release", *gen],
                   check=True, capture_output=True)
    proc = subprocess.run(["cmake", "--build", str(out), "--target", "cpu_paths_report", "-j", "4"],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    program = os.path.join(str(out), "cpu_paths_report")

    def run(**env):
        clean = {k: v for k, v in os.environ.items()
                 if k not in ("VORKA_CPU_PATHS", "VORKA_SM4_IMPL", "VORKA_GHASH_IMPL", "VORKA_SM2_SCAN")}
        lines = subprocess.run([program], env={**clean, **env}, capture_output=True, text=True,
                               check=True).stdout.splitlines()
        chosen = dict(line.split("=", 1) for line in lines if not line.startswith("refused "))
        assert list(chosen) == FAMILIES
        return chosen, [line for line in lines if line.startswith("refused ")]
    return run


def test_report_shows_each_forced_family(report):
    default, refused = report()
    assert refused == []
    for family in FAMILIES:
        chosen, _ = report(VORKA_CPU_PATHS=f"{family}=portable")
        assert chosen == {**default, family: "portable"}
    assert report(VORKA_CPU_PATHS=ALL_PORTABLE)[0] == dict.fromkeys(FAMILIES, "portable")


@pytest.mark.parametrize("env, family, want", [
    # The later of two entries for one family counts; empty entries and other families are ignored.
    ({"VORKA_CPU_PATHS": "sm3=no-such,,sm3=portable,other=x"}, "sm3", "portable"),
    # An empty path forces nothing.
    ({"VORKA_CPU_PATHS": "sm2-scan=,sm3=portable"}, "sm2-scan", None),
    # The per-family variables win over VORKA_CPU_PATHS; empty, they leave it in force.
    ({"VORKA_SM4_IMPL": "portable", "VORKA_CPU_PATHS": "sm4=no-such"}, "sm4", "portable"),
    ({"VORKA_GHASH_IMPL": "portable", "VORKA_CPU_PATHS": "ghash=no-such"}, "ghash", "portable"),
    ({"VORKA_SM2_SCAN": "portable", "VORKA_CPU_PATHS": "sm2-scan=no-such"}, "sm2-scan", "portable"),
    ({"VORKA_SM4_IMPL": "", "VORKA_CPU_PATHS": "sm4=portable"}, "sm4", "portable"),
    # A name this CPU cannot run leaves the default in place (the modules then refuse the
    # import, checked above and in test_bytes_sm4).
    ({"VORKA_CPU_PATHS": "sm3=no-such,sm2-field=no-such"}, "sm3", None),
    ({"VORKA_CPU_PATHS": "sm3=no-such,sm2-field=no-such"}, "sm2-field", None),
])
def test_report_follows_the_rules(report, env, family, want):
    default, _ = report()
    chosen, _ = report(**env)
    assert chosen[family] == (want or default[family])


def test_report_names_the_refused_path_and_its_variable(report):
    assert report(VORKA_CPU_PATHS="sm4=no-such")[1] == ["refused sm4=no-such (from VORKA_CPU_PATHS)"]
    assert report(VORKA_GHASH_IMPL="no-such")[1] == ["refused ghash=no-such (from VORKA_GHASH_IMPL)"]
