"""vorka.sm3: hash objects with hashlib's conventions, the standard library's hmac and file_digest
on top of them, the native one-shot helpers and the key derivation -- checked against known
answers and OpenSSL (hashlib's sm3 and its HMAC)."""
import array
import hashlib
import hmac
import io
import mmap
import os
import pathlib
import pickle
import random
import shutil
import subprocess
import sys
import textwrap
import threading

import pytest

import vorka.sm3 as sm3
from vorka.core.gmssl import sm3 as core_sm3

ROOT = pathlib.Path(__file__).resolve().parent.parent


def openssl(data=b""):
    return hashlib.new("sm3", data)


def openssl_digest(data):
    return hashlib.new("sm3", data).digest()


def kdf_model(z, klen):
    out = b"".join(openssl_digest(z + ct.to_bytes(4, "big")) for ct in range(1, -(-klen // 32) + 1))
    return out[:klen]


KNOWN = [
    (b"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"),
    (b"abcd" * 16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"),
    (b"", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"),
]


@pytest.mark.parametrize("msg, expected", KNOWN)
def test_known_answers(msg, expected):
    assert sm3.new(msg).hexdigest() == expected
    assert sm3.new(msg).digest() == sm3.digest(msg) == bytes.fromhex(expected)
    h = sm3.new()
    for b in msg:                                # a byte at a time through the unfinished block
        h.update(bytes([b]))
    assert h.hexdigest() == expected


def test_hash_object_interface():
    h = sm3.new()
    assert type(h) is sm3.SM3Hash and type(h).__module__ == "vorka.sm3"
    assert (h.name, h.digest_size, h.block_size) == ("sm3", 32, 64)
    assert h.update(b"x") is None
    with pytest.raises(TypeError, match="cannot create"):
        sm3.SM3Hash()
    with pytest.raises(TypeError):
        class Sub(sm3.SM3Hash):
            pass
    with pytest.raises(TypeError):
        pickle.dumps(h)
    assert sm3.new(data=b"abc", usedforsecurity=False).digest() == sm3.new(b"abc").digest()


def chunk_sizes(rng, total):
    """Sizes that hit every case of the unfinished block (empty updates, ones that fill it exactly
    or overflow it by one), and now and then sizes on either side of the GIL threshold."""
    sizes = []
    while total > 0:
        n = min(total, rng.choice([0, 1, 2, 63, 64, 65, 127, 128, 129, rng.randrange(300),
                                   rng.randrange(2040, 2060), rng.randrange(5000)]))
        sizes.append(n)
        total -= n
    return sizes


@pytest.mark.parametrize("seed", range(6))
def test_random_chunks_match_openssl(seed):
    rng = random.Random(seed)
    data = rng.randbytes(rng.randrange(40_000))
    ours, ref = sm3.new(), openssl()
    pos = 0
    for n in chunk_sizes(rng, len(data)):
        piece = data[pos:pos + n]
        pos += n
        ours.update(piece)
        ref.update(piece)
        if rng.random() < 0.2:                   # digest() mid-stream must not finish the object
            assert ours.digest() == ref.digest()
    assert ours.hexdigest() == ref.hexdigest() == openssl_digest(data).hex()


def test_multi_mib_updates_without_the_gil():
    data = os.urandom(3 * (1 << 20) + 17)
    h = sm3.new(data[:5])
    h.update(data[5:(1 << 21) + 3])
    h.update(data[(1 << 21) + 3:])
    assert h.digest() == sm3.digest(data) == sm3.new(data).digest() == openssl_digest(data)


def test_copy_goes_on_independently():
    a, b = os.urandom(100), os.urandom(70)
    h = sm3.new(a)
    c = h.copy()
    assert type(c) is sm3.SM3Hash and c is not h
    h.update(b)
    assert c.digest() == openssl_digest(a)
    c.update(b"other")
    assert h.digest() == openssl_digest(a + b)
    assert c.digest() == openssl_digest(a + b"other")


def test_digest_does_not_finalise():
    h = sm3.new(b"ab")
    assert h.digest() == h.digest() == openssl_digest(b"ab")
    assert h.hexdigest() == openssl_digest(b"ab").hex()
    h.update(b"c")
    assert h.hexdigest() == KNOWN[0][1]


DATA = bytes(range(256)) * 3


def buffers():
    """The same bytes through each kind of buffer hashlib takes (an array gives its memory)."""
    words = array.array("I", DATA)
    region = mmap.mmap(-1, len(DATA))
    region.write(DATA)
    return [
        (DATA, DATA),
        (bytearray(DATA), DATA),
        (memoryview(DATA)[3:700], DATA[3:700]),
        (memoryview(DATA).cast("B", (3, 256)), DATA),   # C-contiguous, several dimensions
        (words, words.tobytes()),
        (region, DATA),
        (pickle.PickleBuffer(DATA), DATA),
    ]


def test_every_buffer_type():
    for obj, raw in buffers():
        h = sm3.new()
        h.update(obj)
        expected = openssl_digest(raw)
        assert sm3.new(obj).digest() == h.digest() == sm3.digest(obj) == expected, type(obj)
        assert sm3.hmac_digest(obj, obj) == hmac.digest(raw, raw, "sm3")
        assert sm3.kdf(obj, 70) == kdf_model(raw, 70)


# Arguments hashlib refuses, with its exception and text for each.
BAD_DATA = ["abc", None, 5, [1, 2], memoryview(b"abcdef")[::2]]


def hashlib_error(obj):
    with pytest.raises((TypeError, BufferError)) as info:
        hashlib.new("sm3", obj)
    return type(info.value), str(info.value)


@pytest.mark.parametrize("obj", BAD_DATA, ids=["str", "None", "int", "list", "strided"])
def test_rejected_like_hashlib(obj):
    expected = hashlib_error(obj)
    h = sm3.new(b"abc")
    calls = [lambda: sm3.new(obj), lambda: h.update(obj), lambda: sm3.digest(obj),
             lambda: sm3.hmac_digest(obj, b"m"), lambda: sm3.hmac_digest(b"k", obj),
             lambda: sm3.kdf(obj, 16)]
    for call in calls:
        with pytest.raises(expected[0]) as info:
            call()
        assert str(info.value) == expected[1]
    assert h.hexdigest() == KNOWN[0][1]          # a refused update leaves the state alone


@pytest.mark.parametrize("call, message", [
    (lambda: sm3.new(b"", b""), "new() takes at most 1 positional argument (2 given)"),
    (lambda: sm3.new(b"", data=b""), "argument for new() given by name ('data') and position (1)"),
    (lambda: sm3.new(string=b""), "new() got an unexpected keyword argument 'string'"),
    (lambda: sm3.new().update(), None),
    (lambda: sm3.digest(), "digest() missing required argument 'data' (pos 1)"),
    (lambda: sm3.hmac_digest(b"k"), "hmac_digest() missing required argument 'msg' (pos 2)"),
    (lambda: sm3.kdf(b"z", 1, 2), "kdf() takes at most 2 positional arguments (3 given)"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    if message:
        assert str(info.value) == message


KEY_LENGTHS = [0, 1, 31, 63, 64, 65, 200]
MSG_LENGTHS = [0, 1, 64, 1000, 5000]


@pytest.mark.parametrize("key_len", KEY_LENGTHS)
def test_hmac_matches_openssl(key_len):
    rng = random.Random(key_len)
    key = rng.randbytes(key_len)
    for msg_len in MSG_LENGTHS:
        msg = rng.randbytes(msg_len)
        expected = hmac.new(key, msg, openssl).digest()
        assert expected == hmac.digest(key, msg, "sm3")          # OpenSSL's own HMAC agrees
        assert hmac.new(key, msg, digestmod=sm3.new).digest() == expected
        assert hmac.new(key, msg, digestmod=sm3).digest() == expected   # a module with new()
        assert hmac.digest(key, msg, sm3.new) == expected
        assert sm3.hmac_digest(key, msg) == expected
        assert sm3.hmac_digest(key=key, msg=msg) == expected


def test_hmac_object_streams_and_copies():
    key, a, b = os.urandom(80), os.urandom(100), os.urandom(3000)
    m = hmac.new(key, a, sm3.new)
    c = m.copy()
    m.update(b)
    assert m.digest() == m.digest() == sm3.hmac_digest(key, a + b)
    assert c.hexdigest() == sm3.hmac_digest(key, a).hex()
    assert (m.name, m.digest_size, m.block_size) == ("hmac-sm3", 32, 64)


def test_file_digest(tmp_path):
    data = os.urandom(600_000)                   # more than one of file_digest's 256 KiB reads
    path = tmp_path / "data.bin"
    path.write_bytes(data)
    with open(path, "rb") as f:
        from_file = hashlib.file_digest(f, sm3.new)
    from_bytesio = hashlib.file_digest(io.BytesIO(data), sm3.new)
    assert type(from_file) is sm3.SM3Hash
    assert from_file.digest() == from_bytesio.digest() == openssl_digest(data)


def test_example_hashes_files_by_streaming(tmp_path):
    files = [tmp_path / "empty", tmp_path / "big.bin"]
    files[0].write_bytes(b"")
    files[1].write_bytes(os.urandom(3 * (1 << 20) + 5))
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "hash_file.py"), *map(str, files)],
                         capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == [f"{openssl_digest(p.read_bytes()).hex()}  {p}" for p in files]


# Z lengths around the block (the shared blocks are compressed once, the tail per counter) and
# output lengths around a digest and the multi-lane groups of 8 and 16 digests.
KDF_Z_LENGTHS = [0, 1, 55, 56, 59, 60, 64, 65, 200]
KDF_LENGTHS = [0, 1, 31, 32, 33, 64, 255, 256, 257, 512, 513, 16 * 32 * 3 + 5, 100_000]


def test_kdf_matches_models():
    rng = random.Random(7)
    for zlen in KDF_Z_LENGTHS:
        z = rng.randbytes(zlen)
        for klen in KDF_LENGTHS:
            out = sm3.kdf(z, klen)
            assert type(out) is bytes and len(out) == klen
            assert out == kdf_model(z, klen), (zlen, klen)
        core = core_sm3.sm3_kdf(z.hex().encode(), 1000)
        assert sm3.kdf(z, 1000).hex() == core
    assert sm3.kdf(z=b"ab", klen=5) == kdf_model(b"ab", 5)


class Index:
    def __index__(self):
        return 40


@pytest.mark.parametrize("klen, error, message", [
    (-1, ValueError, "klen must not be negative"),
    (-2**70, ValueError, "klen must not be negative"),
    ((2**32 - 1) * 32 + 1, ValueError, "at most 137438953440 bytes"),
    (2**70, ValueError, "at most 137438953440 bytes"),
    (1.0, TypeError, "'float' object cannot be interpreted as an integer"),
    ("5", TypeError, "'str' object cannot be interpreted as an integer"),
    (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
])
def test_kdf_length_errors(klen, error, message):
    with pytest.raises(error, match=message):
        sm3.kdf(b"z", klen)


def test_kdf_takes_any_integer():
    assert sm3.kdf(b"z", True) == kdf_model(b"z", 1)
    assert sm3.kdf(b"z", Index()) == kdf_model(b"z", 40)


def test_threads_share_one_object():
    """Big updates run without the GIL under the object's lock: updates from many threads must add
    up to some serial order (identical chunks: every order gives one digest), and digest() and
    copy() from another thread must see the state between whole updates, never inside one."""
    chunk = os.urandom((1 << 20) + 13)           # leaves the unfinished block non-empty
    threads, per_thread = 6, 4
    prefixes, ref = {openssl().digest()}, openssl()
    for _ in range(threads * per_thread):
        ref.update(chunk)
        prefixes.add(ref.digest())
    h = sm3.new()
    start = threading.Barrier(threads + 1)
    seen, errors = [], []

    def update():
        try:
            start.wait()
            for _ in range(per_thread):
                h.update(chunk)
        except BaseException as e:
            errors.append(e)

    def observe():
        start.wait()
        while any(t.is_alive() for t in workers):
            seen.append(h.digest())
            seen.append(h.copy().digest())

    workers = [threading.Thread(target=update) for _ in range(threads)]
    for t in workers:
        t.start()
    observe()
    for t in workers:
        t.join()
    assert errors == []
    assert h.digest() == ref.digest()
    assert seen and set(seen) <= prefixes


def test_works_in_an_isolated_interpreter(python):
    if sys.version_info < (3, 12):
        pytest.skip("isolated interpreters with their own GIL come with Python 3.12")
    from test_reliability import NEW_INTERPRETER
    # (No hmac import inside: on 3.12.1 an isolated interpreter that imports hmac crashes the
    # process when it is destroyed, with or without this library.)
    mac = hmac.digest(b"k", b"m", "sm3").hex()
    out = python(NEW_INTERPRETER + textwrap.dedent(f"""
        import vorka.sm3
        run, close = new_interpreter()
        run("import vorka.sm3\\n"
            "h = vorka.sm3.new(b'ab')\\n"
            "h.copy().update(b'x'); h.update(b'c')\\n"
            "assert h.hexdigest() == {KNOWN[0][1]!r}\\n"
            "assert vorka.sm3.hmac_digest(b'k', b'm').hex() == {mac!r}\\n")
        close()
        print(vorka.sm3.new(b"abc").hexdigest())
    """))
    assert out.split() == [KNOWN[0][1]]


@pytest.fixture(scope="module")
def sm_paths_check(tmp_path_factory):
    """tests/native/sm_paths_check, built from the library's sources with their own flags."""
    if not (shutil.which("cmake") and any(shutil.which(c) for c in ("c++", "g++", "clang++"))):
        pytest.skip("needs cmake and a C++ compiler")
    out = tmp_path_factory.mktemp("sm3paths")
    gen = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(["cmake", "-S", str(ROOT / "tests" / "native"), "-B", str(out),
                    "-DCMAKE_BUILD_TYPE=Release", *gen], check=True, capture_output=True)
    proc = subprocess.run(["cmake", "--build", str(out), "--target", "sm_paths_check", "-j", "4"],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return out / "sm_paths_check"


@pytest.mark.parametrize("path", ["avx512", "avx2", "armv8-sm3", "portable"])
def test_every_compression_path_against_the_reference(sm_paths_check, path):
    """Each SM3 path this CPU can run, forced by name: compression of 1 to 5 blocks from random
    states (the x86 paths take blocks in pairs, so this covers whole pairs and a last single
    block), messages of every length up to 300 bytes and some longer ones, and the key
    derivation, against the portable reference and the known answers."""
    env = {k: v for k, v in os.environ.items() if k not in ("VORKA_CPU_PATHS", "VORKA_SM4_IMPL")}
    proc = subprocess.run([str(sm_paths_check)], env={**env, "VORKA_CPU_PATHS": f"sm3={path}"},
                          capture_output=True, text=True)
    lines = proc.stdout.splitlines()
    ran = [line[len("sm3: "):] for line in lines if line.startswith("sm3: ")]
    assert len(ran) == 1, proc.stdout
    if ran[0] != path:
        pytest.skip(f"this CPU cannot run the {path} path (the default, {ran[0]}, ran)")
    assert proc.returncode == 0 and lines[-1] == "ok", proc.stdout
