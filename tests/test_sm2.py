"""vorka.core.gmssl.sm2: the curve table, CryptSM2's point arithmetic, signatures, encryption and
public key recovery, checked against the standards' examples, a plain model of the text-level walk
(sm2_model.py) and the openssl command line.

CryptSM2 is looked up at each use (through `sm2.CryptSM2`), so a module without it fails each test
with the missing name instead of failing the whole file at import."""
import binascii
import inspect
import os
import random

import pytest

import Cryptodome.Util.asn1 as asn1
from vorka.core.gmssl import func, sm2, sm3

from sm2_model import (RECOMMENDED, TEST_CURVE_2012, ModelSM2, affine_mul, der_int, der_items,
                       der_read_signature, der_seq, der_signature, der_tlv, kdf, on_curve, table_ints)
from openssl_cli import DISTID, openssl_runner, spki_der
from sm2_model import sm3 as sm3_model

N = int(RECOMMENDED["n"], 16)
P = int(RECOMMENDED["p"], 16)
G = RECOMMENDED["g"]

# Recommended-curve sample: identity 1234567812345678, M = "message digest".
REC_D = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8"
REC_PA = ("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
          "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13").lower()
REC_E = "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640".lower()
REC_K = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21"
REC_SIG = ("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
           "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA").lower()
REC_C3 = "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766".lower()
REC_C2 = "21886CA989CA9C7D58087307CA93092D651EFA".lower()

# 2012 test curve examples.
T12_D = "128B2FA8BD433C6C068C8D803DFF79792A519A55171B1B650C23661D15897263"
T12_PA = ("0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A"
          "7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857")
T12_E = "B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76"
T12_K = "6CB28D99385C175C94F94E934817663FC176D925DD72B727260DBAAE1FB2F96F"
T12_SIG = ("40F1EC59F793D9F49E09DCEF49130D4194F79FB1EED2CAA55BACDB49C4E755D1"
           "6FC6DAC32C5D5CF10C77DFB20F7C2EB667A457872FB09EC56327A67EC7DEEBE7").lower()
T12_DB = "1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0"
T12_PB = ("435B39CCA8F3B508C1488AFC67BE491A0F7BA07E581A0E4849A5CF70628A7E0A"
          "75DDBA78F15FEECB4C7895E2C1CDF5FE01DEBB2CDBADF45399CCF77BBA076A42")
T12_ENC_K = "4C62EEFD6ECFC2B95B92FD6C3D9575148AFA17425546D49018E5388D49DD7B4F"
T12_CT = ("245C26FB68B1DDDDB12C4B6BF9F2B6D5FE60A383B0D18D1C4144ABF17F6252E7"
          "76CB9264C2A7E88E52B19903FDC47378F605E36811F5C07423A24B84400F01B8"
          "650053A89B41C418B0C3AAD00D886C00286467"
          "9C3D7360C30156FAB7C80A0276712DA9D8094A634B766D3A285E07480653426D").lower()

# The recommended curve again, but every coordinate one byte wider: para_len 66, a 264-bit walk.
WIDE = dict(RECOMMENDED, n="00" + RECOMMENDED["n"], g="00" + G[:64] + "00" + G[64:])

# Other curves for the generic path: a 192-bit prime curve (para_len 48, a = p - 3) and a curve
# with a = 0 (ecc_a3 = 3).
CURVE_192 = {
    "n": "FFFFFFFFFFFFFFFFFFFFFFFF99DEF836146BC9B1B4D22831",
    "p": "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFF",
    "g": "188da80eb03090f67cbf20eb43a18800f4ff0afd82ff1012" "07192b95ffc8da78631011ed6b24cdd573f977a11e794811",
    "a": "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFFFFFFFFFC",
    "b": "64210519E59C80E70FA7E9AB72243049FEB8DEECC146B9B1",
}
CURVE_A0 = {
    "n": "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141",
    "p": "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F",
    "g": "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
         "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
    "a": "0",
    "b": "7",
}
OTHER_TABLES = {"2012 test curve": TEST_CURVE_2012, "para_len 66": WIDE, "192-bit": CURVE_192, "a = 0": CURVE_A0}

MODE_MESSAGE = "mode must be one of (0, 1)"
METHODS = ["__init__", "_kg", "_double_point", "_add_point", "_convert_jacb_to_nor", "verify", "sign",
           "encrypt", "decrypt", "_sm3_z", "sign_with_sm3", "verify_with_sm3", "recover_public_keys"]


def make(*args, **kwargs):
    return sm2.CryptSM2(*args, **kwargs)


def subclass(*mixins, **methods):
    return type("Sub", mixins + (sm2.CryptSM2,), methods)


def point_text(table, pt):
    width = len(table["n"])
    return "%0*x%0*x" % (width, pt[0], width, pt[1])


def keypair(rng, table=RECOMMENDED):
    c, g = table_ints(table)
    d = rng.randrange(1, c["n"] - 1)
    return "%064x" % d, point_text(table, affine_mul(table, d, g))


def pair(rng, table=RECOMMENDED, **kwargs):
    """A library object and a model object with the same fresh key pair."""
    d, pub = keypair(rng, table)
    return make(d, pub, table, **kwargs), ModelSM2(d, pub, table, **kwargs)


def fixed_nonce(monkeypatch, K):
    """Replaces the random digits that sm2 reaches through its func binding; records the counts."""
    counts = []

    def random_hex(x):
        counts.append(x)
        return K
    monkeypatch.setattr(sm2.func, "random_hex", random_hex)
    return counts


def encrypt_some(c, msg):
    """A short message meets an all-zero key stream for one nonce in 256**len(msg), and encrypt
    then returns None; draw again in that case."""
    for _ in range(8):
        ct = c.encrypt(msg)
        if ct is not None:
            return ct
    raise AssertionError("encrypt kept returning None")


def data_for(model, K, r=None, s=None):
    """Data (e, 32 bytes) that makes sign(data, K) give the wanted r, or the wanted s."""
    k, d = int(K, 16), int(model.private_key, 16)
    x = int(model._kg(k, G)[:64], 16)
    d1 = pow(d + 1, N - 2, N)
    if s is not None:
        r = (s - d1 * k) * pow(d1 - 1, -1, N) % N
    return ((r - x) % N).to_bytes(32, "big")


def curve_point_with_small_x(table=RECOMMENDED):
    """A curve point whose x is small enough that x + p still fits the coordinate width."""
    c, _ = table_ints(table)
    p = c["p"]
    for x in range(1, 1000):
        g = (x ** 3 + c["a"] * x + c["b"]) % p
        y = pow(g, (p + 1) // 4, p)
        if y * y % p == g:
            return x, y
    raise AssertionError("no point found")


# --- module, table and class ---

def test_module_bindings_in_order():
    names = [k for k in vars(sm2) if not k.startswith("__")]
    assert names == ["binascii", "unhexlify", "DerSequence", "DerInteger", "sm3", "func",
                     "default_ecc_table", "CryptSM2"]
    assert sm2.binascii is binascii and sm2.unhexlify is binascii.unhexlify
    assert sm2.DerSequence is asn1.DerSequence and sm2.DerInteger is asn1.DerInteger
    assert sm2.sm3 is sm3 and sm2.func is func
    assert sm2.__doc__ is None


def test_cryptor_binds_the_class():
    from vorka.core import cryptor
    assert cryptor.CryptSM2 is sm2.CryptSM2 and cryptor.default_ecc_table is sm2.default_ecc_table
    names = [k for k in vars(cryptor) if not k.startswith("__")]
    assert names[:8] == ["random_hex", "bytes_to_list", "CryptSM2", "default_ecc_table", "sm3_hash",
                         "sm3_kdf", "CryptSM4", "SM4_ENCRYPT"]


def test_default_table():
    t = sm2.default_ecc_table
    assert type(t) is dict and list(t) == ["n", "p", "g", "a", "b"]
    # Exact texts, letter case included: only g is lower case.
    assert t == RECOMMENDED
    c, g = table_ints(t)
    assert c["a"] == c["p"] - 3 and on_curve(t, *g) and affine_mul(t, c["n"], g) is None


def test_class_shape():
    cls = sm2.CryptSM2
    assert type(cls) is type and cls.__bases__ == (object,) and cls.__module__ == "vorka.core.gmssl.sm2"
    assert [k for k in vars(cls) if k in METHODS or not k.startswith("__")] == METHODS
    assert cls.__doc__ is None
    for name in ("__init__", "sign", "_sm3_z", "recover_public_keys"):
        assert getattr(cls, name).__doc__, name
    assert "C1C2C3" in cls.__init__.__doc__.replace(" ", "") and "C1C3C2" in cls.__init__.__doc__.replace(" ", "")
    for name in set(METHODS) - {"__init__", "sign", "_sm3_z", "recover_public_keys"}:
        assert getattr(cls, name).__doc__ is None, name
    # Ordinary class: subclassable, instances take new attributes.
    obj = subclass()(REC_D, REC_PA)
    obj.extra = 1
    assert isinstance(obj, cls)


@pytest.mark.parametrize("name, params", [
    ("__init__", "(self, private_key, public_key, ecc_table=D, mode=0, asn1=False)"),
    ("_kg", "(self, k, Point)"),
    ("_double_point", "(self, Point)"),
    ("_add_point", "(self, P1, P2)"),
    ("_convert_jacb_to_nor", "(self, Point)"),
    ("verify", "(self, Sign, data)"),
    ("sign", "(self, data, K)"),
    ("encrypt", "(self, data)"),
    ("decrypt", "(self, data)"),
    ("_sm3_z", "(self, data)"),
    ("sign_with_sm3", "(self, data, random_hex_str=None)"),
    ("verify_with_sm3", "(self, sign, data)"),
    ("recover_public_keys", "(self, sign: str, data: bytes, v: int = None)"),
])
def test_method_signatures(name, params):
    sig = inspect.signature(getattr(sm2.CryptSM2, name))
    if name == "__init__":
        assert sig.parameters["ecc_table"].default is sm2.default_ecc_table
        sig = sig.replace(parameters=[p.replace(default="D") if p.name == "ecc_table" else p
                                      for p in sig.parameters.values()])
        params = params.replace("=D", "='D'")
    assert str(sig) == params
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())


# --- constructor ---

@pytest.mark.parametrize("given, stored", [
    ("04" + REC_PA, REC_PA),
    ("04" + REC_PA[2:], "04" + REC_PA[2:]),   # 128 digits that happen to start with 04
    ("04" + REC_PA + "0", "04" + REC_PA + "0"),
    ("05" + REC_PA, "05" + REC_PA),
    (REC_PA, REC_PA),
    (None, None),
    ("", ""),
])
def test_public_key_prefix_rule(given, stored):
    assert make(REC_D, given).public_key == stored


def test_constructor_attributes():
    c = make(REC_D.lower(), REC_PA)
    assert (c.private_key, c.public_key, c.para_len, c.ecc_a3, c.mode, c.asn1) == \
        (REC_D.lower(), REC_PA, 64, 0, 0, False)
    assert c.ecc_table is sm2.default_ecc_table
    t = dict(TEST_CURVE_2012)
    c = make(None, None, t, 1, "yes")
    assert c.ecc_table is t and c.private_key is None and c.mode == 1 and c.asn1 == "yes"
    assert c.ecc_a3 == (int(t["a"], 16) + 3) % int(t["p"], 16) != 0
    assert make(None, None, WIDE).para_len == 66
    c = make(ecc_table=t, mode=True, asn1=True, private_key=REC_D, public_key=REC_PA)
    assert c.mode is True and c.private_key == REC_D


REC_A, REC_P = sm2.default_ecc_table["a"], sm2.default_ecc_table["p"]


@pytest.mark.parametrize("a, p", [
    (REC_A, REC_P), (REC_A.lower(), REC_P), ("0" + REC_A, REC_P.lower()),
    (REC_A, TEST_CURVE_2012["p"]), (TEST_CURVE_2012["a"], REC_P),
    ("zz", REC_P), (REC_A, "zz"), (REC_A, "0"),
])
def test_ecc_a3_from_any_a_and_p(a, p):
    """ecc_a3 is (a + 3) mod p whatever the texts; an entry int(text, 16) refuses, or p = 0,
    raises as the computation does, also beside the recommended curve's own a."""
    table = {**sm2.default_ecc_table, "a": a, "p": p}
    try:
        want = (int(a, 16) + 3) % int(p, 16)
    except (ValueError, ZeroDivisionError) as e:
        with pytest.raises(type(e)):
            make(None, None, table)
        return
    assert make(None, None, table).ecc_a3 == want


@pytest.mark.parametrize("mode", [2, -1, "1", None, 0.5, (0, 1)])
def test_mode_must_be_zero_or_one(mode):
    with pytest.raises(AssertionError) as ei:
        make(REC_D, REC_PA, mode=mode)
    assert str(ei.value) == MODE_MESSAGE


@pytest.mark.parametrize("mode", [0, 1, True, False, 1.0])
def test_mode_accepted(mode):
    assert make(REC_D, REC_PA, mode=mode).mode == mode


def test_table_without_entries():
    for missing in "nap":
        with pytest.raises(KeyError):
            make(REC_D, REC_PA, {k: v for k, v in RECOMMENDED.items() if k != missing})


# --- known answers ---

def test_recommended_curve_sample(monkeypatch):
    c = make(REC_D, REC_PA)
    assert c._kg(int(REC_D, 16), G) == REC_PA
    assert c._sm3_z(b"message digest") == REC_E
    assert c.sign_with_sm3(b"message digest", REC_K) == REC_SIG
    assert c.sign(bytes.fromhex(REC_E), REC_K) == REC_SIG
    assert c.verify_with_sm3(REC_SIG, b"message digest") is True
    assert c.verify(REC_SIG, bytes.fromhex(REC_E)) is True
    assert REC_PA in c.recover_public_keys(REC_SIG, bytes.fromhex(REC_E))
    r, s = int(REC_SIG[:64], 16), int(REC_SIG[64:], 16)
    der = make(REC_D, REC_PA, asn1=True)
    assert der.sign_with_sm3(b"message digest", REC_K) == der_signature(r, s)
    assert der.verify_with_sm3(der_signature(r, s), b"message digest") is True
    counts = fixed_nonce(monkeypatch, REC_K)
    assert c.sign_with_sm3(b"message digest") == REC_SIG and counts == [64]


def test_recommended_curve_encryption(monkeypatch):
    counts = fixed_nonce(monkeypatch, REC_K)
    c1 = make(REC_D, REC_PA)._kg(int(REC_K, 16), G)
    ct = make(REC_D, REC_PA, mode=1).encrypt(b"encryption standard")
    assert counts == [64]
    assert type(ct) is bytes and ct.hex() == c1 + REC_C3 + REC_C2
    ct0 = make(REC_D, REC_PA, mode=0).encrypt(b"encryption standard")
    assert ct0.hex() == c1 + REC_C2 + REC_C3
    assert make(REC_D, REC_PA, mode=1).decrypt(ct) == b"encryption standard"
    assert make(REC_D, REC_PA).decrypt(ct0) == b"encryption standard"


def test_2012_test_curve_examples(monkeypatch):
    t = dict(TEST_CURVE_2012)
    signer = make(T12_D, None, t)
    assert signer._kg(int(T12_D, 16), t["g"]) == T12_PA.lower()
    signer = make(T12_D, T12_PA, t)
    assert signer.sign(bytes.fromhex(T12_E), T12_K) == T12_SIG
    assert signer.verify(T12_SIG, bytes.fromhex(T12_E)) is True
    assert signer.verify(T12_SIG, bytes.fromhex(T12_E[:-1] + "7")) is False
    recipient = make(T12_DB, T12_PB.lower(), t)
    assert recipient._kg(int(T12_DB, 16), t["g"]) == T12_PB.lower()
    fixed_nonce(monkeypatch, T12_ENC_K)
    assert recipient.encrypt(b"encryption standard").hex() == T12_CT
    assert recipient.decrypt(bytes.fromhex(T12_CT)) == b"encryption standard"


# --- exact texts ---

def test_point_texts_keep_width_and_case():
    """Multipliers whose products have leading zero digits, compared with the model's texts."""
    c, m = make(REC_D, REC_PA), ModelSM2(REC_D, REC_PA)
    rng = random.Random(1)
    found = 0
    for _ in range(400):
        k = rng.randrange(1, N)
        text = c._kg(k, G)
        assert len(text) == 128 and text == text.lower()
        if text[0] == "0" or text[64] == "0":
            assert text == m._kg(k, G)
            found += 1
    assert found >= 5


def test_jacobian_texts_equal_model():
    """_double_point and _add_point return the exact representative of the formulas, for points
    on and off the curve, unreduced inputs and any z."""
    c, m = make(REC_D, REC_PA), ModelSM2(REC_D, REC_PA)
    rng = random.Random(2)
    texts = [G, G + "1", REC_PA + "1", G.upper() + "1"]
    for _ in range(60):
        texts.append("%064x%064x%064x" % tuple(rng.randrange(1 << 256) for _ in range(3)))
        texts.append("%064x%064x" % (rng.randrange(1 << 256), rng.randrange(1 << 256))
                     + "%x" % rng.randrange(1, 1 << rng.choice([4, 64, 256, 300])))
    extremes = [0, 1, 2, P - 1, P, P + 1, (1 << 256) - 1, 1 << 255, N, (1 << 224) - 1, 1 << 224]
    for x in extremes:
        for y in extremes[::2]:
            texts.append("%064x%064x" % (x, y))
            texts.append("%064x%064x%064x" % (x, y, rng.choice(extremes)))
    jac = G + "1"
    for _ in range(20):  # texts the walk itself produces
        jac = m._double_point(jac)
        texts.append(jac)
        texts.append(m._add_point(jac, REC_PA))
    for t in texts:
        d = c._double_point(t)
        assert d == m._double_point(t) and len(d) == 192 and d == d.lower(), t
        for addend in (G, REC_PA, texts[rng.randrange(len(texts))]):
            a = c._add_point(t, addend)
            assert a == m._add_point(t, addend) and len(a) == 192, (t, addend)
        assert c._convert_jacb_to_nor(t if len(t) > 128 else t + "1") == \
            m._convert_jacb_to_nor(t if len(t) > 128 else t + "1"), t


def test_point_operation_text_rules():
    c = make(REC_D, REC_PA)
    doubled = c._double_point(G)
    for z in ["1", "01", "0" * 63 + "1", "%x" % (P + 1), " 0x1", "0_1"]:
        assert c._double_point(G + z) == doubled, z
    assert c._convert_jacb_to_nor(doubled) == c._kg(2, G) == point_text(RECOMMENDED, affine_mul(RECOMMENDED, 2, table_ints(RECOMMENDED)[1]))
    added = c._add_point(doubled, G)
    for tail in ["", "1", "0" * 64, "zz", "%064x" % 12345]:
        assert c._add_point(doubled, G + tail) == added, tail
    assert c._add_point(G, G) == c._add_point(G + "1", G)
    assert c._add_point(G, G)[128:] == "0" * 64 and c._convert_jacb_to_nor(c._add_point(G, G)) is None
    neg_g = point_text(RECOMMENDED, (int(G[:64], 16), P - int(G[64:], 16)))
    assert c._add_point(G, neg_g)[128:] == "0" * 64
    assert c._convert_jacb_to_nor(G + "0" * 64) is None
    for short in ["", "1", G[:127]]:
        assert c._double_point(short) is None
        assert c._add_point(short, G) is None and c._add_point(G, short) is None
    with pytest.raises(ValueError):
        c._convert_jacb_to_nor(G)


@pytest.mark.parametrize("target", [
    dict(r=1), dict(r=0xff), dict(r=(1 << 248) - 1), dict(r=1 << 255), dict(r=(1 << 255) - 1),
    dict(s=5), dict(s=(1 << 252) + 3), dict(s=1 << 255), dict(s=N - 1), dict(r=N - 1),
])
def test_signature_texts(target):
    """Leading zero digits in the plain text; minimal INTEGERs in DER (00 when the top bit is set,
    shorter when the value is)."""
    K = "%064x" % 0x1234567890ABCDEF1234567890ABCDEF
    m = ModelSM2(REC_D, REC_PA)
    data = data_for(m, K, **target)
    plain = make(REC_D, REC_PA).sign(data, K)
    r, s = int(plain[:64], 16), int(plain[64:], 16)
    assert plain == m.sign(data, K) and len(plain) == 128
    assert target.get("r", r) == r and target.get("s", s) == s
    der = make(REC_D, REC_PA, asn1=True).sign(data, K)
    assert der == der_signature(r, s) and der.startswith("30")
    assert der == asn1.DerSequence([asn1.DerInteger(r), asn1.DerInteger(s)]).encode().hex()
    assert make(REC_D, REC_PA).verify(plain, data) is True
    assert make(REC_D, REC_PA, asn1=True).verify(der, data) is True


def test_degenerate_signatures_are_none():
    K = "%064x" % 0xABCDEF
    m = ModelSM2(REC_D, REC_PA)
    k = int(K, 16)
    x = int(m._kg(k, G)[:64], 16)
    d1 = pow(int(REC_D, 16) + 1, N - 2, N)
    for asn in (False, True):
        c = make(REC_D, REC_PA, asn1=asn)
        assert c.sign(((N - x) % N).to_bytes(32, "big"), K) is None            # R = 0
        assert c.sign(((N - k - x) % N).to_bytes(32, "big"), K) is None        # R + k = n
        r_for_s0 = (-d1 * k) * pow(d1 - 1, -1, N) % N
        assert c.sign(((r_for_s0 - x) % N).to_bytes(32, "big"), K) is None     # S = 0
        for nonce in ["0" * 64, RECOMMENDED["n"], "%064x" % (N + 2)]:          # no point for the nonce
            assert c.sign(b"\x01" * 32, nonce) is None, nonce
        m.asn1 = asn
        for nonce in ["%064x" % (N + 1), "f" * 64, "%064x" % (N + 3)]:            # used unreduced
            assert c.sign(b"\x01" * 32, nonce) == m.sign(b"\x01" * 32, nonce) is not None, nonce


def test_private_keys_and_data_at_the_edges(monkeypatch):
    """Keys at and beyond the ends of the range and data far longer than the order go through
    unreduced, exactly as the model takes them."""
    K = "%064x" % 0x5EED
    fixed_nonce(monkeypatch, K)
    datas = [b"\x00", b"\xff" * 100, N.to_bytes(32, "big"), b"\x00" * 31 + b"\x01"]
    for d in [1, 2, N - 2, N - 1, N, N + 1, (1 << 256) - 1, 0]:
        key = "%064x" % d
        pub = ModelSM2(key, None)._kg(d, G) if d % N else REC_PA
        for asn in (False, True):
            lib, model = make(key, pub, asn1=asn, mode=1), ModelSM2(key, pub, asn1=asn, mode=1)
            for data in datas:
                assert outcome(lib.sign, data, K) == outcome(model.sign, data, K), (d, data)
                sig = model.sign(data, K)
                if sig is not None:
                    assert outcome(lib.verify, sig, data) == outcome(model.verify, sig, data), (d, data)
            ct = ModelSM2(key, REC_PA, mode=1).encrypt(b"edge", K)
            assert outcome(lib.decrypt, ct) == outcome(model.decrypt, ct), d


def test_verify_returns_integer_zero_when_r_plus_s_is_n():
    data = os.urandom(32)
    for r in (1, N // 2, N - 1):
        for asn in (False, True):
            c = make(REC_D, REC_PA, asn1=asn)
            sig = der_signature(r, N - r) if asn else "%064x%064x" % (r, N - r)
            result = c.verify(sig, data)
            assert result == 0 and type(result) is int and not isinstance(result, bool)


def test_ciphertext_layouts(monkeypatch):
    rng = random.Random(3)
    d, pub = keypair(rng)
    K = "%064x" % rng.randrange(1, N)
    fixed_nonce(monkeypatch, K)
    for n in (1, 31, 32, 33, 100):
        msg = bytes(rng.randrange(256) for _ in range(n))
        c0, c1 = make(d, pub, mode=0).encrypt(msg), make(d, pub, mode=1).encrypt(msg)
        assert len(c0) == len(c1) == 96 + n
        assert c0[:64] == c1[:64] and c0[64:-32] == c1[96:] and c0[-32:] == c1[64:96]
        assert c0 == ModelSM2(d, pub, mode=0).encrypt(msg, K)
        assert c1 == ModelSM2(d, pub, mode=1).encrypt(msg, K)
    assert make(d, pub, mode=True).encrypt(b"x") == make(d, pub, mode=1).encrypt(b"x")


def test_recovery(monkeypatch):
    rng = random.Random(4)
    c, m = pair(rng)
    for _ in range(3):
        data = os.urandom(32)
        sig = c.sign(data, "%064x" % rng.randrange(1, N))
        both = c.recover_public_keys(sig, data)
        assert type(both) is set and len(both) == 2 and c.public_key in both
        assert both == m.recover_public_keys(sig, data)
        other = (both - {c.public_key}).pop()
        assert len(other) == 128 and other == other.lower()
        assert make(None, other).verify(sig, data) is True
        even, odd = c.recover_public_keys(sig, data, 27), c.recover_public_keys(sig, data, v=28)
        assert len(even) == len(odd) == 1 and even | odd == both
        assert even == m.recover_public_keys(sig, data, 27) and odd == m.recover_public_keys(sig, data, 28)
        assert c.recover_public_keys(sig + "1b", data, 28) == even
        assert c.recover_public_keys(sig + "1C", data) == odd
        assert c.recover_public_keys(sig, data, 0) == both == c.recover_public_keys(sig.upper(), data)
        # A DER object still reads the plain text; other recovery values are not refused.
        assert make(None, None, asn1=True).recover_public_keys(sig, data) == both
        assert c.recover_public_keys(sig, data, 29) == m.recover_public_keys(sig, data, 29)
        assert c.recover_public_keys(sig + "1d", data) == m.recover_public_keys(sig + "1d", data)
    t12 = dict(TEST_CURVE_2012)
    c, m = pair(rng, t12)
    data = os.urandom(32)
    sig = c.sign(data, "%064x" % rng.randrange(1, N // 2))
    assert c.public_key in c.recover_public_keys(sig, data) == m.recover_public_keys(sig, data)


def test_recovery_failures():
    data = b"\x00\x01" * 16
    e = int(data.hex(), 16)
    c = make(None, None)
    c_int, _ = table_ints(RECOMMENDED)
    r = next(r for r in range(1, 1000)
             if pow((((r - e) % N) ** 3 + c_int["a"] * ((r - e) % N) + c_int["b"]) % P, (P - 1) // 2, P) == P - 1)
    with pytest.raises(ValueError) as ei:
        c.recover_public_keys("%064x%064x" % (r, 7), data)
    assert str(ei.value) == "y*y == g (mod p) 验证失败"
    # (s + r) mod n = 0: every candidate is n times a point.
    r = next(r for r in range(1, 1000) if not isinstance(_try_recover(c, r, N - r, data), Exception))
    assert c.recover_public_keys("%064x%064x" % (r, N - r), data) == {None}
    with pytest.raises(ValueError):
        c.recover_public_keys("ab" * 32, data)
    with pytest.raises(ValueError):
        c.recover_public_keys(REC_SIG, b"")
    with pytest.raises(AttributeError):
        c.recover_public_keys(REC_SIG, "text")


def _try_recover(c, r, s, data):
    try:
        return c.recover_public_keys("%064x%064x" % (r, s), data)
    except ValueError as exc:
        return exc


# --- calls through the object ---

class CountingKg:
    calls = None

    def _kg(self, k, Point):
        type(self).calls.append((k, Point))
        return super()._kg(k, Point)


class Forwarding:
    def _double_point(self, Point):
        self.counts["double"] += 1
        return super()._double_point(Point)

    def _add_point(self, P1, P2):
        self.counts["add"] += 1
        return super()._add_point(P1, P2)

    def _convert_jacb_to_nor(self, Point):
        self.counts["convert"] += 1
        return super()._convert_jacb_to_nor(Point)


def test_forwarding_subclasses_give_the_same_results(monkeypatch):
    """A subclass that only forwards takes the path that calls through the object; both paths
    must give the same texts."""
    rng = random.Random(5)
    d, pub = keypair(rng)
    K = "%064x" % rng.randrange(1, N)
    data = os.urandom(32)
    base = make(d, pub, mode=1)
    fixed_nonce(monkeypatch, K)
    expected = (base.sign(data, K), base.sign_with_sm3(data), base.encrypt(b"hello"),
                base.recover_public_keys(base.sign(data, K), data))
    CountingKg.calls = []
    for cls in (subclass(CountingKg), subclass(Forwarding)):
        obj = cls(d, pub, mode=1)
        obj.counts = {"double": 0, "add": 0, "convert": 0}
        got = (obj.sign(data, K), obj.sign_with_sm3(data), obj.encrypt(b"hello"),
               obj.recover_public_keys(expected[0], data))
        assert got == expected
        assert obj.verify(expected[0], data) is True and obj.verify_with_sm3(expected[1], data) is True
        assert obj.decrypt(expected[2]) == b"hello"
    assert (int(K, 16), G) in CountingKg.calls and (int(K, 16), pub) in CountingKg.calls
    assert (int(d, 16), expected[2][:64].hex()) in CountingKg.calls
    assert obj.counts["double"] > 255 and obj.counts["add"] > 64 and obj.counts["convert"] >= 2


class ShiftedKg:
    """Changes what scalar multiplication means: every operation built on it must follow."""

    def _kg(self, k, Point):
        return super()._kg(k + 1, Point)


class OddDoubling:
    def _double_point(self, Point):
        out = super()._double_point(Point)
        return out[:128] + "%064x" % ((int(out[128:], 16) * 3) % P)  # same x, y; z changed


def test_overriding_subclasses_change_the_operations(monkeypatch):
    rng = random.Random(6)
    d, pub = keypair(rng)
    K = "%064x" % rng.randrange(1, N)
    data = os.urandom(32)
    fixed_nonce(monkeypatch, K)
    plain = make(d, pub)
    for mixin in (ShiftedKg, OddDoubling):
        lib, model = subclass(mixin)(d, pub), type("M", (mixin, ModelSM2), {})(d, pub)
        sig = lib.sign(data, K)
        assert sig == model.sign(data, K) and sig != plain.sign(data, K)
        assert lib.verify(sig, data) == model.verify(sig, data)
        assert lib.verify(plain.sign(data, K), data) == model.verify(plain.sign(data, K), data)
        assert lib._kg(5, G) == model._kg(5, G) != plain._kg(5, G)
        ct = lib.encrypt(b"abc")
        assert ct == model.encrypt(b"abc", K) and ct != plain.encrypt(b"abc")
        assert lib.decrypt(ct) == model.decrypt(ct)


def test_sm3_layer_calls_through_the_object():
    seen = []

    class Spy:
        def _sm3_z(self, data):
            seen.append(("z", data))
            return "00" * 31 + "01"

        def sign(self, data, K):
            seen.append(("sign", data, K))
            return super().sign(data, K)

        def verify(self, Sign, data):
            seen.append(("verify", Sign, data))
            return "verdict"

    c = subclass(Spy)(REC_D, REC_PA)
    sig = c.sign_with_sm3(b"msg", REC_K)
    assert sig == make(REC_D, REC_PA).sign(b"\x00" * 31 + b"\x01", REC_K)
    assert c.verify_with_sm3(sig, b"msg") == "verdict"
    assert seen == [("z", b"msg"), ("sign", b"\x00" * 31 + b"\x01", REC_K), ("z", b"msg"),
                    ("verify", sig, b"\x00" * 31 + b"\x01")]


def test_sibling_module_functions_are_looked_up_at_each_call(monkeypatch):
    c = make(REC_D, REC_PA, mode=1)
    hashed = []
    real_hash = sm3.sm3_hash
    monkeypatch.setattr(sm2.sm3, "sm3_hash", lambda msg: hashed.append(bytes(msg)) or real_hash(msg))
    assert c._sm3_z(b"message digest") == REC_E and len(hashed) == 2
    monkeypatch.setattr(sm2.sm3, "sm3_hash", lambda msg: "ab" * 32)
    assert c._sm3_z(b"message digest") == "ab" * 32
    fixed_nonce(monkeypatch, REC_K)
    assert c.encrypt(b"encryption standard")[64:96] == b"\xab" * 32
    monkeypatch.setattr(sm2.sm3, "sm3_hash", real_hash)
    derived = []
    real_kdf = sm3.sm3_kdf
    monkeypatch.setattr(sm2.sm3, "sm3_kdf", lambda z, klen: derived.append((z, klen)) or real_kdf(z, klen))
    ct = c.encrypt(b"encryption standard")
    assert ct.hex()[128:] == REC_C3 + REC_C2
    kpb = c._kg(int(REC_K, 16), REC_PA)
    assert derived == [(kpb.encode(), 19)] and c.decrypt(ct) == b"encryption standard"
    inverted = []
    real_inv = func.inv_mod
    monkeypatch.setattr(sm2.func, "inv_mod", lambda x, p: inverted.append(p) or real_inv(x, p))
    assert REC_PA in c.recover_public_keys(REC_SIG, bytes.fromhex(REC_E))
    assert inverted == [N, N]


def test_replacements_after_fast_calls_are_seen(monkeypatch):
    """Fast calls remember that the module bindings were the package's own; a replacement made
    afterwards, in a module's namespace or through a module's class, is still called."""
    c = make(REC_D, REC_PA)
    assert c.sign_with_sm3(b"m", REC_K) == c.sign_with_sm3(b"m", REC_K)
    seen = []
    real_a2b = binascii.a2b_hex
    monkeypatch.setattr(binascii, "a2b_hex", lambda t: seen.append("a2b") or real_a2b(t))
    want = c.sign_with_sm3(b"m", REC_K)
    assert len(seen) == 3
    monkeypatch.setattr(binascii, "a2b_hex", real_a2b)
    assert c.sign_with_sm3(b"m", REC_K) == want and len(seen) == 3

    class Spying(type(func)):
        def __getattribute__(self, name):
            seen.append(name)
            return super().__getattribute__(name)
    monkeypatch.setattr(func, "__class__", Spying)
    seen.clear()
    assert c.sign_with_sm3(b"m", REC_K) == want and seen == ["bytes_to_list", "bytes_to_list"]
    seen.clear()
    assert make(REC_D, REC_PA).verify_with_sm3(c.sign_with_sm3(b"m"), b"m") is True
    assert seen.count("random_hex") == 1


def test_attributes_are_read_at_each_call():
    """State lives in plain attributes: changes after construction take effect."""
    c, m = make(REC_D, REC_PA), ModelSM2(REC_D, REC_PA)
    K = "%064x" % 987654321
    data = b"\x07" * 32
    c.asn1 = m.asn1 = True
    assert c.sign(data, K) == m.sign(data, K)
    c.ecc_a3 = m.ecc_a3 = 7
    assert c._double_point(G) == m._double_point(G) and c._kg(12345, G) == m._kg(12345, G)
    table = dict(RECOMMENDED)
    c, m = make(REC_D, REC_PA, table), ModelSM2(REC_D, REC_PA, table)
    before = c.sign(data, K)
    table["g"] = m._kg(3, G)  # another generator of the same group
    after = c.sign(data, K)
    assert after == m.sign(data, K) and after != before
    c.private_key = "%064x" % 5
    m.private_key = c.private_key
    assert c.sign(data, K) == m.sign(data, K)


# --- hex texts the way int(text, 16) reads them ---

@pytest.mark.parametrize("form", [
    lambda h: h.upper(), lambda h: " 0x" + h + " ", lambda h: "0X" + h, lambda h: h[:20] + "_" + h[20:],
    lambda h: "000" + h, lambda h: "\t" + h.lower() + "\n", lambda h: h.replace("1", "\uff11"),
])
def test_hex_texts_in_any_form(form):
    data = bytes.fromhex(REC_E)
    assert make(form(REC_D), REC_PA).sign(data, form(REC_K)) == REC_SIG
    msg = make(REC_D, REC_PA).encrypt(b"m" * 40)
    assert make(form(REC_D), REC_PA).decrypt(msg) == b"m" * 40


@pytest.mark.parametrize("bad", ["", "0x", "12_", "_12", "1__2", "g1", "0x_", "1 2", "１ａ"])
def test_bad_hex_texts_raise_ints_value_error(bad):
    with pytest.raises(ValueError) as expected:
        int(bad, 16)
    for call in (lambda: make(REC_D, REC_PA).sign(b"\x01", bad),
                 lambda: make(bad, REC_PA).sign(b"\x01", REC_K)):
        with pytest.raises(ValueError) as ei:
            call()
        assert str(ei.value) == str(expected.value)


# --- the walk's corner cases against the model ---

def _multipliers(rng, width):
    top = 1 << (4 * width)
    return [0, 1, 2, 3, N - 1, N, N + 1, N + 2, N + 3, N - 2, 2 * N, 2 * N + 2, top - 1, top, top + 1,
            top + 5, top * 7 + N, (1 << 300) + 11, 1 << (4 * width - 1), (1 << 255) + 1] + \
        [rng.randrange(1, 1 << (4 * width)) for _ in range(6)] + [rng.randrange(1, 1 << 64) for _ in range(2)]


def _points(table):
    c, g = table_ints(table)
    width = len(table["n"])
    x, y = g if g[0] + c["p"] < 16 ** width else curve_point_with_small_x(table)
    return {
        "g": table["g"],
        "G upper": table["g"].upper(),
        "another point": point_text(table, affine_mul(table, 0xC0FFEE, g)),
        "unreduced x": "%0*x%0*x" % (width, x + c["p"], width, y),
        "off curve": point_text(table, (g[0], (g[1] + 1) % c["p"])),
        "off curve, zero x": "0" * width + "%0*x" % (width, 5),
        "off curve, zero y (order 2 on its own curve)": "%0*x" % (width, 0xABCDEF) + "0" * width,
    }


@pytest.mark.parametrize("table_name", ["recommended"] + list(OTHER_TABLES))
def test_kg_matches_model(table_name):
    table = sm2.default_ecc_table if table_name == "recommended" else dict(OTHER_TABLES[table_name])
    c, m = make(None, None, table), ModelSM2(None, None, table)
    rng = random.Random(table_name)
    points = _points(RECOMMENDED if table_name == "recommended" else table)
    for k in _multipliers(rng, c.para_len):
        for name, pt in points.items():
            got = c._kg(k, pt)
            assert got == m._kg(k, pt), (k, name)
            assert got is None or (len(got) == 2 * c.para_len and got == got.lower())


def outcome(fn, *args):
    try:
        return "result", fn(*args)
    except Exception as exc:  # the kind of failure must agree too
        return "raised", type(exc)


@pytest.mark.parametrize("table_name", list(OTHER_TABLES))
def test_other_curves_match_model(table_name, monkeypatch):
    """Every operation on tables that the fast path does not serve, against the model. Where
    para_len is not 64 the plain signature keeps its fixed 64-digit fields while verify and
    recovery split at para_len; both sides must agree on what follows from that."""
    table = dict(OTHER_TABLES[table_name])
    rng = random.Random(table_name)
    c_int, _ = table_ints(table)
    width = len(table["n"])
    for asn in (False, True):
        d, pub = keypair(rng, table)
        lib, model = make(d, pub, table, mode=asn, asn1=asn), ModelSM2(d, pub, table, mode=asn, asn1=asn)
        assert (lib.para_len, lib.ecc_a3) == (model.para_len, model.ecc_a3)
        for _ in range(3):
            data = os.urandom(rng.choice([1, 24, 32]))
            K = "%0*x" % (width, rng.randrange(1, c_int["n"]))
            sig = lib.sign(data, K)
            assert sig == model.sign(data, K)
            assert outcome(lib.verify, sig, data) == outcome(model.verify, sig, data)
            assert outcome(lib.sign_with_sm3, data, K) == outcome(model.sign_with_sm3, data, K)
            if not asn:
                assert outcome(lib.recover_public_keys, sig, data) == outcome(model.recover_public_keys, sig, data)
            fixed_nonce(monkeypatch, K)
            msg = os.urandom(rng.choice([2, 40]))
            ct = lib.encrypt(msg)
            assert ct == model.encrypt(msg, K) and lib.decrypt(ct) == model.decrypt(ct) == msg
    if width == 64:  # elsewhere the plain text's fixed fields and para_len differ
        lib = make(d, pub, table)
        sig = lib.sign(b"\x09" * 32, "%0*x" % (width, 77))
        assert lib.verify(sig, b"\x09" * 32) is True and pub in lib.recover_public_keys(sig, b"\x09" * 32)


def test_kg_named_corner_cases():
    c = make(None, None)
    assert c._kg(1, G) == G and c._kg(1, G.upper()) == G
    assert c._kg(0, G) is None and c._kg(1 << 256, G) is None
    assert c._kg(N, G) is None and c._kg(N + 2, G) is None
    assert c._kg(N + 1, G) == G
    k = 0x1234567 << 100
    assert c._kg(k + (1 << 256), G) == c._kg(k, G) == point_text(RECOMMENDED, affine_mul(RECOMMENDED, k, table_ints(RECOMMENDED)[1]))
    assert c._kg(2, G) == c._convert_jacb_to_nor(c._double_point(G + "1"))


def test_kg_against_affine_arithmetic():
    rng = random.Random(9)
    for table in (sm2.default_ecc_table, dict(TEST_CURVE_2012)):
        c = make(None, None, table)
        ci, g = table_ints(table)
        for _ in range(10):
            k = rng.randrange(1, ci["n"])
            pt = affine_mul(table, rng.randrange(1, ci["n"]), g)
            assert c._kg(k, point_text(table, pt)) == point_text(table, affine_mul(table, k, pt))


# --- mended faults ---

def test_decrypt_refuses_off_curve_c1():
    rng = random.Random(10)
    CountingKg.calls = []
    for table in (RECOMMENDED, dict(TEST_CURVE_2012)):
        d, pub = keypair(rng, table)
        for mode in (0, 1):
            ct = make(d, pub, table, mode=mode).encrypt(b"secret data")
            x, y = int(ct[:32].hex(), 16), int(ct[32:64].hex(), 16)
            c, _ = table_ints(table)
            for bad in [(x, (y + 1) % c["p"]), (x ^ 1, y), (0, 0), (1, 2), (5, c["p"] - 5)]:
                forged = bytes.fromhex("%064x%064x" % bad) + ct[64:]
                assert make(d, pub, table, mode=mode).decrypt(forged) is None, bad
                spy = subclass(CountingKg)(d, pub, table, mode=mode)
                assert spy.decrypt(forged) is None
            assert make(d, pub, table, mode=mode).decrypt(ct) == b"secret data"
    # The private key never met a forged point.
    assert CountingKg.calls == []


def test_decrypt_takes_c1_coordinates_only_below_p():
    """C1 = (x + p, y) names a curve point but not with field elements: refused like a point off
    the curve, while the same ciphertext with (x, y) decrypts."""
    x, y = curve_point_with_small_x()
    m = ModelSM2(REC_D, REC_PA, mode=1)
    c1 = "%064x%064x" % (x, y)
    xy = m._kg(int(REC_D, 16), c1)
    msg = b"abc"
    c2 = "%06x" % (int(msg.hex(), 16) ^ int(kdf(xy.encode(), 3), 16))
    c3 = sm3_model(bytes.fromhex(xy[:64] + msg.hex() + xy[64:]))
    c = make(REC_D, REC_PA, mode=1)
    assert c.decrypt(bytes.fromhex(c1 + c3 + c2)) == msg
    assert c.decrypt(bytes.fromhex("%064x%064x" % (x + P, y) + c3 + c2)) is None


def test_verify_refuses_r_and_s_out_of_range():
    rng = random.Random(11)
    c, m = pair(rng)
    K = "%064x" % rng.randrange(1, N)
    data = data_for(m, K, s=12345)  # small s: s + n still fits in 64 digits
    sig = c.sign(data, K)
    r, s = int(sig[:64], 16), int(sig[64:], 16)
    assert s == 12345 and c.verify(sig, data) is True and m.verify(sig, data) is True
    cases = [(0, s), (r, 0), (N, s), (r, N), (r, s + N), (0, 0), (N, N), (r + N if r + N < 1 << 256 else N + 1, s)]
    der = make(c.private_key, c.public_key, asn1=True)
    for rr, ss in cases:
        assert c.verify("%064x%064x" % (rr, ss), data) is False, (rr, ss)
        assert der.verify(der_signature(rr, ss), data) is False, (rr, ss)
    for rr, ss in [(r + N, s), (r, s + 2 * N), (-r, s), (r, -s), (r - N, s)]:
        assert der.verify(der_seq(der_int(rr), der_int(ss)).hex(), data) is False, (rr, ss)
    assert der.verify(der_signature(r, s), data) is True


def test_rotl_names_the_left_shift():
    for call in (lambda: func.rotl("a", 1), lambda: sm3.sm3_p_0("a"), lambda: sm3.sm3_p_1("a")):
        with pytest.raises(TypeError) as ei:
            call()
        assert str(ei.value) == "unsupported operand type(s) for <<: 'str' and 'int'"


# --- round trips ---

@pytest.mark.parametrize("asn", [False, True])
def test_sign_verify_round_trips(asn):
    rng = random.Random(12 + asn)
    c, m = pair(rng, asn1=asn)
    _, other = keypair(rng)
    for n in (1, 20, 32, 64):
        data = bytes([0] * (n // 4)) + os.urandom(n - n // 4)
        K = "%064x" % rng.randrange(1, N)
        sig = c.sign(data, K)
        assert sig == m.sign(data, K) == c.sign(data, K)
        assert c.verify(sig, data) is True
        assert c.verify(sig, bytearray(data)) is True
        changed = bytes([data[-1] ^ 1]) if n == 1 else data[:-1] + bytes([data[-1] ^ 0x40])
        assert c.verify(sig, changed) is False
        assert make(None, other, asn1=asn).verify(sig, data) is False
        if not asn:
            assert len(sig) == 128 and sig == sig.lower()
            assert c.verify(sig + "1b", data) is True and c.verify(sig.upper(), data) is True
    sig1, sig2 = c.sign_with_sm3(b"message"), c.sign_with_sm3(b"message")
    assert sig1 != sig2 and c.verify_with_sm3(sig1, b"message") is True and c.verify_with_sm3(sig2, b"message") is True
    assert c.verify_with_sm3(sig1, b"messagf") is False
    K = "%064x" % rng.randrange(1, N)
    assert c.sign_with_sm3(b"message", K) == c.sign(bytes.fromhex(c._sm3_z(b"message")), K) == m.sign_with_sm3(b"message", K)
    assert c._sm3_z(b"") == m._sm3_z(b"") != make(None, other)._sm3_z(b"")


def test_identity_digest_follows_every_change_of_key_and_table():
    """Z is remembered from the previous call: each change of the public key or of a table entry,
    and each change back, must give the model's digest, on one object and across objects."""
    rng = random.Random(31)
    c, m = pair(rng)
    _, other = keypair(rng)
    first, a = c.public_key, RECOMMENDED["a"]
    steps = [("public_key", other), ("public_key", first), ("a", a[:-1] + "0"), ("a", a),
             ("public_key", other)]
    seen = set()
    for what, value in steps:
        for obj in (c, m):
            if what == "public_key":
                obj.public_key = value
            else:
                obj.ecc_table = dict(obj.ecc_table, a=value)
        z = c._sm3_z(b"abc")
        assert z == m._sm3_z(b"abc") == make(None, c.public_key, c.ecc_table)._sm3_z(b"abc")
        seen.add(z)
    assert len(seen) == 3  # (first, a), (other, a), (first, a changed)


def test_verify_by_doubling_when_both_points_agree():
    """s*G == t*PA happens when PA = s/t * G; verify must double instead of adding."""
    s, t_target = 0x1111, 0x2222
    r = (t_target - s) % N
    d = s * pow(t_target, -1, N) % N
    pub = point_text(RECOMMENDED, affine_mul(RECOMMENDED, d, table_ints(RECOMMENDED)[1]))
    m = ModelSM2("%064x" % d, pub)
    x = int(m._kg(2 * s, G)[:64], 16)
    data = ((r - x) % N).to_bytes(32, "big")
    assert m.verify("%064x%064x" % (r, s), data) is True
    assert make("%064x" % d, pub).verify("%064x%064x" % (r, s), data) is True
    assert make("%064x" % d, pub).verify("%064x%064x" % (r, s), (int(data.hex(), 16) + 1).to_bytes(32, "big")) is False


def test_verify_is_false_when_the_sum_is_the_point_at_infinity():
    """s*G + t*PA = O when s + (r + s)*d = 0 (mod n): no x to compare."""
    d = int(REC_D, 16)
    for r in (5, N // 3):
        s = (-r * d) * pow(1 + d, -1, N) % N
        sig = "%064x%064x" % (r, s)
        assert ModelSM2(REC_D, REC_PA).verify(sig, b"\x01") is False
        for asn in (False, True):
            c = make(REC_D, REC_PA, asn1=asn)
            assert c.verify(der_signature(r, s) if asn else sig, b"\x01") is False


def test_recovery_when_s_times_g_is_the_signature_point():
    """The addition meets R or -R itself and gives no point; the next walk is handed None."""
    data = b"\x33" * 32
    s = 0x1234
    x = int(make(None, None)._kg(s, G)[:64], 16)
    r = (x + int(data.hex(), 16)) % N
    with pytest.raises(TypeError):
        make(None, None).recover_public_keys("%064x%064x" % (r, s), data)


@pytest.mark.parametrize("mode", [0, 1])
def test_encrypt_decrypt_round_trips(mode):
    rng = random.Random(20 + mode)
    d, pub = keypair(rng)
    d2, _ = keypair(rng)
    c = make(d, pub, mode=mode)
    for n in (1, 32, 33, 64, 1000):
        for msg in (os.urandom(n), bytes(n), b"\x00\x00" + os.urandom(n)):
            ct = encrypt_some(c, msg)
            assert type(ct) is bytes and len(ct) == 96 + len(msg)
            assert c.decrypt(ct) == msg and make(d, None, mode=mode).decrypt(bytearray(ct)) == msg
    msg = os.urandom(50)
    ct1, ct2 = c.encrypt(msg), c.encrypt(bytearray(msg))
    assert ct1 != ct2 and c.decrypt(ct1) == c.decrypt(ct2) == msg
    assert make(d2, pub, mode=mode).decrypt(ct1) is None
    assert make(d, pub, mode=1 - mode).decrypt(ct1) is None
    for bit in (64 * 8, (64 + 32) * 8 + 3, len(ct1) * 8 - 1, (len(ct1) - 40) * 8 + 7):
        flipped = bytearray(ct1)
        flipped[bit // 8] ^= 1 << (bit % 8)
        assert c.decrypt(bytes(flipped)) is None, bit
    assert c.decrypt(b"\x04" + ct1) is None


def test_encrypt_matches_model_with_injected_nonce(monkeypatch):
    rng = random.Random(30)
    for table in (RECOMMENDED, dict(TEST_CURVE_2012), WIDE):
        d, pub = keypair(rng, table)
        c_int, _ = table_ints(table)
        for mode in (0, 1):
            K = "%0*x" % (len(table["n"]), rng.randrange(1, c_int["n"]))
            fixed_nonce(monkeypatch, K)
            msg = os.urandom(rng.choice([1, 33, 70]))
            ct = make(d, pub, table, mode=mode).encrypt(msg)
            assert ct == ModelSM2(d, pub, table, mode=mode).encrypt(msg, K)
            assert make(d, pub, table, mode=mode).decrypt(ct) == msg


def test_all_zero_key_stream_gives_none(monkeypatch):
    c = make(REC_D, REC_PA)
    k = next(k for k in range(1, 5000) if kdf(c._kg(k, REC_PA).encode(), 1) == "00")
    K = "%064x" % k
    fixed_nonce(monkeypatch, K)
    for mode in (0, 1):
        c = make(REC_D, REC_PA, mode=mode)
        assert c.encrypt(b"\x5a") is None
        two = c.encrypt(b"\x5a\x5a")  # the second key byte is not zero
        assert two is not None and c.decrypt(two) == b"\x5a\x5a"
        # The same C1 with a one-byte C2: the recipient derives the same zero byte.
        one = two[:-33] + two[-32:] if mode == 0 else two[:-1]
        assert len(one) == 97 and c.decrypt(one) is None


@pytest.mark.parametrize("call, exc", [
    (lambda c: c.encrypt(b""), ValueError),
    (lambda c: c.encrypt("text"), AttributeError),
    (lambda c: c.decrypt("text"), AttributeError),
    (lambda c: c.decrypt(encrypt_some(c, b"x")[:96]), ValueError),
    (lambda c: c.sign(b"", REC_K), ValueError),
    (lambda c: c.sign("text", REC_K), AttributeError),
    (lambda c: c.verify(REC_SIG, b""), ValueError),
    (lambda c: c.verify(REC_SIG[:64], b"\x01"), ValueError),
    (lambda c: c.verify("zz" + REC_SIG[2:], b"\x01"), ValueError),
    (lambda c: make(None, REC_PA).sign(b"\x01", REC_K), TypeError),
    (lambda c: make(REC_D, None).sign_with_sm3(b"\x01", REC_K), TypeError),
    (lambda c: make(REC_D, None).encrypt(b"\x01"), TypeError),
    (lambda c: make(None, REC_PA).decrypt(c.encrypt(b"xyz")), TypeError),
    (lambda c: make(REC_D, REC_PA + "0").sign_with_sm3(b"\x01", REC_K), binascii.Error),
    (lambda c: make(REC_D, REC_PA, asn1=True).verify("3g", b"\x01"), binascii.Error),
    (lambda c: make(REC_D, REC_PA, asn1=True).verify(der_seq(der_int(5)).hex(), b"\x01"), IndexError),
    (lambda c: make(REC_D, REC_PA, asn1=True).verify("0201ff", b"\x01"), ValueError),
])
def test_listed_failures(call, exc):
    for mode in (0, 1):
        with pytest.raises(exc):
            call(make(REC_D, REC_PA, mode=mode))


def test_decrypt_of_96_bytes_with_a_valid_c1_raises_value_error():
    c = make(REC_D, REC_PA, mode=1)
    ct = c.encrypt(b"abc")
    with pytest.raises(ValueError):
        c.decrypt(ct[:96])  # C1 and C3 only
    with pytest.raises(ValueError):
        make(REC_D, REC_PA, mode=0).decrypt(ct[:64] + ct[64:96])


# --- OpenSSL interoperability ---

def to_openssl_ciphertext(ct):
    """Mode 1 layout C1 C3 C2 to the DER SEQUENCE of x, y, C3, C2."""
    x, y = int.from_bytes(ct[:32], "big"), int.from_bytes(ct[32:64], "big")
    return der_seq(der_int(x), der_int(y), der_tlv(0x04, ct[64:96]), der_tlv(0x04, ct[96:]))


def from_openssl_ciphertext(der):
    (tx, x), (ty, y), (t3, c3), (t2, c2) = der_items(der)
    assert (tx, ty, t3, t2) == (2, 2, 4, 4)
    return int.from_bytes(x, "big").to_bytes(32, "big") + int.from_bytes(y, "big").to_bytes(32, "big") + c3 + c2


@pytest.fixture
def openssl(tmp_path):
    return openssl_runner(tmp_path)


def test_openssl_derives_the_same_public_keys(openssl):
    rng = random.Random(40)
    c = make(None, None)
    for d in ["%064x" % rng.randrange(1, N) for _ in range(4)] + ["%064x" % 1, "%064x" % (N - 1), REC_D]:
        pub = c._kg(int(d, 16), G)
        openssl.keys(d, pub)
        out = openssl("pkey", "-in", "priv.pem", "-pubout", "-outform", "DER").stdout
        assert out == spki_der(pub), d


def test_openssl_verifies_our_signatures(openssl):
    rng = random.Random(41)
    d, pub = keypair(rng)
    openssl.keys(d, pub)
    c = make(d, pub, asn1=True)
    for msg in (b"message digest", b"", os.urandom(1000)):
        (openssl.dir / "msg").write_bytes(msg)
        sig = c.sign_with_sm3(msg)
        (openssl.dir / "sig.der").write_bytes(bytes.fromhex(sig))
        args = ["pkeyutl", "-verify", "-pubin", "-inkey", "pub.pem", "-rawin", "-in", "msg",
                "-sigfile", "sig.der", "-digest", "sm3", "-pkeyopt", DISTID]
        assert b"Signature Verified Successfully" in openssl(*args).stdout
        (openssl.dir / "msg").write_bytes(msg + b"!")
        assert openssl(*args, check=False).returncode != 0


def test_we_verify_openssl_signatures(openssl):
    rng = random.Random(42)
    d, pub = keypair(rng)
    openssl.keys(d, pub)
    der_obj, plain_obj = make(None, pub, asn1=True), make(None, pub)
    for msg in (b"message digest", os.urandom(100)):
        (openssl.dir / "msg").write_bytes(msg)
        openssl("pkeyutl", "-sign", "-inkey", "priv.pem", "-rawin", "-in", "msg", "-out", "sig.der",
                "-digest", "sm3", "-pkeyopt", DISTID)
        sig = (openssl.dir / "sig.der").read_bytes().hex()
        assert der_obj.verify_with_sm3(sig, msg) is True
        r, s = der_read_signature(sig)
        assert plain_obj.verify_with_sm3("%064x%064x" % (r, s), msg) is True
        assert der_obj.verify_with_sm3(sig, msg + b"!") is False


def test_encryption_interoperates_with_openssl(openssl):
    rng = random.Random(43)
    d, pub = keypair(rng)
    openssl.keys(d, pub)
    c1, c0 = make(d, pub, mode=1), make(d, pub, mode=0)
    for n in (1, 32, 33, 1000):
        msg = os.urandom(n)
        (openssl.dir / "ct.der").write_bytes(to_openssl_ciphertext(encrypt_some(c1, msg)))
        assert openssl("pkeyutl", "-decrypt", "-inkey", "priv.pem", "-in", "ct.der").stdout == msg
        ours0 = encrypt_some(c0, msg)
        as_mode1 = ours0[:64] + ours0[-32:] + ours0[64:-32]
        (openssl.dir / "ct.der").write_bytes(to_openssl_ciphertext(as_mode1))
        assert openssl("pkeyutl", "-decrypt", "-inkey", "priv.pem", "-in", "ct.der").stdout == msg
        (openssl.dir / "msg").write_bytes(msg)
        openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", "pub.pem", "-in", "msg", "-out", "ct.der")
        theirs = from_openssl_ciphertext((openssl.dir / "ct.der").read_bytes())
        assert c1.decrypt(theirs) == msg
        assert c0.decrypt(theirs[:64] + theirs[96:] + theirs[64:96]) == msg


# --- objects and tables that run Python code while they are read ---

def fresh(text):
    return "".join(list(text)) if isinstance(text, str) else text


class ReshufflingTable(dict):
    """Every lookup replaces all entries by fresh, equal texts, so a text read earlier is freed
    unless the reader holds its own reference."""

    def __getitem__(self, key):
        value = fresh(super().__getitem__(key))
        snapshot = {k: fresh(v) for k, v in dict.items(self)}
        self.clear()
        self.update(snapshot)
        return value


class ShiftingAttributes:
    """Attributes behind properties: each read swaps the object's other state for equal copies."""

    def _swap(self):
        d = self.__dict__
        d["ecc_table"] = {k: fresh(v) for k, v in d["ecc_table"].items()}
        d["_pub"], d["_priv"] = fresh(d.get("_pub")), fresh(d.get("_priv"))

    @property
    def public_key(self):
        self._swap()
        return fresh(self.__dict__.get("_pub"))

    @public_key.setter
    def public_key(self, value):
        self.__dict__["_pub"] = value

    @property
    def private_key(self):
        self._swap()
        return fresh(self.__dict__.get("_priv"))

    @private_key.setter
    def private_key(self, value):
        self.__dict__["_priv"] = value


def test_tables_and_attributes_that_run_code(monkeypatch):
    rng = random.Random(50)
    d, pub = keypair(rng)
    K = "%064x" % rng.randrange(1, N)
    fixed_nonce(monkeypatch, K)
    data = os.urandom(32)
    plain = make(d, pub, mode=1)
    lower = {k: v.lower() for k, v in RECOMMENDED.items()}
    expected = (plain.sign(data, K), plain.sign_with_sm3(data), plain.encrypt(b"abc" * 20), plain._kg(12345, pub))
    for obj in (make(d, pub, ReshufflingTable(RECOMMENDED), mode=1), make(d, pub, lower, mode=1),
                subclass(ShiftingAttributes)(d, pub, dict(RECOMMENDED), mode=1)):
        got = (obj.sign(data, K), obj.sign_with_sm3(data), obj.encrypt(b"abc" * 20), obj._kg(12345, pub))
        assert got == expected
        assert obj.verify(expected[0], data) is True and obj.verify_with_sm3(expected[1], data) is True
        assert obj.decrypt(expected[2]) == b"abc" * 20
        assert pub in obj.recover_public_keys(expected[0], data)


# --- secrets stay native; strict signatures ---

class NoKey:
    """A private key that must not be read: reading it raises."""
    @property
    def private_key(self):
        raise AssertionError("the private key was read")

    @private_key.setter
    def private_key(self, value):
        pass


@pytest.mark.parametrize("mode", [0, 1])
def test_ciphertext_too_short_for_a_point_is_refused_before_the_key(mode):
    """Fewer than 64 bytes cannot hold C1: None, on the native and the step-by-step path alike,
    without reading the private key (once it walked the key bit by bit and raised TypeError)."""
    ct = make(REC_D, REC_PA, mode=mode).encrypt(b"abc")
    for cls in (subclass(NoKey), subclass(NoKey, Forwarding)):
        obj = cls(REC_D, REC_PA, mode=mode)
        obj.counts = {"double": 0, "add": 0, "convert": 0}
        for n in (0, 1, 31, 32, 63):
            assert obj.decrypt(ct[:n]) is None
            assert obj.decrypt(bytearray(ct[:n])) is None
        off_curve = bytes(64) + ct[64:]
        assert obj.decrypt(off_curve) is None
        assert obj.counts == {"double": 0, "add": 0, "convert": 0}
    # A whole C1 with an empty C2 still fails as int('', 16) does, on both paths.
    for cls in (subclass(), subclass(Forwarding)):
        obj = cls(REC_D, REC_PA, mode=mode)
        obj.counts = {"double": 0, "add": 0, "convert": 0}
        with pytest.raises(ValueError, match="invalid literal for int"):
            obj.decrypt(ct[:96])


class HexSays(bytes):
    """bytes whose hex() is its own: the text it returns is what e is read from."""
    def hex(self):
        return "01" + bytes.hex(self)


@pytest.mark.parametrize("asn1", [False, True])
def test_signing_inputs_in_every_form_agree(asn1):
    """sign() reads any object with hex(), and keys and nonces in any form int(x, 16) accepts; the
    forms that hold the same values give the same signature as bytes and plain digits."""
    data = bytes.fromhex(REC_E)
    c = make(REC_D, REC_PA, asn1=asn1)
    want = c.sign(data, REC_K)
    for form in (bytearray(data), memoryview(data), memoryview(data).cast("I"), type("B", (bytes,), {})(data)):
        assert c.sign(form, REC_K) == want, type(form)
    for nonce in ("0x" + REC_K, "0X" + REC_K.lower(), " " + REC_K + "\n", "0x_" + REC_K, "+" + REC_K):
        assert c.sign(data, nonce) == want, nonce
    for key in ("0x" + REC_D, REC_D.lower(), "00" + REC_D):
        assert make(key, REC_PA, asn1=asn1).sign(data, REC_K) == want, key
    assert c.sign(HexSays(data), REC_K) == c.sign(b"\x01" + data, REC_K)
    # Values past 256 bits still take the steps as written: k + 2^256 is another multiplier.
    wide = "1" + REC_K
    stepwise = subclass(Forwarding)(REC_D, REC_PA, asn1=asn1)
    stepwise.counts = {"double": 0, "add": 0, "convert": 0}
    assert c.sign(data, wide) == stepwise.sign(data, wide)


@pytest.mark.parametrize("asn1", [False, True])
def test_sign_with_sm3_reads_every_form_as_the_steps_do(asn1):
    """With its own methods, sign_with_sm3 computes the digests, reads the key and nonce and signs
    in one native pass; every form of key, nonce, public key and data must still give the
    model's result or exception, including the forms that pass leaves to the steps (int()'s
    spaces and underscores, values past 256 bits, texts that are not hexadecimal) and the nonces
    whose walk gives no point."""
    msg = b"message digest"
    keys = [REC_D, REC_D.lower(), "0x" + REC_D, "00" + REC_D, " " + REC_D, "1" + REC_D, "5", "xyz", "0x", ""]
    nonces = [REC_K, "0X" + REC_K, "0" * 64, RECOMMENDED["n"], "%064x" % (N + 2), "%x" % (N + 1), "7",
              " 0x_" + REC_K, "1" + REC_K, "", "g" * 64]
    for key in keys:
        lib, model = make(key, REC_PA, asn1=asn1), ModelSM2(key, REC_PA, asn1=asn1)
        for K in nonces:
            assert outcome(lib.sign_with_sm3, msg, K) == outcome(model.sign_with_sm3, msg, K), (key, K)
    for pub in (REC_PA, REC_PA.upper(), REC_PA[:127] + "G", REC_PA[:127]):
        lib, model = make(REC_D, pub, asn1=asn1), ModelSM2(REC_D, pub, asn1=asn1)
        for data in (msg, bytearray(msg), memoryview(msg), b"", b"\xff" * 200):
            got = outcome(lib.sign_with_sm3, data, REC_K)
            assert got == outcome(model.sign_with_sm3, data, REC_K), (pub, data)
    data = bytearray(msg)
    make(REC_D, REC_PA).sign_with_sm3(data)
    data += b"!"  # the pass has let the buffer go


def test_sign_with_sm3_hashes_the_message_before_sign_reads_the_key():
    """_sm3_z reads the message before sign reads the key: a key attribute that changes (or
    resizes) the bytearray being signed does so after the digest was taken."""
    for change in (lambda data: data.__setitem__(0, data[0] ^ 1), lambda data: data.extend(b"!")):
        data = bytearray(b"message digest")

        class Changing:
            @property
            def private_key(self):
                change(data)
                return self.__dict__["_key"]

            @private_key.setter
            def private_key(self, value):
                self.__dict__["_key"] = value

        assert subclass(Changing)(REC_D, REC_PA).sign_with_sm3(data, REC_K) == REC_SIG
        assert data != b"message digest"


def test_generated_nonces_and_keys_are_in_range():
    """Nonces the methods draw for themselves lie in 1..n-1 and new private keys in 1..n-2 (see
    random_scalar_check for the refused draws); they are 64 lower-case digits like random_hex's."""
    from vorka.core.cryptor import SM2
    for _ in range(50):
        obj = SM2()
        key = obj.get_private_key()
        assert len(key) == 64 and key == key.lower() and 1 <= int(key, 16) <= N - 2
        assert make(key, obj.get_public_key()).verify_with_sm3(obj.sign_with_sm3("m"), b"m") is True


def test_every_valid_signature_verifies_over_many_keys():
    """Signatures by many fresh keys all verify. A wrong inversion of some public values once made
    about one in five thousand fail."""
    from vorka.core.cryptor import SM2
    failed = []
    for _ in range(30000):
        obj = SM2()
        key, pub = obj.get_private_key(), obj.get_public_key()
        sig = obj.sign_with_sm3("m")
        if make(key, pub).verify_with_sm3(sig, b"m") is not True:
            failed.append((key, sig))
    assert failed == []


@pytest.mark.parametrize("mutate", [
    lambda r, s: der_seq(der_int(r), der_int(s), der_int(1)),            # a third element
    lambda r, s: der_seq(der_tlv(0x02, b"\0" + der_int(r)[2:]), der_int(s)),  # r padded with a zero byte
    lambda r, s: der_seq(der_int(r), der_tlv(0x02, b"\0" + der_int(s)[2:])),  # s padded
])
def test_only_the_one_der_encoding_verifies(mutate):
    """A DER signature verifies only in its own encoding, as OpenSSL holds; other encodings of the
    same r and s give False on the native and the step-by-step path."""
    c = make(REC_D, REC_PA, asn1=True)
    data = bytes.fromhex(REC_E)
    sig = c.sign(data, REC_K)
    assert c.verify(sig, data) is True
    r, s = der_read_signature(sig)
    bad = mutate(r, s).hex()
    assert asn1.DerSequence().decode(bytes.fromhex(bad))[:2] == [r, s]  # the codec reads the same values
    for obj in (c, subclass(Forwarding)(REC_D, REC_PA, asn1=True)):
        obj.counts = {"double": 0, "add": 0, "convert": 0}
        assert obj.verify(bad, data) is False
    # What the codec refuses (a long-form length where the short form fits) still raises its error.
    long_form = bytes([0x30, 0x81, len(der_int(r) + der_int(s))]) + der_int(r) + der_int(s)
    with pytest.raises(ValueError):
        c.verify(long_form.hex(), data)


def test_add_point_reads_the_second_point_only_when_the_first_is_long_enough():
    c = make(REC_D, REC_PA)
    assert c._add_point("12", None) is None
    with pytest.raises(TypeError):
        c._add_point(G + "1", None)
