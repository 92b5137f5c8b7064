"""vorka.core.gmssl.sm4: tables, key schedule, block transform, and the ECB and CBC modes."""
import ctypes
import os
import platform
import random
import sys

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from vorka.core.gmssl import func, sm4
from vorka.core.gmssl.sm4 import CryptSM4, NoPadding, ZERO, ISO9797M2, PKCS7, PBOC

KEY = bytes.fromhex("0123456789abcdeffedcba9876543210")
CIPHER = bytes.fromhex("681edf34d206965e86b3e94f536e4246")
SCHEMES = [NoPadding, ZERO, ISO9797M2, PKCS7, PBOC]


def make(key, direction, padding=PKCS7, cls=CryptSM4):
    c = cls(padding_mode=padding)
    c.set_key(key, direction)
    return c


def openssl(mode, key, data, encrypt, iv=None):
    cipher = Cipher(algorithms.SM4(key), modes.ECB() if mode == "ecb" else modes.CBC(iv))
    ctx = cipher.encryptor() if encrypt else cipher.decryptor()
    return ctx.update(data) + ctx.finalize()


def pkcs7(data):
    n = 16 - len(data) % 16
    return data + bytes([n]) * n


class Forwarding(CryptSM4):
    """Overrides one_round with a method that only forwards: every mode then runs through the
    object instead of natively, and must still give the same bytes."""
    calls = 0

    def one_round(self, sk, in_put):
        Forwarding.calls += 1
        return super().one_round(sk, in_put)


class ForwardingF(CryptSM4):
    @classmethod
    def _f(cls, x0, x1, x2, x3, rk):
        return super()._f(x0, x1, x2, x3, rk)


def test_tables_and_constants():
    assert len(sm4.SM4_BOXES_TABLE) == 256 and sm4.SM4_BOXES_TABLE[0] == 0xD6 and sm4.SM4_BOXES_TABLE[255] == 0x48
    assert sorted(sm4.SM4_BOXES_TABLE) == list(range(256))
    assert sm4.SM4_FK == [0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC]
    assert sm4.SM4_CK == [int.from_bytes(bytes((4 * i + j) * 7 % 256 for j in range(4)), "big") for i in range(32)]
    assert all(type(t) is list for t in (sm4.SM4_BOXES_TABLE, sm4.SM4_FK, sm4.SM4_CK))
    assert (sm4.SM4_ENCRYPT, sm4.SM4_DECRYPT, NoPadding, ZERO, ISO9797M2, PKCS7, PBOC) == (0, 1, 0, 1, 2, 3, 4)
    assert sm4.__doc__ is None and CryptSM4.__doc__ is None and CryptSM4.__bases__ == (object,)


def test_standard_example_and_million_iterations():
    enc = make(KEY, sm4.SM4_ENCRYPT)
    out = enc.one_round(enc.sk, KEY)
    assert type(out) is list and bytes(out) == CIPHER
    dec = make(KEY, sm4.SM4_DECRYPT)
    assert bytes(dec.one_round(dec.sk, CIPHER)) == KEY
    x, sk, step = list(KEY), enc.sk, enc.one_round
    for _ in range(1_000_000):
        x = step(sk, x)
    assert bytes(x).hex() == "595298c7c6fd271f0402f804c33d3f66"


def test_key_schedule():
    c = CryptSM4()
    assert c.sk == [0] * 32 and c.mode == 0 and c.padding_mode == PKCS7
    sk_list = c.sk
    c.set_key(KEY, sm4.SM4_ENCRYPT)
    enc_keys = list(c.sk)
    assert c.sk is sk_list and c.mode == 0
    c.set_key(KEY, sm4.SM4_DECRYPT)
    assert c.sk is sk_list and c.sk == enc_keys[::-1] and c.mode == 1
    c.set_key(KEY, sm4.SM4_DECRYPT)
    assert c.sk == enc_keys[::-1]
    c.set_key(KEY + b"\xff" * 4, 2)
    assert c.sk == enc_keys and c.mode == 2
    c.set_key(list(KEY), 0)
    assert c.sk == enc_keys
    before = list(c.sk)
    with pytest.raises(IndexError):
        c.set_key(KEY[:15], 1)
    assert c.sk == before and c.mode == 0
    with pytest.raises(TypeError):
        c.set_key("0123456789abcdef", 0)
    # Through the object: an overriding _round_key changes the schedule.
    class Sub(CryptSM4):
        @classmethod
        def _round_key(cls, ka):
            return super()._round_key(ka)
    s = Sub()
    s.set_key(KEY, 0)
    assert s.sk == enc_keys
    class Zero(CryptSM4):
        @classmethod
        def _round_key(cls, ka):
            return 0
    z = Zero()
    z.set_key(KEY, 0)
    assert z.sk != enc_keys


def test_one_round_shapes():
    c = make(KEY, 0)
    assert c.one_round(c.sk, KEY) == c.one_round(c.sk, list(KEY)) == c.one_round(c.sk, KEY + b"xyz")
    assert c.one_round(c.sk, bytearray(KEY)) == list(CIPHER)
    fresh = CryptSM4()
    assert len(fresh.one_round(fresh.sk, bytes(16))) == 16
    assert isinstance(CryptSM4._round_key(0), int) and isinstance(CryptSM4._f(0, 0, 0, 0, 0), int)
    with pytest.raises(IndexError):
        c.one_round(c.sk, KEY[:15])
    with pytest.raises(TypeError):
        c.one_round(c.sk, "0123456789abcdef")
    # Byte values and keys outside their ranges follow the word formulas on the exact path.
    wide = [300, -1] + list(KEY[2:])
    assert ForwardingF().one_round(c.sk, wide) == c.one_round(c.sk, wide)
    big_keys = [k + (5 << 40) for k in c.sk]
    assert ForwardingF().one_round(big_keys, KEY) == c.one_round(big_keys, KEY) == list(CIPHER)


@pytest.mark.parametrize("mode", ["ecb", "cbc"])
def test_against_openssl(mode):
    rng = random.Random(9)
    for n_blocks in list(range(0, 20)) + [64, 257, 4096]:
        key, iv = os.urandom(16), os.urandom(16)
        data = bytes(rng.randrange(256) for _ in range(16 * n_blocks)) if n_blocks < 300 else os.urandom(16 * n_blocks)
        for padding in (NoPadding, PKCS7):
            enc, dec = make(key, 0, padding), make(key, 1, padding)
            plain = pkcs7(data) if padding == PKCS7 else data
            expect = openssl(mode, key, plain, True, iv)
            got = enc.crypt_ecb(data) if mode == "ecb" else enc.crypt_cbc(iv, data)
            assert got == expect
            back = dec.crypt_ecb(got) if mode == "ecb" else dec.crypt_cbc(iv, got)
            assert back == data
            assert openssl(mode, key, got, False, iv) == plain


PAD = {ZERO: (lambda d: func.zero_padding(list(d)), func.zero_unpadding),
       ISO9797M2: (func.iso9797m2_padding, func.iso9797m2_unpadding),
       PKCS7: (lambda d: func.pkcs7_padding(list(d)), func.pkcs7_unpadding),
       PBOC: (func.pboc_padding, func.pboc_unpadding),
       NoPadding: (list, list)}


def outcome(fn):
    try:
        return fn()
    except Exception as e:  # the exception type is part of the outcome
        return type(e)


def test_modes_apply_the_padding_pair():
    # Enciphering pads with the scheme's pad function; deciphering removes with its unpad
    # function, so a round trip gives exactly unpad(pad(data)) -- or the same exception.
    iv = os.urandom(16)
    for padding in SCHEMES:
        pad, unpad = PAD[padding]
        enc, dec = make(KEY, 0, padding), make(KEY, 1, padding)
        for n in (0, 1, 15, 16, 17, 31, 32, 33, 100):
            data = bytes(range(120, 120 + n))
            padded = pad(data)
            if len(padded) % 16:
                for call in (lambda: enc.crypt_ecb(data), lambda: enc.crypt_cbc(iv, data)):
                    with pytest.raises(IndexError):
                        call()
                continue
            e1, e2 = enc.crypt_ecb(data), enc.crypt_cbc(iv, data)
            assert type(e1) is bytes and type(e2) is bytes
            assert len(e1) == len(e2) == len(padded)
            expected = outcome(lambda: bytes(unpad(list(padded))))
            assert outcome(lambda: dec.crypt_ecb(e1)) == expected, (padding, n)
            assert outcome(lambda: dec.crypt_cbc(iv, e2)) == expected, (padding, n)
            if padding in (ISO9797M2, PKCS7):
                assert expected == data
    for n, size in [(0, 16), (1, 16), (15, 16), (16, 32), (17, 32)]:
        assert len(make(KEY, 0).crypt_ecb(bytes(n))) == len(make(KEY, 0).crypt_cbc(iv, bytes(n))) == size


def test_mode_semantics():
    iv = bytes(range(16))
    half = os.urandom(16)
    enc = make(KEY, 0, NoPadding)
    ecb = enc.crypt_ecb(half + half)
    assert ecb[:16] == ecb[16:]
    cbc = enc.crypt_cbc(iv, half + half)
    assert cbc[:16] != cbc[16:]
    c0 = enc.one_round(enc.sk, func.xor(half, iv))
    c1 = enc.one_round(enc.sk, func.xor(half, c0))
    assert cbc == bytes(c0 + c1)
    assert enc.crypt_ecb(b"") == enc.crypt_cbc(iv, b"") == b""
    iv_list = list(iv)
    assert enc.crypt_cbc(iv_list, half) == enc.crypt_cbc(iv_list, half) == enc.crypt_cbc(iv + b"more", half)
    assert iv_list == list(iv)

    # mode 2: CBC deciphers and removes padding; ECB neither pads nor unpads.
    odd = CryptSM4(padding_mode=PKCS7)
    odd.set_key(KEY, 1)
    odd.mode = 2
    cipher = make(KEY, 0).crypt_cbc(iv, b"hello")
    assert odd.crypt_cbc(iv, cipher) == b"hello"
    padded_cipher = make(KEY, 0).crypt_ecb(b"hello")
    assert odd.crypt_ecb(padded_cipher) == pkcs7(b"hello")
    with pytest.raises(IndexError):
        odd.crypt_ecb(b"hello")


def test_unpadding_failures_pass_through():
    dec_iso = make(KEY, 1, ISO9797M2)
    no_marker = make(KEY, 0, NoPadding).crypt_ecb(bytes(32))
    with pytest.raises(IndexError):
        dec_iso.crypt_ecb(no_marker)
    with pytest.raises(IndexError):
        make(KEY, 1, PKCS7).crypt_cbc(bytes(16), b"")
    with pytest.raises(Exception, match="Data length error!"):
        make(KEY, 1, PBOC).crypt_ecb(b"")
    with pytest.raises(AttributeError):
        make(KEY, 0, PBOC).crypt_ecb([1, 2, 3])
    with pytest.raises(AttributeError):
        make(KEY, 0, ISO9797M2).crypt_cbc(bytes(16), [1, 2, 3])
    with pytest.raises(IndexError):
        make(KEY, 1).crypt_ecb(bytes(15))
    with pytest.raises(IndexError):
        make(KEY, 0).crypt_cbc(bytes(15), b"abc")  # short iv


def test_exact_path_gives_the_same_bytes():
    rng = random.Random(4)
    iv = os.urandom(16)
    for padding in SCHEMES:
        for n in (0, 5, 16, 33, 64):
            data = bytes(rng.randrange(256) for _ in range(n))
            if padding == NoPadding:
                data = data[: n - n % 16]
            fast_e, slow_e = make(KEY, 0, padding), make(KEY, 0, padding, Forwarding)
            fast_d, slow_d = make(KEY, 1, padding), make(KEY, 1, padding, Forwarding)
            for enc_in in (data, bytearray(data)) + ((list(data),) if padding in (NoPadding, ZERO, PKCS7) else ()):
                Forwarding.calls = 0
                ce = slow_e.crypt_ecb(enc_in)
                assert Forwarding.calls == len(ce) // 16
                assert ce == fast_e.crypt_ecb(enc_in)
                cc = slow_e.crypt_cbc(iv, enc_in)
                assert cc == fast_e.crypt_cbc(iv, enc_in)
                assert outcome(lambda: slow_d.crypt_ecb(ce)) == outcome(lambda: fast_d.crypt_ecb(ce))
                assert outcome(lambda: slow_d.crypt_cbc(list(iv), cc)) == outcome(lambda: fast_d.crypt_cbc(iv, list(cc)))


def test_module_bindings_are_looked_up_at_call_time(monkeypatch):
    c = make(KEY, 0)
    monkeypatch.setattr(sm4, "pkcs7_padding", lambda data, block=16: func.zero_padding(data))
    assert c.crypt_ecb(b"abc") == make(KEY, 0, ZERO).crypt_ecb(b"abc")
    monkeypatch.undo()
    monkeypatch.setattr(sm4, "PKCS7", 99)  # padding_mode 3 now names no scheme: no padding
    with pytest.raises(IndexError):
        c.crypt_ecb(b"abc")
    assert c.crypt_ecb(bytes(16)) == make(KEY, 0, NoPadding).crypt_ecb(bytes(16))
    monkeypatch.undo()
    monkeypatch.setattr(sm4, "SM4_BOXES_TABLE", list(sm4.SM4_BOXES_TABLE))
    sm4.SM4_BOXES_TABLE[0] ^= 1
    assert c.one_round(c.sk, KEY) != list(CIPHER)


def test_short_iv_on_deciphering_follows_the_chain():
    iv = bytes(range(8))
    cipher = make(KEY, 0, NoPadding).crypt_cbc(bytes(range(16)), bytes(32))
    fast = make(KEY, 1, NoPadding).crypt_cbc(iv, cipher)
    slow = make(KEY, 1, NoPadding, Forwarding).crypt_cbc(iv, cipher)
    assert fast == slow and type(fast) is bytes


# Each SM4 path of an architecture with the CPU features it needs, in the library's order of
# preference; "portable" comes last everywhere. The features are the kernel's names for them:
# /proc/cpuinfo flags on x86-64, AT_HWCAP bits on aarch64.
X86_PATHS = [("gfni-avx512", {"gfni", "avx2", "avx512f", "avx512bw", "avx512vl"}),
             ("gfni-avx2", {"gfni", "avx2"}),
             ("aesni-avx2", {"aes", "vaes", "avx2", "ssse3"}),
             ("aesni", {"aes", "ssse3"})]
ARM_PATHS = [("armv8-sm4", {"asimd", "sm4"}), ("armv8-aes", {"asimd", "aes"})]
ARM_HWCAP_BITS = {"asimd": 1, "aes": 3, "sm4": 19}
MACHINE = platform.machine().lower()
BUILT_PATHS = {"x86_64": X86_PATHS, "amd64": X86_PATHS, "aarch64": ARM_PATHS,
               "arm64": ARM_PATHS}.get(MACHINE, [])


def runnable_sm4_paths():
    """The SM4 paths this CPU can run, in order of preference, found without the library; None
    where the features cannot be read independently of it."""
    if not sys.platform.startswith("linux") or not BUILT_PATHS:
        return None
    if BUILT_PATHS is X86_PATHS:
        with open("/proc/cpuinfo") as f:
            line = next(line for line in f if line.startswith("flags"))
        features = set(line.split(":", 1)[1].split())
    else:
        # The auxiliary vector, not /proc/cpuinfo: under qemu-user (the aarch64 check) only the
        # former describes the emulated CPU; the latter is the host's.
        libc = ctypes.CDLL(None)
        libc.getauxval.restype = ctypes.c_ulong
        hwcap = libc.getauxval(ctypes.c_ulong(16))  # AT_HWCAP
        features = {name for name, bit in ARM_HWCAP_BITS.items() if hwcap >> bit & 1}
    return [name for name, needs in BUILT_PATHS if needs <= features] + ["portable"]


@pytest.mark.parametrize("impl", ["", "portable", "aesni", "aesni-avx2", "gfni-avx2", "gfni-avx512",
                                  "armv8-sm4", "armv8-aes", "no-such-path"])
def test_every_vector_path_against_openssl(python, impl):
    """A path this CPU can run is accepted and checked against OpenSSL (the library refuses any
    path it would not run, so an accepted one is the one tested); one it cannot run, or that this
    build does not have, makes every SM4 import fail and list the paths the CPU can run. An empty
    value chooses the default."""
    runnable = runnable_sm4_paths()
    if impl in ("", "portable"):
        expect_ok = True
    elif impl not in [name for name, _ in BUILT_PATHS]:
        expect_ok = False
    elif runnable is None:
        pytest.skip(f"no independent way to read this CPU's features on {sys.platform} {MACHINE}")
    else:
        expect_ok = impl in runnable
    out = python("""
        import os, random, sys
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        refusals = []
        for name in ("vorka.core.gmssl.sm4", "vorka.core.cryptor", "vorka.core.gmssl.sm4"):
            try:
                __import__(name)
            except ImportError as e:
                assert "vorka.core.gmssl.sm4" not in sys.modules
                refusals.append(str(e))
        if refusals:
            assert len(refusals) == 3 and len(set(refusals)) == 1, refusals
            print(refusals[0])
            raise SystemExit
        from vorka.core.gmssl.sm4 import CryptSM4
        rng = random.Random(1)
        for n in list(range(0, 70)) + [1000, 65536 + 16 * 3]:
            key, iv, data = os.urandom(16), os.urandom(16), os.urandom(16 * n)
            for name, m in (("ecb", modes.ECB()), ("cbc", modes.CBC(iv))):
                e = Cipher(algorithms.SM4(key), m).encryptor().update(data)
                enc, dec = CryptSM4(padding_mode=0), CryptSM4(padding_mode=0)
                enc.set_key(key, 0); dec.set_key(key, 1)
                got = enc.crypt_ecb(data) if name == "ecb" else enc.crypt_cbc(iv, data)
                assert got == e, (name, n)
                back = dec.crypt_ecb(got) if name == "ecb" else dec.crypt_cbc(iv, got)
                assert back == data, (name, n)
        print("ok")
    """, env_extra={"VORKA_SM4_IMPL": impl}).strip()
    if expect_ok:
        assert out == "ok"
        return
    refused = f"VORKA_SM4_IMPL={impl!r} names no SM4 path this CPU can run; it can run: "
    assert out.startswith(refused), out
    listed = out[len(refused):].split(", ")
    if runnable is None:
        assert listed[-1] == "portable", out
    else:
        assert listed == runnable, out


def key_with_round_keys(first):
    """The key whose schedule begins with the four round keys `first`: the schedule run backwards,
    K(i) = K(i + 4) ^ T'(K(i + 1) ^ K(i + 2) ^ K(i + 3) ^ CK(i))."""
    table = sm4.SM4_BOXES_TABLE

    def rotl(x, n):
        return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF

    def t_prime(a):
        b = int.from_bytes(bytes(table[x] for x in a.to_bytes(4, "big")), "big")
        return b ^ rotl(b, 13) ^ rotl(b, 23)

    k = [0] * 4 + list(first)
    for i in range(3, -1, -1):
        k[i] = k[i + 4] ^ t_prime(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ sm4.SM4_CK[i])
    return b"".join((k[i] ^ sm4.SM4_FK[i]).to_bytes(4, "big") for i in range(4))


def test_round_keys_of_every_size():
    # 0, 256 (a cached small int when made the usual way), 2**30 - 1 (one digit) and 2**30 (two)
    # first; the other 28 keys fall on both sides of 2**30.
    first = [0, 256, 2**30 - 1, 2**30]
    key = key_with_round_keys(first)
    enc, dec = make(key, sm4.SM4_ENCRYPT, NoPadding), make(key, sm4.SM4_DECRYPT, NoPadding)
    assert enc.sk[:4] == first and dec.sk == enc.sk[::-1]
    assert {k < 2**30 for k in enc.sk[4:]} == {True, False}
    for k, v in zip(enc.sk, first):  # ints like any other, zero included
        assert (type(k), hash(k), bool(k), k.bit_length(), repr(k), k >> 1, k ^ v, k.to_bytes(4, "big")) == \
               (int, hash(v), bool(v), v.bit_length(), repr(v), v >> 1, 0, v.to_bytes(4, "big"))
    values = list(enc.sk)

    data, iv = os.urandom(64), os.urandom(16)
    want_ecb, want_cbc = openssl("ecb", key, data, True), openssl("cbc", key, data, True, iv)
    assert enc.crypt_ecb(data) == want_ecb and enc.crypt_cbc(iv, data) == want_cbc
    assert bytes(enc.one_round(enc.sk, data)) == want_ecb[:16]
    assert dec.crypt_ecb(want_ecb) == data and dec.crypt_cbc(iv, want_cbc) == data

    # Items that are not the objects set_key made for the list are read by value: another
    # object's keys copied in, equal values made anew (one wider than 32 bits with the same low
    # bits), a copy of the list; a changed key changes the result.
    other = make(KEY, sm4.SM4_ENCRYPT, NoPadding)
    other.sk[:] = enc.sk
    assert other.crypt_ecb(data) == want_ecb
    enc.sk[0] = int("0")
    enc.sk[5] = enc.sk[5] + (7 << 40)
    assert enc.crypt_ecb(data) == want_ecb
    enc.sk = list(enc.sk)
    assert enc.crypt_cbc(iv, data) == want_cbc
    enc.sk[9] ^= 1
    assert enc.crypt_ecb(data) != want_ecb
    enc.set_key(key, sm4.SM4_ENCRYPT)
    assert enc.crypt_ecb(data) == want_ecb

    # Keys still referenced elsewhere keep their values when the list is keyed again and when
    # the lists of objects that are gone are dropped.
    kept = enc.sk[:4]
    enc.set_key(KEY, sm4.SM4_ENCRYPT)
    enc.set_key(KEY, sm4.SM4_DECRYPT)
    boxes = [make(key, sm4.SM4_ENCRYPT, NoPadding) for _ in range(40)]
    lists = [b.sk for b in boxes[::2]]
    del boxes
    more = [make(key, sm4.SM4_DECRYPT, NoPadding) for _ in range(40)]
    assert kept == first and all(sk == values for sk in lists)
    assert all(m.crypt_ecb(want_ecb) == data for m in more)


def test_step_by_step_key_schedule_evaluates_left_to_right(monkeypatch):
    """k[i+4] = k[i] ^ self._round_key(k[i+1] ^ k[i+2] ^ k[i+3] ^ SM4_CK[i]) in Python's order: the
    two inner XORs, then SM4_CK[i] is read, then the third XOR, then the outer one (words whose
    XOR and a table whose reads record themselves show it)."""
    events = []

    class Word(int):
        def __xor__(self, other):
            events.append("xor")
            return Word(int(self) ^ int(other))

    class Table(list):
        def __getitem__(self, i):
            events.append("ck")
            return list.__getitem__(self, i)

    plain = make(KEY, 0)
    real_xor = sm4.xor
    monkeypatch.setattr(sm4, "xor", lambda a, b: [Word(v) for v in real_xor(a, b)])
    monkeypatch.setattr(sm4, "SM4_CK", Table(sm4.SM4_CK))
    c = CryptSM4()
    c.set_key(KEY, 0)
    assert events[:5] == ["xor", "xor", "ck", "xor", "xor"] and events.count("ck") == 32
    assert [int(v) for v in c.sk] == plain.sk
