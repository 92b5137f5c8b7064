"""Calling an entry point many times, on success and on each error path, grows neither the number
of allocated blocks nor traced memory, and leaves the reference counts of its arguments and its
receiver as they were. Every entry point the fuzzing harness discovers must have cases here."""
import gc
import sys
import tracemalloc

import pytest

import fuzzing
from vorka.core import cryptor
from vorka.core.gmssl import func, sm2, sm3, sm4

KEY, PUB, NONCE = fuzzing.KEY, fuzzing.PUB, fuzzing.NONCE
P = int(fuzzing.P_HEX, 16)
ROUNDS = 100


class Sub(list):
    pass


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def fresh(make):
    """Arguments made anew for each call (the entry point changes them in place)."""
    make.fresh = True
    return make


def cases():
    """(entry point, callable, arguments) on the success path and on each kind of failure."""
    fuzzing._configure_settings()
    k, kd, k1 = sm2.CryptSM2(KEY, PUB), sm2.CryptSM2(KEY, PUB, asn1=True), sm2.CryptSM2(KEY, PUB, mode=1)
    sig, der = k.sign(b"\x01" * 32, NONCE), kd.sign(b"\x01" * 32, NONCE)
    sig3 = k.sign_with_sm3(b"m", NONCE)
    ct, ct1 = k.encrypt(b"abc"), k1.encrypt(b"abc" * 40)
    g = sm2.default_ecc_table["g"]
    jac = k._kg(5, g)
    other = sm2.CryptSM2(KEY, PUB, ecc_table=dict(sm2.default_ecc_table, p=fuzzing.N_HEX))
    c = sm4.CryptSM4()
    c.set_key(bytes(16), 0)
    cd = sm4.CryptSM4(mode=1, padding_mode=sm4.ISO9797M2)
    cd.set_key(bytes(16), 1)
    t = cryptor.SM2(KEY, PUB)
    tn = cryptor.SM2()
    tsig = t.sign_with_sm3("text", NONCE)
    h = cryptor.SM3()
    box = cryptor.SM4()
    hexct = box.encrypt("hello")
    importer = fuzzing.IMPORTER
    pkg = type(sys.modules["vorka"])("vorka_leak_pkg")
    spec = importer.find_spec("vorka.core.gmssl.func", None, None)
    fn = func.rotl
    return [
        # func
        ("func.bytes_to_list", func.bytes_to_list, (b"abc" * 20,)), ("func.bytes_to_list", func.bytes_to_list, (5,)),
        ("func.exp_mod", func.exp_mod, (3, 2**100, P)), ("func.exp_mod", func.exp_mod, (3, "x", 5)),
        ("func.get_uint32_be", func.get_uint32_be, ([1, 2, 3, 4],)), ("func.get_uint32_be", func.get_uint32_be, ([1],)),
        ("func.inv_mod", func.inv_mod, (3, P)), ("func.inv_mod", func.inv_mod, (3, "x")),
        ("func.iso9797m2_padding", func.iso9797m2_padding, (b"abc",)),
        ("func.iso9797m2_padding", func.iso9797m2_padding, (b"abc", "x")),
        ("func.iso9797m2_unpadding", func.iso9797m2_unpadding, fresh(lambda: ([1] * 15 + [0x80] + [0] * 16,))),
        ("func.iso9797m2_unpadding", func.iso9797m2_unpadding, ([1] * 3,)),
        ("func.list_to_bytes", func.list_to_bytes, ([1, 2, 3] * 30,)), ("func.list_to_bytes", func.list_to_bytes, ([1, 300],)),
        ("func.pboc_padding", func.pboc_padding, (b"abc", 16)), ("func.pboc_padding", func.pboc_padding, (None,)),
        ("func.pboc_unpadding", func.pboc_unpadding, fresh(lambda: ([1] * 15 + [0x80] + [0] * 16,))),
        ("func.pboc_unpadding", func.pboc_unpadding, ([1] * 3,)),
        ("func.pkcs7_padding", func.pkcs7_padding, (Sub([1, 2]), Index(8))),
        ("func.pkcs7_padding", func.pkcs7_padding, ([1], 0)),
        ("func.pkcs7_unpadding", func.pkcs7_unpadding, ([1] * 15 + [1],)), ("func.pkcs7_unpadding", func.pkcs7_unpadding, ([],)),
        ("func.put_uint32_be", func.put_uint32_be, (2**31,)), ("func.put_uint32_be", func.put_uint32_be, (-2**70,)),
        ("func.random_hex", func.random_hex, (64,)), ("func.random_hex", func.random_hex, ("x",)),
        ("func.rotl", func.rotl, (2**31 + 5, 7)), ("func.rotl", func.rotl, (2**40, "x")),
        ("func.xor", func.xor, ([1, 2, 3], b"ab")), ("func.xor", func.xor, ([1, "a"], [2, 3])),
        ("func.zero_padding", func.zero_padding, ([1, 2], 16)), ("func.zero_padding", func.zero_padding, ([1], 2**62)),
        ("func.zero_unpadding", func.zero_unpadding, ([1, 2, 0],)), ("func.zero_unpadding", func.zero_unpadding, ([], 1)),
        # sm3
        ("sm3.sm3_cf", sm3.sm3_cf, (list(sm3.IV), list(range(64)))), ("sm3.sm3_cf", sm3.sm3_cf, (sm3.IV[:7], list(range(64)))),
        ("sm3.sm3_ff_j", sm3.sm3_ff_j, (1, 2, 3, 20)), ("sm3.sm3_ff_j", sm3.sm3_ff_j, (1, 2, 3, 99)),
        ("sm3.sm3_gg_j", sm3.sm3_gg_j, (1, 2, 3, 20)), ("sm3.sm3_gg_j", sm3.sm3_gg_j, ("a", 2, 3, 20)),
        ("sm3.sm3_hash", sm3.sm3_hash, fresh(lambda: (list(b"abc" * 30),))), ("sm3.sm3_hash", sm3.sm3_hash, fresh(lambda: ([1, "x"],))),
        ("sm3.sm3_hash", sm3.sm3_hash, fresh(lambda: (bytearray(70000),))),
        ("sm3.sm3_kdf", sm3.sm3_kdf, (b"616263", 100)), ("sm3.sm3_kdf", sm3.sm3_kdf, (b"zz", 4)),
        ("sm3.sm3_p_0", sm3.sm3_p_0, (12345,)), ("sm3.sm3_p_0", sm3.sm3_p_0, (None,)),
        ("sm3.sm3_p_1", sm3.sm3_p_1, (12345,)), ("sm3.sm3_p_1", sm3.sm3_p_1, (None,)),
        # sm4
        ("sm4.CryptSM4", sm4.CryptSM4, (1, 4)), ("sm4.CryptSM4", sm4.CryptSM4, (1, 2, 3)),
        ("sm4.CryptSM4.__init__", c.__init__, (0, 3)), ("sm4.CryptSM4.__init__", c.__init__, (0, 3, 4)),
        ("sm4.CryptSM4._f", sm4.CryptSM4._f, (1, 2, 3, 4, 5)), ("sm4.CryptSM4._f", sm4.CryptSM4._f, (2**70, 1, 2, 3, -4)),
        ("sm4.CryptSM4._round_key", sm4.CryptSM4._round_key, (12345,)), ("sm4.CryptSM4._round_key", sm4.CryptSM4._round_key, ("x",)),
        ("sm4.CryptSM4.crypt_cbc", c.crypt_cbc, (bytes(16), b"x" * 40)), ("sm4.CryptSM4.crypt_cbc", c.crypt_cbc, (bytes(16), 5)),
        ("sm4.CryptSM4.crypt_cbc", c.crypt_cbc, (bytes(16), bytearray(70000))),
        ("sm4.CryptSM4.crypt_ecb", cd.crypt_ecb, (bytes(32),)), ("sm4.CryptSM4.crypt_ecb", c.crypt_ecb, ([1] * 15 + [None],)),
        ("sm4.CryptSM4.one_round", c.one_round, (c.sk, list(range(16)))), ("sm4.CryptSM4.one_round", c.one_round, (c.sk, [300] * 16)),
        ("sm4.CryptSM4.set_key", c.set_key, (bytes(16), 0)), ("sm4.CryptSM4.set_key", c.set_key, (b"short", 1)),
        # sm2
        ("sm2.CryptSM2", sm2.CryptSM2, (KEY, PUB)), ("sm2.CryptSM2", sm2.CryptSM2, (KEY, PUB, sm2.default_ecc_table, 3)),
        ("sm2.CryptSM2.__init__", k.__init__, (KEY, PUB)), ("sm2.CryptSM2.__init__", k.__init__, (KEY,)),
        ("sm2.CryptSM2._add_point", k._add_point, (jac, g)), ("sm2.CryptSM2._add_point", k._add_point, (jac, "zz" * 64)),
        ("sm2.CryptSM2._add_point", other._add_point, (jac, g)),
        ("sm2.CryptSM2._convert_jacb_to_nor", k._convert_jacb_to_nor, (jac,)),
        ("sm2.CryptSM2._convert_jacb_to_nor", k._convert_jacb_to_nor, (5,)),
        ("sm2.CryptSM2._double_point", k._double_point, (jac,)), ("sm2.CryptSM2._double_point", k._double_point, (PUB + "1",)),
        ("sm2.CryptSM2._kg", k._kg, (2**200 + 7, PUB)), ("sm2.CryptSM2._kg", k._kg, (5, PUB[:-2] + "zz")),
        ("sm2.CryptSM2._kg", other._kg, (7, g)),
        ("sm2.CryptSM2._sm3_z", k._sm3_z, (b"m",)), ("sm2.CryptSM2._sm3_z", k._sm3_z, (None,)),
        ("sm2.CryptSM2.decrypt", k.decrypt, (ct,)), ("sm2.CryptSM2.decrypt", k.decrypt, (ct[:-1] + b"x",)),
        ("sm2.CryptSM2.decrypt", k1.decrypt, (ct1,)), ("sm2.CryptSM2.decrypt", k.decrypt, (b"\x01" * 100,)),
        ("sm2.CryptSM2.decrypt", k.decrypt, ("text",)),
        ("sm2.CryptSM2.encrypt", k.encrypt, (b"abc",)), ("sm2.CryptSM2.encrypt", k.encrypt, (b"",)),
        ("sm2.CryptSM2.encrypt", k.encrypt, (bytearray(70000),)),
        ("sm2.CryptSM2.recover_public_keys", k.recover_public_keys, (sig, b"\x01" * 32)),
        ("sm2.CryptSM2.recover_public_keys", k.recover_public_keys, ("1" * 128, b"1", 29)),
        ("sm2.CryptSM2.sign", k.sign, (b"\x01" * 32, NONCE)), ("sm2.CryptSM2.sign", kd.sign, (b"\x02" * 40, NONCE)),
        ("sm2.CryptSM2.sign", k.sign, (b"\x01", "zz")),
        ("sm2.CryptSM2.sign_with_sm3", k.sign_with_sm3, (b"m", NONCE)),
        ("sm2.CryptSM2.sign_with_sm3", k.sign_with_sm3, (5, NONCE)),
        ("sm2.CryptSM2.verify", k.verify, (sig, b"\x01" * 32)), ("sm2.CryptSM2.verify", kd.verify, (der, b"\x01" * 32)),
        ("sm2.CryptSM2.verify", kd.verify, ("3006020101020101", b"x")), ("sm2.CryptSM2.verify", k.verify, ("zz", b"x")),
        ("sm2.CryptSM2.verify_with_sm3", k.verify_with_sm3, (sig3, b"m")),
        ("sm2.CryptSM2.verify_with_sm3", k.verify_with_sm3, (sig3, None)),
        # cryptor
        ("cryptor.configure_sm4", cryptor.configure_sm4, (fuzzing.SM4_KEY, bytearray(range(16)))),
        ("cryptor.configure_sm4", cryptor.configure_sm4, (b"short", bytes(16))),
        ("cryptor.configure_sm4", cryptor.configure_sm4, ("text" * 4, bytes(16))),
        ("cryptor.SM2", cryptor.SM2, (KEY, PUB)), ("cryptor.SM2", cryptor.SM2, (KEY, PUB, {}, 5)),
        ("cryptor.SM2.__init__", t.__init__, (KEY, PUB)), ("cryptor.SM2.__init__", t.__init__, (KEY, PUB, {}, 7)),
        ("cryptor.SM2.get_private_key", t.get_private_key, ()),
        ("cryptor.SM2.get_private_key", fresh(lambda: cryptor.SM2().get_private_key), ()),
        ("cryptor.SM2.get_public_key", t.get_public_key, ()),
        ("cryptor.SM2.get_public_key", fresh(lambda: cryptor.SM2().get_public_key), ()),
        ("cryptor.SM2.signature", t.signature, ("text",)), ("cryptor.SM2.signature", t.signature, (b"bytes",)),
        ("cryptor.SM2.signature", tn.signature, ("text",)),
        ("cryptor.SM2.validate", t.validate, (tsig, "text")), ("cryptor.SM2.validate", t.validate, ("zz", "text")),
        ("cryptor.SM2.sign_with_sm3", t.sign_with_sm3, ("text",)), ("cryptor.SM2.sign_with_sm3", t.sign_with_sm3, ("\ud800",)),
        ("cryptor.SM2.verify_with_sm3", t.verify_with_sm3, (tsig, "text")),
        ("cryptor.SM2.verify_with_sm3", t.verify_with_sm3, (tsig, 5)),
        ("cryptor.SM2.sign", t.sign, (b"\x01" * 32, NONCE)), ("cryptor.SM2.verify", t.verify, (sig, b"\x01" * 32)),
        ("cryptor.SM2.encrypt", t.encrypt, (b"abc",)), ("cryptor.SM2.decrypt", t.decrypt, (ct,)),
        ("cryptor.SM2.recover_public_keys", t.recover_public_keys, (sig, b"\x01" * 32)),
        ("cryptor.SM2._kg", t._kg, (5, g)), ("cryptor.SM2._double_point", t._double_point, (jac,)),
        ("cryptor.SM2._add_point", t._add_point, (jac, g)), ("cryptor.SM2._convert_jacb_to_nor", t._convert_jacb_to_nor, (jac,)),
        ("cryptor.SM2._sm3_z", t._sm3_z, (b"m",)),
        ("cryptor.SM3", cryptor.SM3, ()), ("cryptor.SM3", cryptor.SM3, (1,)),
        ("cryptor.SM3.__init__", h.__init__, ()), ("cryptor.SM3.__init__", h.__init__, (1,)),
        ("cryptor.SM3.hash", cryptor.SM3.hash, ("text é" * 10,)), ("cryptor.SM3.hash", cryptor.SM3.hash, (b"x",)),
        ("cryptor.SM3.hash", cryptor.SM3.hash, ("a" * 70000,)),
        ("cryptor.SM3.kdf", h.kdf, ("616263", 40)), ("cryptor.SM3.kdf", h.kdf, ("zz", 40)),
        ("cryptor.SM4", cryptor.SM4, ()), ("cryptor.SM4", cryptor.SM4, (1,)),
        ("cryptor.SM4.__init__", box.__init__, ()), ("cryptor.SM4.__init__", box.__init__, (1,)),
        ("cryptor.SM4.encrypt", box.encrypt, ("hello é",)), ("cryptor.SM4.encrypt", box.encrypt, (5,)),
        ("cryptor.SM4.decrypt", box.decrypt, (hexct,)), ("cryptor.SM4.decrypt", box.decrypt, (hexct[:-2],)),
        ("cryptor.SM4.decrypt", box.decrypt, ("zz",)),
        ("cryptor.SM4.crypt_ecb", box.crypt_ecb, (b"x" * 20,)), ("cryptor.SM4.crypt_cbc", box.crypt_cbc, (bytes(16), b"y")),
        ("cryptor.SM4.set_key", box.set_key, (bytes(16), 0)), ("cryptor.SM4.one_round", box.one_round, (c.sk, list(range(16)))),
        ("cryptor.SM4._f", cryptor.SM4._f, (1, 2, 3, 4, 5)), ("cryptor.SM4._round_key", cryptor.SM4._round_key, (7,)),
        # the importer, the package type and the function type
        ("vorka.Importer", type(importer), ()),
        ("vorka.Importer.find_spec", importer.find_spec, ("vorka.core.gmssl.sm3", None, None)),
        ("vorka.Importer.find_spec", importer.find_spec, ("vorka.nothing", None, None)),
        ("vorka.Importer.find_spec", importer.find_spec, (5, None, None)),
        ("vorka.Importer.create_module", importer.create_module, (spec,)),
        ("vorka.Importer.create_module", importer.create_module, (None,)),
        ("vorka.Importer.exec_module", importer.exec_module, fresh(lambda: (importer.create_module(spec),))),
        ("vorka.Importer.is_package", importer.is_package, ("vorka.core",)),
        ("vorka.Importer.is_package", importer.is_package, (5,)),
        ("vorka.Importer.__repr__", importer.__repr__, ()),
        ("vorka.Package", type(pkg), ("vorka_leak_pkg2",)), ("vorka.Package", type(pkg), (5,)),
        ("vorka.Package.__setattr__", pkg.__setattr__, ("__spec__", spec)),
        ("vorka.Package.__setattr__", pkg.__setattr__, ("__spec__", 5)),
        ("vorka.Package.__setattr__", pkg.__setattr__, ("x", [1])),
        ("vorka.Package.__delattr__", pkg.__delattr__, ("nothing",)),
        ("vorka.function", type(fn), ()),
        ("vorka.function.__call__", fn.__call__, (5, 3)), ("vorka.function.__call__", fn.__call__, (5,)),
        ("vorka.function.__get__", fn.__get__, (k, None)), ("vorka.function.__get__", fn.__get__, (None, None)),
        ("vorka.function.__repr__", fn.__repr__, ()),
        ("vorka.function.__setattr__", fn.__setattr__, ("__doc__", fn.__doc__)),
        ("vorka.function.__setattr__", fn.__setattr__, ("__name__", "x")),
        ("vorka.function.__delattr__", fn.__delattr__, ("nothing",)),
    ] + bytes_api_cases(sig, ct)


def bytes_api_cases(sig, ct):
    """The bytes API: each function on its success path and on its errors."""
    import vorka.sm2 as bsm2
    import vorka.sm3 as bsm3
    import vorka.sm4 as bsm4

    pem, der = bsm2.dump_private_key(KEY), bsm2.dump_private_key(KEY, "DER")
    locked = bsm2.dump_private_key(KEY, password=b"pw")
    spki = bsm2.dump_public_key(PUB)
    sig_der = bsm2.signature_to_der(sig)
    h = bsm3.new(b"abc")
    gcm = bsm4.SM4GCM(bytes(16))
    sealed = gcm.encrypt(bytes(12), b"data" * 5, b"ad")
    return [
        ("vorka.sm2.load_private_key", bsm2.load_private_key, (pem,)),
        ("vorka.sm2.load_private_key", bsm2.load_private_key, (der,)),
        ("vorka.sm2.load_private_key", bsm2.load_private_key, (locked, b"pw")),
        ("vorka.sm2.load_private_key", bsm2.load_private_key, (locked, b"wrong")),
        ("vorka.sm2.load_private_key", bsm2.load_private_key, (pem[:-40],)),
        ("vorka.sm2.load_private_key", bsm2.load_private_key, (der + b"\x00",)),
        ("vorka.sm2.load_private_key", bsm2.load_private_key, (5,)),
        ("vorka.sm2.load_public_key", bsm2.load_public_key, (spki,)),
        ("vorka.sm2.load_public_key", bsm2.load_public_key, (spki[:-30],)),
        ("vorka.sm2.load_public_key", bsm2.load_public_key, (pem,)),
        ("vorka.sm2.dump_private_key", bsm2.dump_private_key, (KEY, "DER")),
        ("vorka.sm2.dump_private_key", bsm2.dump_private_key, ("zz",)),
        ("vorka.sm2.dump_private_key", bsm2.dump_private_key, (KEY, "XML")),
        ("vorka.sm2.dump_public_key", bsm2.dump_public_key, (PUB,)),
        ("vorka.sm2.dump_public_key", bsm2.dump_public_key, ("04" + "0" * 128,)),
        ("vorka.sm2.signature_to_der", bsm2.signature_to_der, (sig,)),
        ("vorka.sm2.signature_to_der", bsm2.signature_to_der, ("0" * 128,)),
        ("vorka.sm2.signature_from_der", bsm2.signature_from_der, (sig_der,)),
        ("vorka.sm2.signature_from_der", bsm2.signature_from_der, (sig_der + b"\x00",)),
        ("vorka.sm2.ciphertext_to_der", bsm2.ciphertext_to_der, (ct,)),
        ("vorka.sm2.ciphertext_to_der", bsm2.ciphertext_to_der, (ct[:50],)),
        ("vorka.sm2.ciphertext_from_der", bsm2.ciphertext_from_der, (bsm2.ciphertext_to_der(ct),)),
        ("vorka.sm2.ciphertext_from_der", bsm2.ciphertext_from_der, (b"\x30\x00",)),
        ("vorka.sm3.SM3Hash", type(h), ()),
        ("vorka.sm3.SM3Hash.copy", h.copy, ()), ("vorka.sm3.SM3Hash.digest", h.digest, ()),
        ("vorka.sm3.SM3Hash.hexdigest", h.hexdigest, ()),
        ("vorka.sm3.SM3Hash.update", h.update, (b"x" * 3000,)), ("vorka.sm3.SM3Hash.update", h.update, ("x",)),
        ("vorka.sm3.new", bsm3.new, (b"abc",)), ("vorka.sm3.new", bsm3.new, (5,)),
        ("vorka.sm3.digest", bsm3.digest, (b"abc",)), ("vorka.sm3.digest", bsm3.digest, ("abc",)),
        ("vorka.sm3.hmac_digest", bsm3.hmac_digest, (b"k" * 100, b"m")),
        ("vorka.sm3.hmac_digest", bsm3.hmac_digest, (b"k", None)),
        ("vorka.sm3.kdf", bsm3.kdf, (b"z", 100)), ("vorka.sm3.kdf", bsm3.kdf, (b"z", -1)),
        ("vorka.sm4.InvalidTag", bsm4.InvalidTag, ()),
        ("vorka.sm4.SM4GCM", bsm4.SM4GCM, (bytes(16),)), ("vorka.sm4.SM4GCM", bsm4.SM4GCM, (bytes(15),)),
        ("vorka.sm4.SM4GCM.encrypt", gcm.encrypt, (bytes(12), b"data" * 5, b"ad")),
        ("vorka.sm4.SM4GCM.encrypt", gcm.encrypt, (b"", b"data", None)),
        ("vorka.sm4.SM4GCM.decrypt", gcm.decrypt, (bytes(12), sealed, b"ad")),
        ("vorka.sm4.SM4GCM.decrypt", gcm.decrypt, (bytes(12), sealed, b"other")),
        ("vorka.sm4.SM4GCM.generate_key", bsm4.SM4GCM.generate_key, ()),
    ]


CASES = cases()


def _run(fn, args, rounds):
    for _ in range(rounds):
        a = args() if callable(args) else args
        f = fn() if getattr(fn, "fresh", False) else fn
        try:
            f(*a)
        except Exception:
            pass


def test_every_discovered_entry_point_has_cases():
    covered = {name for name, _, _ in CASES}
    assert sorted(e.name for e in fuzzing.ENTRIES if e.name not in covered) == []


@pytest.fixture(scope="module")
def traced():
    tracemalloc.start()
    yield
    tracemalloc.stop()


@pytest.mark.parametrize("case", range(len(CASES)), ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_repeated_calls_keep_memory_and_reference_counts(case, traced):
    name, fn, args = CASES[case]
    watched = [] if callable(args) else list(args)
    receiver = getattr(fn, "__self__", None)
    if receiver is not None and not isinstance(receiver, type(sys)):
        watched.append(receiver)
    _run(fn, args, 30)
    gc.collect()
    # Only objects this case holds alone (not small ints, None or interned texts, shared by all).
    watched = [o for o in watched if sys.getrefcount(o) < 50]
    counts = [sys.getrefcount(o) for o in watched]
    # Three windows of ROUNDS calls: a leak of one block per call shows in each as at least
    # ROUNDS blocks; the interpreter's caches and free lists filling up show in the first only.
    blocks, traced_bytes = [], []
    for _ in range(3):
        b, t = sys.getallocatedblocks(), tracemalloc.get_traced_memory()[0]
        _run(fn, args, ROUNDS)
        gc.collect()
        blocks.append(sys.getallocatedblocks() - b)
        traced_bytes.append(tracemalloc.get_traced_memory()[0] - t)
    assert [sys.getrefcount(o) for o in watched] == counts
    assert min(blocks) < ROUNDS // 10, f"{name}: {blocks} blocks more in three runs of {ROUNDS} calls"
    assert min(traced_bytes) < 16 * ROUNDS, f"{name}: {traced_bytes} bytes more in three runs of {ROUNDS} calls"
