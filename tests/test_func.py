"""vorka.core.gmssl.func: word, byte, random and modular helpers, and the padding schemes."""
import inspect
import random

import pytest

from vorka.core.gmssl import func


class Seq(list):
    """A list subclass: same values, but not an exact list, so the helpers take their exact path."""


W = 0x12345678

CASES = [
    # (function, args, expected)
    ("xor", ([1, 2, 3], [1, 1]), [0, 3]),
    ("xor", (b"", [5]), []),
    ("xor", (b"\x0f\xf0", [0xFF, 0xFF, 7]), [0xF0, 0x0F]),
    ("xor", ([0x12345678, 0xFFFFFFFF], [0xFFFFFFFF, 1]), [0xEDCBA987, 0xFFFFFFFE]),
    ("xor", (Seq([1, 2, 3]), (x for x in [3, 2])), [2, 0]),
    ("xor", ([2**70, -1], [1, 5]), [2**70 + 1, -6]),
    ("rotl", (0x80000000, 1), 1),
    ("rotl", (W, 8), 0x34567812),
    ("rotl", (W, 0), W),
    ("rotl", (W, 32), W),
    ("rotl", (2**40 + 3, 4), ((2**40 + 3) << 4 & 0xFFFFFFFF) | ((2**40 + 3) >> 28 & 0xFFFFFFFF)),
    ("rotl", (True, 1), 2),
    ("get_uint32_be", (b"\x01\x02\x03\x04",), 0x01020304),
    ("get_uint32_be", ([1, 2, 3, 4, 5],), 0x01020304),
    ("get_uint32_be", ([256, 0, 0, 1],), (256 << 24) | 1),
    ("get_uint32_be", ((1, 2, 3, 4),), 0x01020304),
    ("put_uint32_be", (0x01020304,), [1, 2, 3, 4]),
    ("put_uint32_be", (0x1FFFFFFFF,), [255, 255, 255, 255]),
    ("put_uint32_be", (-1,), [255, 255, 255, 255]),
    ("put_uint32_be", (2**100 + 0x0A0B0C0D,), [10, 11, 12, 13]),
    ("list_to_bytes", ([],), b""),
    ("list_to_bytes", ([0, 255],), b"\x00\xff"),
    ("list_to_bytes", (b"ab",), b"ab"),
    ("list_to_bytes", (bytearray(b"ab"),), b"ab"),
    ("list_to_bytes", ((True, 2),), b"\x01\x02"),
    ("bytes_to_list", (b"\x00\xff",), [0, 255]),
    ("bytes_to_list", ("ab",), ["a", "b"]),
    ("bytes_to_list", (range(3),), [0, 1, 2]),
    ("exp_mod", (2, 10, 1000), 24),
    ("exp_mod", (5, 0, 7), 1),
    ("exp_mod", (3, -1, 7), 1),
    ("exp_mod", (4, 0, 1), 1),
    ("exp_mod", (4, 1, 1), 0),
    ("exp_mod", (-2, 3, 7), 6),
    ("exp_mod", (2, 3, -7), -6),
    ("exp_mod", (True, 5, 7), 1),
    ("exp_mod", (3, True, 7), 3),
    ("inv_mod", (3, 7), 5),
    ("inv_mod", (0, 7), 0),
    ("pkcs7_padding", ([1, 2, 3],), [1, 2, 3] + [13] * 13),
    ("pkcs7_padding", ([],), [16] * 16),
    ("pkcs7_padding", ([7] * 16,), [7] * 16 + [16] * 16),
    ("pkcs7_padding", ([1, 2, 3], 8), [1, 2, 3, 5, 5, 5, 5, 5]),
    ("pkcs7_padding", (Seq([1, 2, 3]), 4), [1, 2, 3, 1]),
    ("zero_padding", ([1],), [1] + [0] * 15),
    ("zero_padding", ([],), [0] * 16),
    ("pkcs7_unpadding", ([5, 0],), []),
    ("pkcs7_unpadding", ([1, 2, 9],), []),
    ("pkcs7_unpadding", ([1, 2, 3, 1],), [1, 2, 3]),
    ("pkcs7_unpadding", (b"ab\x01",), b"ab"),
    ("zero_unpadding", ([1, 2, 0],), [1, 2]),
    ("zero_unpadding", ([1, 0, 0],), [1, 0]),
    ("zero_unpadding", ([1, 0, 5], 2), [1]),
    ("zero_unpadding", ([1, 2, 3],), [1, 2, 3]),
    ("zero_unpadding", ([0.0, 1, 2, 0.0],), [0.0, 1, 2]),
    ("pboc_padding", (b"",), []),
    ("pboc_padding", (bytes(16),), [0] * 16),
    ("pboc_padding", (b"\x01",), [1, 128] + [0] * 14),
    ("pboc_padding", (bytes(17),), [0] * 17 + [128] + [0] * 14),
    ("pboc_padding", (memoryview(b"\x01"), 4), [1, 128, 0, 0]),
    ("iso9797m2_padding", (b"",), [128] + [0] * 15),
    ("iso9797m2_padding", (bytes(16),), [0] * 16 + [128] + [0] * 15),
    ("iso9797m2_padding", (bytes(15),), [0] * 15 + [128]),
    ("iso9797m2_padding", (bytearray(b"\x05"), -4), [5, 128, 0, 0]),
]


@pytest.mark.parametrize("name,args,expected", CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_results(name, args, expected):
    result = getattr(func, name)(*args)
    assert result == expected
    assert type(result) is type(expected)


ERRORS = [
    ("rotl", (1, 33), ValueError),
    ("rotl", (1, -1), ValueError),
    ("rotl", (1.0, 1), TypeError),
    ("get_uint32_be", ([1, 2, 3],), IndexError),
    ("get_uint32_be", (b"\x01\x02\x03",), IndexError),
    ("get_uint32_be", ("abcd",), TypeError),
    ("get_uint32_be", (5,), TypeError),
    ("put_uint32_be", (1.5,), TypeError),
    ("list_to_bytes", ([256],), ValueError),
    ("list_to_bytes", ([-1],), ValueError),
    ("list_to_bytes", ([1.0],), TypeError),
    ("list_to_bytes", ([2**100],), ValueError),
    ("list_to_bytes", (5,), TypeError),
    ("bytes_to_list", (5,), TypeError),
    ("xor", ([1], [1.5]), TypeError),
    ("xor", (1, [1]), TypeError),
    ("random_hex", (1.5,), TypeError),
    ("random_hex", ("3",), TypeError),
    ("exp_mod", (2, 1, 0), ZeroDivisionError),
    ("exp_mod", (2.0, 3, 7.5), None),  # floats run the same loop: no exception of its own
    ("inv_mod", (3, "7"), TypeError),
    ("pkcs7_padding", (b"abc",), TypeError),
    ("zero_padding", (b"abc",), TypeError),
    ("pkcs7_padding", ([1], 0), ZeroDivisionError),
    ("pboc_padding", ([1, 2],), AttributeError),
    ("iso9797m2_padding", ([1, 2],), AttributeError),
    ("pboc_padding", (b"a", 0), ZeroDivisionError),
    ("pkcs7_unpadding", ([],), IndexError),
    ("zero_unpadding", ([],), IndexError),
]


@pytest.mark.parametrize("name,args,exc", ERRORS, ids=[f"{c[0]}-{i}" for i, c in enumerate(ERRORS)])
def test_errors(name, args, exc):
    fn = getattr(func, name)
    if exc is None:
        fn(*args)
        return
    with pytest.raises(exc) as info:
        fn(*args)
    assert type(info.value) is exc


def test_exp_mod_agrees_with_pow_and_loop():
    rng = random.Random(5)
    for _ in range(300):
        x, e, p = rng.randrange(-2**300, 2**300), rng.randrange(-5, 2**260), rng.choice([-1, 1]) * rng.randrange(1, 2**256)
        r, xx, ee = 1, x, e
        while ee > 0:
            if ee & 1:
                r = r * xx % p
            xx = xx * xx % p
            ee >>= 1
        assert func.exp_mod(x, e, p) == r


def test_inv_mod_calls_exp_mod_as_bound(monkeypatch):
    seen = []
    monkeypatch.setattr(func, "exp_mod", lambda x, e, p: seen.append((x, e, p)) or "sentinel")
    assert func.inv_mod(3, 11) == "sentinel"
    assert seen == [(3, 9, 11)]


def test_marker_unpadding_in_place():
    data = list(range(15))
    with pytest.raises(Exception) as info:
        func.pboc_unpadding(data)
    assert type(info.value) is Exception and str(info.value) == "Data length error!"
    assert data == list(range(15))

    block = [1] * 13 + [0x80, 0, 0]
    assert func.pboc_unpadding(block) is block and block == [1] * 13 + [0x80, 0, 0]
    for fn in (func.pboc_unpadding, func.iso9797m2_unpadding):
        data = [7] * 17 + [0x80] + [0] * 14
        assert fn(data) is data and data == [7] * 17
        empty_out = [1] * 20
        with pytest.raises(IndexError):
            fn(empty_out)
        assert empty_out == []
        mixed = Seq([1] * 16 + [128.0, 9, 9])  # exact path: compared by equality
        assert fn(mixed) is mixed and mixed == [1] * 16
    iso = [3] * 15 + [0x80]
    assert func.iso9797m2_unpadding(iso) is iso and iso == [3] * 15
    with pytest.raises(Exception, match="Data length error!"):
        func.iso9797m2_unpadding([0x80] * 15)


def test_round_trips():
    rng = random.Random(1)
    for n in list(range(0, 40)) + [100, 257]:
        x = [rng.randrange(256) for _ in range(n)]
        assert func.pkcs7_unpadding(func.pkcs7_padding(x)) == x
        assert func.iso9797m2_unpadding(func.iso9797m2_padding(bytes(x))) == x
        padded = func.pboc_padding(bytes(x))
        assert len(padded) % 16 == 0 and padded[:n] == x
        assert func.bytes_to_list(func.list_to_bytes(x)) == x
        assert func.xor(func.xor(x, x[::-1]), x[::-1]) == x


def test_fast_and_exact_paths_agree():
    rng = random.Random(2)
    for _ in range(200):
        x = [rng.randrange(256) for _ in range(rng.randrange(0, 40))]
        b = rng.choice([1, 3, 8, 16, 33])
        assert func.pkcs7_padding(x, b) == func.pkcs7_padding(Seq(x), b)
        assert func.zero_padding(x, b) == func.zero_padding(Seq(x), b)
        if x:
            assert func.pkcs7_unpadding(x) == func.pkcs7_unpadding(Seq(x))
            assert func.zero_unpadding(x) == func.zero_unpadding(Seq(x))
        w = rng.randrange(2**32)
        n = rng.randrange(33)
        assert func.rotl(w, n) == func.rotl(w, True + n - 1) == ((w << n) & 0xFFFFFFFF) | (w >> (32 - n))
        if len(x) >= 4:
            assert func.get_uint32_be(x) == func.get_uint32_be(Seq(x)) == int.from_bytes(bytes(x[:4]), "big")
        assert func.list_to_bytes(x) == func.list_to_bytes(Seq(x)) == bytes(x)


def test_random_hex():
    assert func.random_hex(0) == "" and func.random_hex(-3) == ""
    for n in (1, 7, 64, 1001):
        s = func.random_hex(n)
        assert type(s) is str and len(s) == n and set(s) <= set("0123456789abcdef")
    # Every digit turns up, and draws differ.
    many = func.random_hex(20000)
    counts = [many.count(c) for c in "0123456789abcdef"]
    assert min(counts) > 1000
    assert func.random_hex(64) != func.random_hex(64)


def test_function_objects_look_like_python_functions():
    for name in ["xor", "rotl", "get_uint32_be", "put_uint32_be", "list_to_bytes", "bytes_to_list",
                 "random_hex", "exp_mod", "inv_mod", "pkcs7_padding", "pkcs7_unpadding",
                 "zero_padding", "zero_unpadding", "pboc_padding", "pboc_unpadding",
                 "iso9797m2_padding", "iso9797m2_unpadding"]:
        fn = getattr(func, name)
        assert fn.__name__ == fn.__qualname__ == name
        assert fn.__module__ == "vorka.core.gmssl.func"
        assert callable(fn) and isinstance(fn.__annotations__, dict)
    sig = lambda n: str(inspect.signature(getattr(func, n)))
    assert sig("exp_mod") == "(x: int, e: int, p: int) -> int"
    assert sig("inv_mod") == "(x: int, p: int) -> int"
    assert sig("pkcs7_padding") == "(data, block=16)"
    assert sig("zero_unpadding") == "(data, i=1)"
    assert sig("pboc_unpadding") == "(data: list)"
    assert sig("iso9797m2_unpadding") == "(data: list)"
    assert sig("xor") == "(a, b)"
    assert func.__doc__ is None


def test_call_binding_errors_match_python():
    assert func.pkcs7_padding(data=[1], block=2) == [1, 1]
    assert func.exp_mod(p=7, e=2, x=3) == 2
    cases = [
        (lambda: func.xor([1]), "xor() missing 1 required positional argument: 'b'"),
        (lambda: func.exp_mod(), "exp_mod() missing 3 required positional arguments: 'x', 'e', and 'p'"),
        (lambda: func.rotl(1, 2, 3), "rotl() takes 2 positional arguments but 3 were given"),
        (lambda: func.pkcs7_padding([1], 2, 3), "pkcs7_padding() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: func.rotl(1, n=2, y=3), "rotl() got an unexpected keyword argument 'y'"),
        (lambda: func.rotl(1, x=2), "rotl() got multiple values for argument 'x'"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_functions_bind_as_methods():
    class Holder:
        rotl = func.rotl
        s = staticmethod(func.rotl)
        c = classmethod(func.bytes_to_list)

    assert Holder.s(1, 4) == 16
    assert Holder.rotl(1, 4) == 16
    with pytest.raises(TypeError):
        Holder().rotl(4)  # bound: self becomes x, so n is 4 and the instance is shifted
    with pytest.raises(TypeError, match="'type' object is not iterable"):
        Holder().c()  # the class itself arrives as the first argument
    assert str(inspect.signature(Holder().s)) == "(x, n)"


SM2_P = int("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF", 16)
SM2_N = int("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123", 16)


def test_exp_mod_and_inv_mod_with_the_curve_moduli_equal_pow():
    """The SM2 prime and order take native arithmetic; results must stay pow()'s."""
    rng = random.Random(5)
    bases = [0, 1, -1, SM2_P, SM2_N, SM2_P + 5, -(2**300) - 7, 2**600 + 3]
    bases += [rng.getrandbits(256) for _ in range(50)]
    exponents = [1, 2, SM2_P - 2, SM2_N - 2, (SM2_P + 1) // 4, 2**256 - 1, 2**256, 2**300 + 1]
    exponents += [rng.getrandbits(256) for _ in range(10)]
    for m in (SM2_P, SM2_N):
        for x in bases:
            for e in exponents:
                assert func.exp_mod(x, e, m) == pow(x, e, m), (x, e, m)
            assert func.inv_mod(x, m) == pow(x, m - 2, m)
