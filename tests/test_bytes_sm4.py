"""vorka.sm4: SM4-GCM on bytes, against a published vector, OpenSSL (through `cryptography`) and a
small GCM model written here (for the nonce lengths OpenSSL refuses and for counter wrap-around),
on every GHASH and SM4 path this CPU can run."""
import array
import ctypes
import mmap
import os
import pickle
import platform
import random
import subprocess
import sys
import textwrap
import threading

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from vorka.sm4 import SM4GCM, InvalidTag

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_DATA = 2**36 - 32


def openssl_seal(key, nonce, aad, data):
    e = Cipher(algorithms.SM4(key), modes.GCM(nonce)).encryptor()
    if aad:
        e.authenticate_additional_data(aad)
    return e.update(data) + e.finalize() + e.tag


# ---- a GCM model on Python ints ------------------------------------------------------------------
# An element is the int of its block read big-endian: bit 127 - i is the coefficient of x^i.

R = 0xE1 << 120


def gf_mul(x, y):
    z = 0
    for i in range(128):
        if x >> (127 - i) & 1:
            z ^= y
        y = (y >> 1) ^ R if y & 1 else y >> 1
    return z


def gf_pow(x, e):
    r = 1 << 127  # the element 1
    while e:
        if e & 1:
            r = gf_mul(r, x)
        x = gf_mul(x, x)
        e >>= 1
    return r


def ghash(h, data):
    acc = 0
    data += bytes(-len(data) % 16)
    for i in range(0, len(data), 16):
        acc = gf_mul(acc ^ int.from_bytes(data[i:i + 16], "big"), h)
    return acc


def sm4_blocks(key, blocks):
    e = Cipher(algorithms.SM4(key), modes.ECB()).encryptor()
    return e.update(blocks) + e.finalize()


def hash_key(key):
    return int.from_bytes(sm4_blocks(key, bytes(16)), "big")


def first_counter(h, nonce):
    if len(nonce) == 12:
        return nonce + b"\0\0\0\1"
    pad = bytes(-len(nonce) % 16)
    return ghash(h, nonce + pad + (8 * len(nonce)).to_bytes(16, "big")).to_bytes(16, "big")


def model_seal(key, nonce, aad, data):
    h = hash_key(key)
    j0 = first_counter(h, nonce)
    prefix, ctr = j0[:12], int.from_bytes(j0[12:], "big")
    nblocks = (len(data) + 15) // 16 + 1
    counters = b"".join(prefix + ((ctr + i) % 2**32).to_bytes(4, "big") for i in range(nblocks))
    stream = sm4_blocks(key, counters)
    ct = bytes(a ^ b for a, b in zip(data, stream[16:]))
    s = ghash(h, aad + bytes(-len(aad) % 16) + ct + bytes(-len(ct) % 16)
              + (8 * len(aad)).to_bytes(8, "big") + (8 * len(ct)).to_bytes(8, "big"))
    return ct + bytes(a ^ b for a, b in zip(s.to_bytes(16, "big"), stream[:16]))


# ---- known answer ------------------------------------------------------------------------------

# RFC 8998, appendix A.1 (the plaintext is eight bytes each of AA BB CC DD EE FF EE AA).
KAT_KEY = bytes.fromhex("0123456789ABCDEFFEDCBA9876543210")
KAT_NONCE = bytes.fromhex("00001234567800000000ABCD")
KAT_AAD = bytes.fromhex("FEEDFACEDEADBEEFFEEDFACEDEADBEEFABADDAD2")
KAT_PLAIN = b"".join(bytes([b]) * 8 for b in (0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0xEE, 0xAA))
KAT_SEALED = bytes.fromhex(
    "17F399F08C67D5EE19D0DC9969C4BB7D5FD46FD3756489069157B282BB200735"
    "D82710CA5C22F0CCFA7CBF93D496AC15A56834CBCF98C397B4024A2691233B8D"
    "83DE3541E4C2B58177E065A9BF7B62EC")


def test_known_answer():
    g = SM4GCM(KAT_KEY)
    assert g.encrypt(KAT_NONCE, KAT_PLAIN, KAT_AAD) == KAT_SEALED
    assert g.decrypt(KAT_NONCE, KAT_SEALED, KAT_AAD) == KAT_PLAIN
    # The references agree on it, so they can be trusted for the random cases below.
    assert openssl_seal(KAT_KEY, KAT_NONCE, KAT_AAD, KAT_PLAIN) == KAT_SEALED
    assert model_seal(KAT_KEY, KAT_NONCE, KAT_AAD, KAT_PLAIN) == KAT_SEALED


# ---- against OpenSSL and the model ---------------------------------------------------------------

# Around the block (16), chunk (4096) and GIL-release (65536) boundaries; empty too.
DATA_LENGTHS = [0, 1, 15, 16, 17, 31, 32, 33, 255, 256, 257, 4079, 4080, 4095, 4096, 4097, 4112,
                8191, 8192, 8193, 65535, 65536, 65537, 100000]
AAD_LENGTHS = [None, 0, 1, 15, 16, 17, 255, 256, 257, 4097, 65536]


def check_against_openssl(rng, nonce_lengths, data_lengths, aad_lengths):
    for nlen in nonce_lengths:
        for dlen in data_lengths:
            key = rng.randbytes(16)
            nonce, data = rng.randbytes(nlen), rng.randbytes(dlen)
            alen = rng.choice(aad_lengths)
            aad = None if alen is None else rng.randbytes(alen)
            sealed = SM4GCM(key).encrypt(nonce, data, aad)
            assert sealed == openssl_seal(key, nonce, aad, data), (nlen, dlen, alen)
            assert SM4GCM(key).decrypt(nonce, sealed, aad) == data, (nlen, dlen, alen)


def test_every_openssl_nonce_length():
    check_against_openssl(random.Random(1), range(8, 129), [0, 17, 300], AAD_LENGTHS)


def test_lengths_around_block_and_chunk_boundaries():
    rng = random.Random(2)
    check_against_openssl(rng, [12, 8, 16, 60], DATA_LENGTHS, AAD_LENGTHS)
    for alen in AAD_LENGTHS:
        check_against_openssl(rng, [12, 13], [0, 40], [alen])


@pytest.mark.parametrize("nlen", range(1, 8))
def test_short_nonces_against_the_model(nlen):
    rng = random.Random(nlen)
    for dlen, alen in [(0, 0), (1, 0), (16, 5), (33, 16), (100, 17)]:
        key, nonce, data, aad = (rng.randbytes(n) for n in (16, nlen, dlen, alen))
        sealed = SM4GCM(key).encrypt(nonce, data, aad)
        assert sealed == model_seal(key, nonce, aad, data)
        assert SM4GCM(key).decrypt(nonce, sealed, aad) == data


def test_model_matches_openssl():
    """The model that checks the short nonces agrees with OpenSSL where both apply."""
    rng = random.Random(3)
    for nlen, dlen, alen in [(8, 0, 0), (12, 33, 7), (13, 16, 16), (64, 70, 1)]:
        key, nonce, data, aad = (rng.randbytes(n) for n in (16, nlen, dlen, alen))
        assert model_seal(key, nonce, aad, data) == openssl_seal(key, nonce, aad, data)


def test_counter_wraps_in_its_low_32_bits():
    """A 16-byte nonce chosen so that J0 ends in ff ff ff fa: the counter passes 2^32 - 1 within
    the message and must wrap to 0 without carrying into the nonce part."""
    key = bytes(range(16))
    h = hash_key(key)
    j0 = int.from_bytes(bytes(range(0x40, 0x4C)) + b"\xff\xff\xff\xfa", "big")
    # J0 = N*H^2 ^ L*H for a one-block nonce N and its length block L: solve for N.
    length_block = 128
    n = gf_mul(j0 ^ gf_mul(length_block, h), gf_pow(gf_pow(h, 2), 2**128 - 2))
    nonce = n.to_bytes(16, "big")
    assert first_counter(h, nonce) == j0.to_bytes(16, "big")
    data = bytes(range(256)) * 2
    sealed = SM4GCM(key).encrypt(nonce, data, b"wrap")
    assert sealed == openssl_seal(key, nonce, b"wrap", data) == model_seal(key, nonce, b"wrap", data)


def test_buffer_types():
    key, nonce, data, aad = os.urandom(16), os.urandom(12), os.urandom(1000), os.urandom(20)
    want = openssl_seal(key, nonce, aad, data)
    for wrap in (bytes, bytearray, memoryview, lambda b: array.array("B", b),
                 lambda b: memoryview(b"x" + b)[1:]):
        g = SM4GCM(wrap(key))
        assert g.encrypt(wrap(nonce), wrap(data), wrap(aad)) == want
        got = g.decrypt(wrap(nonce), wrap(want), wrap(aad))
        assert type(got) is bytes and got == data
    # Multi-byte items count in bytes.
    words = array.array("I", range(250))
    assert SM4GCM(key).encrypt(nonce, words, None) == openssl_seal(key, nonce, None, words.tobytes())
    assert SM4GCM(key).encrypt(nonce=nonce, data=data, associated_data=aad) == want


# ---- failures -------------------------------------------------------------------------------------

def flip(b, i):
    b = bytearray(b)
    b[i] ^= 1
    return bytes(b)


def test_every_tampering_raises_invalid_tag():
    key, nonce, aad = os.urandom(16), os.urandom(12), os.urandom(24)
    g = SM4GCM(key)
    for data in (b"", os.urandom(1), os.urandom(5000)):
        sealed = g.encrypt(nonce, data, aad)
        cases = [(nonce, flip(sealed, len(sealed) - 1), aad),      # tag
                 (nonce, sealed[:-1], aad),                          # tag cut short
                 (flip(nonce, 0), sealed, aad),                      # nonce
                 (nonce + b"\0", sealed, aad),                       # nonce of another length
                 (nonce, sealed, flip(aad, 23)),                     # associated data
                 (nonce, sealed, aad[:-1]),
                 (nonce, sealed, None)]
        if data:
            cases.append((nonce, flip(sealed, 0), aad))              # ciphertext
        for n, s, a in cases:
            with pytest.raises(InvalidTag) as e:
                g.decrypt(n, s, a)
            assert e.value.args == ()
        with pytest.raises(InvalidTag):
            SM4GCM(flip(key, 5)).decrypt(nonce, sealed, aad)
        assert g.decrypt(nonce, sealed, aad) == data


@pytest.mark.parametrize("n", [0, 1, 15])
def test_data_shorter_than_a_tag(n):
    with pytest.raises(InvalidTag):
        SM4GCM(bytes(16)).decrypt(bytes(12), bytes(n), None)


def test_invalid_tag_is_an_exception_of_the_module():
    assert issubclass(InvalidTag, Exception) and InvalidTag.__module__ == "vorka.sm4"


BAD_ARGS = [
    # (key, nonce, data, associated_data, exception)
    (bytes(15), bytes(12), b"", None, ValueError),
    (bytes(17), bytes(12), b"", None, ValueError),
    (b"", bytes(12), b"", None, ValueError),
    ("k" * 16, bytes(12), b"", None, TypeError),
    (None, bytes(12), b"", None, TypeError),
    (16, bytes(12), b"", None, TypeError),
    (bytes(16), b"", b"", None, ValueError),
    (bytes(16), "n" * 12, b"", None, TypeError),
    (bytes(16), None, b"", None, TypeError),
    (bytes(16), bytes(12), "data", None, TypeError),
    (bytes(16), bytes(12), None, None, TypeError),
    (bytes(16), bytes(12), b"", "aad", TypeError),
    (bytes(16), bytes(12), b"", 0, TypeError),
]


@pytest.mark.parametrize("key,nonce,data,aad,exc", BAD_ARGS)
def test_argument_errors(key, nonce, data, aad, exc):
    if type(key) is bytes and len(key) == 16:
        g = SM4GCM(key)
        with pytest.raises(exc):
            g.encrypt(nonce, data, aad)
        with pytest.raises(exc):
            g.decrypt(nonce, bytes(16) if data == b"" else data, aad)
    else:
        with pytest.raises(exc):
            SM4GCM(key)


def test_calling_conventions():
    g = SM4GCM(bytes(16))
    for call in (lambda: g.encrypt(bytes(12), b""), lambda: g.encrypt(bytes(12), b"", None, None),
                 lambda: g.encrypt(bytes(12), b"", aad=None),
                 lambda: g.decrypt(bytes(12), bytes(16), None, nonce=bytes(12)),
                 lambda: SM4GCM(), lambda: SM4GCM(bytes(16), bytes(16))):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(BufferError):  # not contiguous
        g.encrypt(bytes(12), memoryview(bytes(32))[::2], None)


def test_data_limit():
    """One byte over GCM's plaintext limit is refused before anything is read or allocated: a
    sparse file mapped read-only stands in for the 64 GiB."""
    if not hasattr(mmap, "MAP_PRIVATE") or sys.maxsize < 2**40:
        pytest.skip("needs a 64-bit POSIX mapping")
    import tempfile
    with tempfile.TemporaryFile() as f:
        try:
            f.truncate(MAX_DATA + 17)
            m = mmap.mmap(f.fileno(), MAX_DATA + 17, access=mmap.ACCESS_READ)
        except (OSError, OverflowError, ValueError) as e:
            pytest.skip(f"no 64 GiB sparse mapping here: {e}")
        try:
            view = memoryview(m)
            g = SM4GCM(bytes(16))
            with pytest.raises(OverflowError):
                g.encrypt(bytes(12), view[:MAX_DATA + 1], None)
            with pytest.raises(OverflowError):
                g.decrypt(bytes(12), view[:MAX_DATA + 17], None)
            # At the limit the ciphertext is accepted as long enough: the tag fails instead.
            with pytest.raises(InvalidTag):
                g.decrypt(bytes(12), view[:4096 + 16], None)
            view.release()
        finally:
            m.close()


# ---- the object ---------------------------------------------------------------------------------

def test_generate_key():
    keys = {SM4GCM.generate_key() for _ in range(50)}
    assert len(keys) == 50 and all(type(k) is bytes and len(k) == 16 for k in keys)
    assert len(SM4GCM(bytes(16)).generate_key()) == 16  # a staticmethod, from an instance too
    with pytest.raises(TypeError):
        SM4GCM.generate_key(128)


def test_instances_are_immutable_and_hide_the_key():
    key = bytes.fromhex("00112233445566778899aabbccddeeff")
    g = SM4GCM(key)
    assert key.hex() not in repr(g) and "SM4GCM" in repr(g)
    for attack in (lambda: setattr(g, "key", b"x"), lambda: setattr(SM4GCM, "encrypt", None),
                   lambda: pickle.dumps(g), lambda: type("Sub", (SM4GCM,), {})):
        with pytest.raises((AttributeError, TypeError)):
            attack()
    assert not hasattr(g, "__dict__")


def test_one_instance_many_threads():
    g = SM4GCM(os.urandom(16))
    rng = random.Random(4)
    jobs = [(rng.randbytes(12), rng.randbytes(rng.choice([100, 70000, 300000])), rng.randbytes(9))
            for _ in range(32)]
    want = [g.encrypt(*j) for j in jobs]
    got = [None] * len(jobs)

    def work(i):
        for _ in range(3):
            sealed = g.encrypt(*jobs[i])
            assert g.decrypt(jobs[i][0], sealed, jobs[i][2]) == jobs[i][1]
        got[i] = sealed

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == want


def test_ciphertext_changed_during_decryption():
    """Another thread flips a byte of the ciphertext buffer while it is being deciphered (without
    the GIL): the result is the authenticated plaintext or InvalidTag, never anything else."""
    key, nonce = os.urandom(16), os.urandom(12)
    data = os.urandom(1 << 20)
    g = SM4GCM(key)
    sealed = bytearray(g.encrypt(nonce, data, None))
    stop = threading.Event()

    def scribble():
        i = 0
        while not stop.is_set():
            sealed[i % len(data)] ^= 0x80
            sealed[i % len(data)] ^= 0x80
            i += 4099

    t = threading.Thread(target=scribble)
    t.start()
    outcomes = set()
    try:
        for _ in range(40):
            try:
                assert g.decrypt(nonce, sealed, None) == data
                outcomes.add("ok")
            except InvalidTag:
                outcomes.add("tag")
    finally:
        stop.set()
        t.join()
    assert outcomes <= {"ok", "tag"}



def leak_cases():
    g = SM4GCM(bytes(16))
    sealed = g.encrypt(bytes(12), b"x" * 100, b"ad")
    return [
        ("SM4GCM()", lambda: SM4GCM(bytearray(16))),
        ("SM4GCM() wrong length", lambda: SM4GCM(bytes(15))),
        ("SM4GCM() str", lambda: SM4GCM("k" * 16)),
        ("encrypt", lambda: g.encrypt(bytes(12), b"x" * 100, b"ad")),
        ("encrypt 5-byte nonce, keywords", lambda: g.encrypt(nonce=b"12345", data=b"x", associated_data=None)),
        ("encrypt empty nonce", lambda: g.encrypt(b"", b"x", None)),
        ("encrypt bad keyword", lambda: g.encrypt(bytes(12), b"x", aad=None)),
        ("decrypt", lambda: g.decrypt(bytes(12), sealed, b"ad")),
        ("decrypt wrong tag", lambda: g.decrypt(bytes(12), sealed, b"AD")),
        ("decrypt too short", lambda: g.decrypt(bytes(12), b"short", None)),
        ("decrypt str", lambda: g.decrypt(bytes(12), "x" * 40, None)),
        ("generate_key", SM4GCM.generate_key),
    ]


@pytest.mark.parametrize("case", range(12), ids=[c[0] for c in leak_cases()])
def test_repeated_calls_keep_memory(case):
    """Each call, on success and on each failure path, frees all it allocates: three windows of
    ROUNDS calls, a leak of one block per call showing in each."""
    import gc
    import tracemalloc
    name, fn = leak_cases()[case]
    rounds = 200

    def run(n):
        for _ in range(n):
            try:
                fn()
            except (TypeError, ValueError, InvalidTag):
                pass

    run(30)
    tracemalloc.start()
    try:
        blocks, traced = [], []
        for _ in range(3):
            gc.collect()
            b, t = sys.getallocatedblocks(), tracemalloc.get_traced_memory()[0]
            run(rounds)
            gc.collect()
            blocks.append(sys.getallocatedblocks() - b)
            traced.append(tracemalloc.get_traced_memory()[0] - t)
    finally:
        tracemalloc.stop()
    assert min(blocks) < rounds // 10, (name, blocks)
    assert min(traced) < 16 * rounds, (name, traced)

# ---- every code path ----------------------------------------------------------------------------

GHASH_X86 = [("vpclmul-avx512", {"vpclmulqdq", "pclmulqdq", "ssse3", "avx2", "avx512f", "avx512bw"}),
             ("vpclmul-avx2", {"vpclmulqdq", "pclmulqdq", "ssse3", "avx2"}),
             ("pclmul", {"pclmulqdq", "ssse3"})]
GHASH_ARM = [("armv8-pmull", {"asimd", "pmull"})]
ARM_HWCAP_BITS = {"asimd": 1, "pmull": 4}
MACHINE = platform.machine().lower()
BUILT = {"x86_64": GHASH_X86, "amd64": GHASH_X86, "aarch64": GHASH_ARM, "arm64": GHASH_ARM}.get(MACHINE, [])


def runnable_ghash_paths():
    """The GHASH paths this CPU can run, found without the library; None where its features
    cannot be read independently."""
    if not sys.platform.startswith("linux") or not BUILT:
        return None
    if BUILT is GHASH_X86:
        with open("/proc/cpuinfo") as f:
            features = set(next(l for l in f if l.startswith("flags")).split(":", 1)[1].split())
    else:
        libc = ctypes.CDLL(None)
        libc.getauxval.restype = ctypes.c_ulong
        hwcap = libc.getauxval(ctypes.c_ulong(16))  # AT_HWCAP
        features = {name for name, bit in ARM_HWCAP_BITS.items() if hwcap >> bit & 1}
    return [name for name, needs in BUILT if needs <= features] + ["portable"]


# Deterministic cases (their sealed outputs are compared with OpenSSL's in the parent): lengths
# around every boundary of the 16-block GHASH loops and the 256-block chunks.
PATH_CASES = """
import random
rng = random.Random(7)
CASES = []
for dlen in [0, 1, 16, 17, 127, 128, 255, 256, 257, 271, 4096, 4111, 4112, 9000, 70001]:
    for nlen in (12, 1, 33):
        CASES.append((rng.randbytes(16), rng.randbytes(nlen), rng.randbytes(dlen), rng.randbytes(rng.choice([0, 3, 16, 300]))))
"""


def path_digest():
    ns = {}
    exec(PATH_CASES, ns)
    import hashlib
    h = hashlib.sha256()
    for key, nonce, data, aad in ns["CASES"]:
        h.update(openssl_seal(key, nonce, aad, data) if nonce and len(nonce) >= 8
                 else model_seal(key, nonce, aad, data))
    return h.hexdigest()


@pytest.fixture(scope="module")
def expected_digest():
    return path_digest()


PATH_PROGRAM = PATH_CASES + """
import hashlib
from vorka.sm4 import SM4GCM
h = hashlib.sha256()
for key, nonce, data, aad in CASES:
    sealed = SM4GCM(key).encrypt(nonce, data, aad)
    assert SM4GCM(key).decrypt(nonce, sealed, aad) == data
    h.update(sealed)
print(h.hexdigest())
"""


REFUSABLE = textwrap.dedent("""
    try:
        import vorka.sm4
    except ImportError as e:
        print("refused", e)
        raise SystemExit
""")


@pytest.mark.parametrize("ghash_path", ["", "portable", "pclmul", "vpclmul-avx2", "vpclmul-avx512",
                                        "armv8-pmull", "no-such-path"])
def test_every_ghash_path(python, expected_digest, ghash_path):
    """A GHASH path the CPU can run gives OpenSSL's results; one it cannot run (or that this
    build lacks) stops the import and lists the paths it can run. Where the CPU's features cannot
    be read without the library, either outcome is checked for what it is."""
    runnable = runnable_ghash_paths()
    built = [name for name, _ in BUILT] + ["portable"]
    if ghash_path in ("", "portable"):
        expect_ok = True
    elif ghash_path not in built:
        expect_ok = False
    else:
        expect_ok = None if runnable is None else ghash_path in runnable
    out = python(REFUSABLE + PATH_PROGRAM, env_extra={"VORKA_GHASH_IMPL": ghash_path}).strip()
    if not out.startswith("refused"):
        assert expect_ok is not False, out
        assert out == expected_digest
        return
    assert expect_ok is not True, out
    refused = f"refused VORKA_GHASH_IMPL={ghash_path!r} names no GHASH path this CPU can run; it can run: "
    assert out.startswith(refused), out
    listed = out[len(refused):].split(", ")
    assert listed[-1] == "portable" and ghash_path not in listed
    assert runnable is None or listed == runnable


@pytest.mark.parametrize("sm4_path", ["portable", "aesni", "aesni-avx2", "gfni-avx2", "gfni-avx512",
                                      "armv8-sm4", "armv8-aes"])
def test_every_sm4_path(python, expected_digest, sm4_path):
    """The counter blocks through each SM4 path (the portable one with the portable GHASH too)."""
    out = python(REFUSABLE + PATH_PROGRAM, env_extra={"VORKA_SM4_IMPL": sm4_path,
                                   "VORKA_GHASH_IMPL": "portable" if sm4_path == "portable" else ""})
    if out.startswith("refused"):
        assert f"VORKA_SM4_IMPL={sm4_path!r} names no SM4 path" in out
        pytest.skip(f"this CPU cannot run {sm4_path}")
    assert out.strip() == expected_digest


def test_example_runs():
    proc = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "sm4_gcm_seal.py")],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert "opened" in proc.stdout and "rejected" in proc.stdout


def test_subinterpreters_have_their_own_classes(python):
    """Each interpreter gets its own SM4GCM and InvalidTag; a failed tag raises the InvalidTag of
    the interpreter that called, and results agree with the main interpreter's."""
    try:
        import _interpreters  # noqa: F401
    except ImportError:
        pytest.importorskip("_xxsubinterpreters")
    sealed = SM4GCM(KAT_KEY).encrypt(KAT_NONCE, KAT_PLAIN, KAT_AAD)
    script = textwrap.dedent(f"""
        from vorka.sm4 import SM4GCM, InvalidTag
        g = SM4GCM({KAT_KEY!r})
        assert g.encrypt({KAT_NONCE!r}, {KAT_PLAIN!r}, {KAT_AAD!r}) == {sealed!r}
        try:
            g.decrypt({KAT_NONCE!r}, {sealed[:-1] + b"!"!r}, {KAT_AAD!r})
        except InvalidTag:
            pass
        else:
            raise AssertionError("accepted")
        with open(OUT, "a") as f:
            f.write("%d %d\\n" % (id(SM4GCM), id(InvalidTag)))
    """)
    out = python(textwrap.dedent(f"""
        import os, tempfile
        out = os.path.join(tempfile.mkdtemp(), "ids")
        try:
            import _interpreters as low
            def run(iid, code):
                failure = low.exec(iid, code)
                if failure is not None:
                    raise RuntimeError(failure.formatted)
        except ImportError:
            import _xxsubinterpreters as low
            run = low.run_string
        code = "OUT = %r\\n" % out + {script!r}
        exec(code)
        ids = [low.create() for _ in range(2)]
        for iid in ids:
            run(iid, code)
        lines = open(out).read().split("\\n")[:3]
        for iid in ids:
            low.destroy(iid)
        print(len(set(lines)), len(lines))
    """))
    assert out.split() == ["3", "3"]
