"""vorka.core.gmssl.sm3: the hash, its building blocks and the key derivation."""
import os
import random

import pytest
from cryptography.hazmat.primitives import hashes

from vorka.core.gmssl import func, sm3

ABC = "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"
ABCD16 = "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"


def openssl_sm3(data):
    h = hashes.Hash(hashes.SM3())
    h.update(bytes(data))
    return h.finalize().hex()


class Msg(list):
    """Not an exact list: sm3_hash pads it through append and hashes block by block."""


def test_standard_examples():
    assert sm3.sm3_hash(list(b"abc")) == ABC
    assert sm3.sm3_hash(list(b"abcd" * 16)) == ABCD16
    assert sm3.sm3_hash(Msg(b"abc")) == ABC


def test_tables():
    assert sm3.IV == [0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600, 0xA96F30BC, 0x163138AA,
                      0xE38DEE4D, 0xB0FB0E4E]
    assert sm3.T_j == [0x79CC4519] * 16 + [0x7A879D8A] * 48
    assert type(sm3.IV) is list and type(sm3.T_j) is list


def test_padding_in_place():
    m = list(b"abc")
    sm3.sm3_hash(m)
    assert m == [97, 98, 99, 128] + [0] * 52 + [0, 0, 0, 0, 0, 0, 0, 24]
    for n, blocks in [(0, 1), (55, 1), (56, 2), (63, 2), (64, 2), (119, 2), (120, 3)]:
        for cls in (list, Msg):
            m = cls([7] * n)
            digest = sm3.sm3_hash(m)
            assert len(m) == 64 * blocks and m[n] == 0x80
            assert m[-8:] == list((8 * n).to_bytes(8, "big"))
            assert digest == openssl_sm3(bytes([7] * n))


def test_bytearray_messages_are_padded_in_place_and_hashed_like_lists():
    """A bytearray takes the same appends as a list; a pinned one refuses them unchanged."""
    for n in (0, 55, 56, 64, 1000, 70000):
        data = os.urandom(n)
        as_bytearray, as_list = bytearray(data), list(data)
        assert sm3.sm3_hash(as_bytearray) == sm3.sm3_hash(as_list) == openssl_sm3(data)
        assert list(as_bytearray) == as_list
    pinned = bytearray(b"abc")
    view = memoryview(pinned)
    with pytest.raises(BufferError):
        sm3.sm3_hash(pinned)
    assert pinned == b"abc"
    view.release()


def test_against_openssl():
    rng = random.Random(7)
    for n in list(range(0, 300)) + [1000, 4096, 65536 + 5, (1 << 20) + 3]:
        data = bytes(rng.randrange(256) for _ in range(n)) if n < 5000 else os.urandom(n)
        digest = sm3.sm3_hash(list(data))
        assert digest == openssl_sm3(data), n
        assert len(digest) == 64 and digest == digest.lower()


def test_leading_zero_digits_are_kept():
    # Find a message whose digest starts with a zero digit in some word.
    for i in range(2000):
        d = sm3.sm3_hash(list(i.to_bytes(2, "big")))
        if any(d[k] == "0" for k in range(0, 64, 8)):
            assert d == openssl_sm3(i.to_bytes(2, "big"))
            return
    pytest.fail("no digest with a leading zero digit found")


def test_compression_function():
    block = list(range(64))
    iv = list(sm3.IV)
    out = sm3.sm3_cf(sm3.IV, block)
    assert sm3.IV == iv and type(out) is list and len(out) == 8
    # Padded "abc" is one block: its compression is the digest.
    padded = list(b"abc")
    sm3.sm3_hash(padded)
    assert "".join("%08x" % w for w in sm3.sm3_cf(sm3.IV, padded)) == ABC
    assert sm3.sm3_cf(tuple(sm3.IV), bytes(padded) + b"extra") == sm3.sm3_cf(sm3.IV, padded)


def test_exact_path_matches_native(monkeypatch):
    # A rotl that only forwards makes every step go through the interpreter.
    rng = random.Random(3)
    msgs = [bytes(rng.randrange(256) for _ in range(n)) for n in (0, 3, 64, 130)]
    native = [sm3.sm3_hash(list(m)) for m in msgs]
    cf_native = sm3.sm3_cf(sm3.IV, list(range(64)))
    kdf_native = sm3.sm3_kdf(b"616263", 40)
    monkeypatch.setattr(sm3, "rotl", lambda x, n: func.rotl(x, n))
    assert [sm3.sm3_hash(list(m)) for m in msgs] == native
    assert sm3.sm3_cf(sm3.IV, list(range(64))) == cf_native
    assert sm3.sm3_kdf(b"616263", 40) == kdf_native


def test_overrides_take_effect(monkeypatch):
    calls = []
    real_cf = sm3.sm3_cf
    monkeypatch.setattr(sm3, "sm3_cf", lambda v, b: calls.append(len(b)) or real_cf(v, b))
    assert sm3.sm3_hash(list(b"x" * 100)) == openssl_sm3(b"x" * 100)
    assert calls == [64, 64]
    monkeypatch.setattr(sm3, "IV", [0] * 8)
    assert sm3.sm3_hash(list(b"abc")) != ABC


def test_unmasked_byte_values_follow_the_formula():
    # Values above 255 are used as they are; the exact path gives what the formula gives.
    msg = [300, 1, 2]
    expected_block = [300, 1, 2, 0x80] + [0] * 52 + [0] * 7 + [24]
    v = sm3.sm3_cf(sm3.IV, expected_block)
    assert sm3.sm3_hash(msg) == "".join("%08x" % w for w in v)
    assert sm3.sm3_hash([0, 1, 2]) == openssl_sm3(b"\x00\x01\x02")


def test_building_blocks():
    x, y, z = 0x12345678, 0x9ABCDEF0, 0x0F0F0F0F
    assert sm3.sm3_ff_j(x, y, z, 0) == sm3.sm3_gg_j(x, y, z, 15) == x ^ y ^ z
    assert sm3.sm3_ff_j(x, y, z, 16) == (x & y) | (x & z) | (y & z)
    assert sm3.sm3_gg_j(x, y, z, 63) == (x & y) | ((0xFFFFFFFF - x) & z)
    assert sm3.sm3_p_0(x) == x ^ func.rotl(x, 9) ^ func.rotl(x, 17)
    assert sm3.sm3_p_1(x) == x ^ func.rotl(x, 15) ^ func.rotl(x, 23)
    for j in (-1, 64, 100):
        for fn in (sm3.sm3_ff_j, sm3.sm3_gg_j):
            with pytest.raises(UnboundLocalError):
                fn(x, y, z, j)


@pytest.mark.parametrize("call,exc", [
    (lambda: sm3.sm3_hash(b"abc"), AttributeError),
    (lambda: sm3.sm3_hash("abc"), AttributeError),
    (lambda: sm3.sm3_hash(5), TypeError),
    (lambda: sm3.sm3_cf(sm3.IV[:7], list(range(64))), ValueError),
    (lambda: sm3.sm3_cf(sm3.IV + [0], list(range(64))), ValueError),
    (lambda: sm3.sm3_cf(sm3.IV, list(range(63))), IndexError),
    (lambda: sm3.sm3_kdf("616263", 4), AttributeError),
    (lambda: sm3.sm3_kdf(b"\xff", 4), UnicodeDecodeError),
    (lambda: sm3.sm3_kdf(b"abc", 4), ValueError),
    (lambda: sm3.sm3_kdf(b"abc", 0), ValueError),
    (lambda: sm3.sm3_kdf(b"zz", 4), ValueError),
    (lambda: sm3.sm3_kdf(b"61", "x"), ValueError),
    (lambda: sm3.sm3_kdf(b"61", None), TypeError),
    (lambda: sm3.sm3_kdf("not bytes", "x"), ValueError),  # klen is looked at before z
])
def test_errors(call, exc):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc


def test_kdf_construction():
    z = b"616263"
    d1 = sm3.sm3_hash([0x61, 0x62, 0x63, 0, 0, 0, 1])
    d2 = sm3.sm3_hash([0x61, 0x62, 0x63, 0, 0, 0, 2])
    assert sm3.sm3_kdf(z, 32) == d1
    assert sm3.sm3_kdf(z, 16) == d1[:32]
    assert sm3.sm3_kdf(z, 40) == d1 + d2[:16]
    assert sm3.sm3_kdf(z, 0) == sm3.sm3_kdf(z, -5) == ""
    assert sm3.sm3_kdf(z, "4") == sm3.sm3_kdf(z, 4.9) == sm3.sm3_kdf(z, 4) == d1[:8]
    assert sm3.sm3_kdf(b"61 62 63", 4) == sm3.sm3_kdf(b"616263", 4) == sm3.sm3_kdf(b"616263".upper(), 4)
    assert sm3.sm3_kdf(b"", 4) == sm3.sm3_hash([0, 0, 0, 1])[:8]
    assert sm3.sm3_kdf(bytearray(b"616263"), 32) == d1


def test_kdf_against_reference():
    rng = random.Random(11)
    for _ in range(60):
        zb = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 200)))
        klen = rng.randrange(0, 300)
        ref = b"".join(bytes.fromhex(openssl_sm3(zb + ct.to_bytes(4, "big")))
                       for ct in range(1, (klen + 31) // 32 + 1))[:klen].hex()
        assert sm3.sm3_kdf(zb.hex().encode(), klen) == ref
    big = sm3.sm3_kdf(b"00" * 64, 1 << 20)
    assert len(big) == 2 << 20
    assert big[-64:] == openssl_sm3(bytes(64) + (1 << 15).to_bytes(4, "big"))


def test_kdf_refuses_more_than_the_counter_allows():
    limit = (2**32 - 1) * 32
    with pytest.raises(ValueError, match="32-bit counter"):
        sm3.sm3_kdf(b"00", limit + 1)
    with pytest.raises(ValueError):  # z is checked first, whatever klen is
        sm3.sm3_kdf(b"0", limit + 1)
