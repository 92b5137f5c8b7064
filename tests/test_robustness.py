"""No Python value in any argument crashes the interpreter: every call gives a result or a Python
exception. Arguments come from a zoo of awkward values; mutable ones are rebuilt for every call."""
import inspect
import itertools
import random

import pytest

from vorka.core.gmssl import func, sm2, sm3, sm4


class Weird:
    def __index__(self):
        raise RuntimeError("no index")

    def __eq__(self, other):
        raise RuntimeError("no eq")

    def __iter__(self):
        yield 1
        raise RuntimeError("broken iterator")

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == 2:
            raise KeyError(i)
        return 1

    __hash__ = object.__hash__


class Sub(list):
    pass


def zoo():
    return [None, 0, -1, 7, 2**70, -(2**70), 1.5, True, "abc", "0f" * 4, "é", b"", b"\x80" * 16,
            bytes(range(64)), bytearray(b"\x01" * 33), [], [1] * 20, [0x80] * 17, [300] * 64,
            [-1] * 40, ["a"] * 20, [None] * 32, Sub([5] * 17), (1, 2, 3, 4), {}, {1: 2},
            object(), Weird(), range(70), memoryview(b"abcd" * 5), [2**80] * 64,
            [1.0] * 16, iter([1, 2, 3])]


def arity(fn):
    return len(inspect.signature(fn).parameters)


FUNCTIONS = [getattr(mod, name) for mod in (func, sm3) for name in dir(mod)
             if type(getattr(mod, name)).__name__ == "function" and getattr(mod, name).__module__ == mod.__name__]


def call_quietly(fn, args):
    try:
        fn(*args)
    except (Exception, MemoryError):
        pass


@pytest.mark.parametrize("fn", FUNCTIONS, ids=lambda f: f.__name__)
def test_module_functions_survive_any_arguments(fn):
    n = arity(fn)
    size = len(zoo())
    combos = list(itertools.product(range(size), repeat=n))
    if len(combos) > 4000:
        combos = random.Random(n).sample(combos, 4000)
    for combo in combos:
        values = zoo()
        call_quietly(fn, [values[i] for i in combo])
        for k in range(n + 1):  # too few and too many arguments
            call_quietly(fn, zoo()[:k] + ([0] if k == n else []))


def test_cipher_methods_survive_any_state_and_arguments():
    rng = random.Random(8)
    methods = ["set_key", "one_round", "crypt_ecb", "crypt_cbc", "_f", "_round_key"]
    for _ in range(6000):
        c = sm4.CryptSM4()
        values = zoo()
        for attr in ("sk", "mode", "padding_mode"):
            if rng.random() < 0.3:
                setattr(c, attr, values[rng.randrange(len(values))])
        name = rng.choice(methods)
        fn = getattr(c, name)
        args = [zoo()[rng.randrange(len(values))] for _ in range(arity(fn))]
        call_quietly(fn, args)
    for args in itertools.product(range(len(zoo())), repeat=2):
        values = zoo()
        call_quietly(sm4.CryptSM4, [values[i] for i in args])


KEY = "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8"
PUB = ("09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
       "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13")


def sm2_zoo():
    """The general zoo plus texts shaped like keys, points and signatures, good and broken."""
    g = sm2.default_ecc_table["g"]
    return zoo() + [KEY, PUB, g, g.upper(), g + "1", g + "0" * 64, g[:-1], "0" * 128, "f" * 192,
                    "04" + PUB, PUB[:64] + "zz" + PUB[66:], b"\x00" * 96, bytes(range(200)),
                    bytearray(100), 2**256 + 3, -5, int(sm2.default_ecc_table["n"], 16)]


def test_sm2_methods_survive_any_state_and_arguments():
    rng = random.Random(9)
    methods = ["_kg", "_double_point", "_add_point", "_convert_jacb_to_nor", "verify", "sign",
               "encrypt", "decrypt", "_sm3_z", "sign_with_sm3", "verify_with_sm3",
               "recover_public_keys"]
    tables = [sm2.default_ecc_table, {}, {"n": "7", "p": "b", "g": "1" * 2, "a": "0", "b": "1"},
              dict(sm2.default_ecc_table, p=None)]
    for _ in range(3000):
        values = sm2_zoo()
        c = sm2.CryptSM2(KEY, PUB, mode=rng.choice([0, 1]), asn1=rng.random() < 0.5)
        for attr in ("private_key", "public_key", "para_len", "ecc_a3", "ecc_table", "mode", "asn1"):
            if rng.random() < 0.15:
                setattr(c, attr, values[rng.randrange(len(values))])
        if rng.random() < 0.1:
            c.ecc_table = rng.choice(tables)
        fn = getattr(c, rng.choice(methods))
        nargs = len(inspect.signature(fn).parameters)
        call_quietly(fn, [values[rng.randrange(len(values))] for _ in range(nargs)])
    for combo in random.Random(10).sample(list(itertools.product(range(len(sm2_zoo())), repeat=3)), 3000):
        values = sm2_zoo()
        call_quietly(sm2.CryptSM2, [values[i] for i in combo])


def test_tables_replaced_with_junk(monkeypatch):
    c = sm4.CryptSM4()
    c.set_key(bytes(16), 0)
    for junk in ([], [None] * 256, "x" * 256, None, [2**90] * 256):
        monkeypatch.setattr(sm4, "SM4_BOXES_TABLE", junk)
        monkeypatch.setattr(sm3, "T_j", junk)
        monkeypatch.setattr(sm3, "IV", junk)
        for call in (lambda: c.crypt_cbc(bytes(16), b"abc"), lambda: c.set_key(bytes(16), 1),
                     lambda: sm3.sm3_hash([1, 2, 3]), lambda: sm3.sm3_kdf(b"00", 40)):
            call_quietly(call, [])


def _leak_calls():
    c = sm4.CryptSM4()
    c.set_key(bytes(16), 0)
    d = sm4.CryptSM4(padding_mode=sm4.ISO9797M2)
    d.set_key(bytes(16), 1)

    class Fwd(sm4.CryptSM4):
        def one_round(self, sk, in_put):
            return super().one_round(sk, in_put)

    e = Fwd()
    e.set_key(bytes(16), 0)
    k = sm2.CryptSM2(KEY, PUB)
    kd = sm2.CryptSM2(KEY, PUB, asn1=True)
    ct = k.encrypt(b"abc")
    sig, der = k.sign(b"\x01" * 32, "ab" * 32), kd.sign(b"\x01" * 32, "ab" * 32)
    return [
        lambda: k.sign(b"\x01" * 32, "cd" * 32), lambda: kd.sign(b"\x02" * 40, "cd" * 32),
        lambda: k.verify(sig, b"\x01" * 32), lambda: kd.verify(der, b"\x01" * 32),
        lambda: kd.verify("3006020101020101", b"x"), lambda: k.verify("zz", b"x"),
        lambda: k.encrypt(b"abc"), lambda: k.decrypt(ct), lambda: k.decrypt(ct[:-1] + b"x"),
        lambda: k.decrypt(b"\x01" * 100), lambda: k.encrypt(b""),
        lambda: k.sign_with_sm3(b"m"), lambda: k.verify_with_sm3(sig, b"m"),
        lambda: k.recover_public_keys(sig, b"\x01" * 32), lambda: k.recover_public_keys("1" * 128, b"1"),
        lambda: k._kg(2**300, PUB), lambda: k._kg(5, PUB[:-2] + "00"), lambda: k._double_point(PUB + "1"),
        lambda: k._add_point(PUB, sm2.default_ecc_table["g"]), lambda: k._convert_jacb_to_nor(PUB),
        lambda: sm2.CryptSM2(KEY, PUB, mode=3),
        lambda: func.xor([1, 2, 3], b"ab"), lambda: func.xor(Sub([1]), iter([2])),
        lambda: func.rotl(2**40, 33), lambda: func.put_uint32_be(-2**70),
        lambda: func.list_to_bytes([1, 300]), lambda: func.random_hex(33),
        lambda: func.exp_mod(3, 2**100, 2**127 - 1), lambda: func.inv_mod(3, "x"),
        lambda: func.pkcs7_padding(Sub([1, 2])), lambda: func.pboc_padding([1]),
        lambda: func.iso9797m2_unpadding([1] * 20), lambda: func.xor(),
        lambda: sm3.sm3_hash(list(b"abc" * 30)), lambda: sm3.sm3_hash(Sub(b"abc")),
        lambda: sm3.sm3_cf(sm3.IV[:7], list(range(64))), lambda: sm3.sm3_kdf(b"00" * 40, 100),
        lambda: sm3.sm3_kdf(b"0", 4), lambda: sm3.sm3_ff_j(1, 2, 3, 99),
        lambda: c.crypt_cbc(bytes(16), b"x" * 40), lambda: c.crypt_ecb([1] * 15),
        lambda: d.crypt_ecb(bytes(32)), lambda: e.crypt_cbc(bytes(16), b"y" * 20),
        lambda: c.set_key(b"short", 1), lambda: c.one_round(c.sk, [300] * 16),
        lambda: sm4.CryptSM4._f(2**70, 1, 2, 3, -4),
    ]


def test_no_reference_leaks():
    import gc
    import tracemalloc
    calls = _leak_calls()

    def run(rounds):
        for _ in range(rounds):
            for call in calls:
                try:
                    call()
                except Exception:
                    pass

    run(50)
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    run(1000)
    gc.collect()
    grown = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    assert grown < 100_000, grown
