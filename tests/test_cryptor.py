"""vorka.core.cryptor: the text-level SM2, SM3 and SM4 and the SM4 key and IV settings.

Checked against the standards' examples, OpenSSL (through `cryptography` and the `openssl` command
line), the byte-level classes they build on, and a plain affine model of the curve (sm2_model.py).
Settings are process-wide, so the tests that need them unset or taken from the environment run in
a fresh interpreter (the `python` fixture)."""
import inspect
import json
import os
import random

import pytest
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from vorka.core import cryptor
from vorka.core.gmssl import sm2, sm3, sm4

from sm2_model import RECOMMENDED, affine_mul, der_read_signature, table_ints
from openssl_cli import DISTID, openssl_runner, spki_der

KEY = bytes.fromhex("0123456789abcdeffedcba9876543210")
IV = bytes.fromhex("00112233445566778899aabbccddeeff")

# Recommended-curve sample of the SM2 standard: identity 1234567812345678, M = "message digest".
REC_D = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8"
REC_PA = ("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
          "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13").lower()
REC_K = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21"
REC_SIG = ("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
           "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA").lower()

TEXTS = ["", "a", "hello, world", "0123456789abcdef", "0123456789abcdefg", "中文 SM4 ✓ 😀 é",
         "\x00\x7f\x80\uffff\U0010ffff"]


def random_text(rng, n):
    """n code points from across the planes, surrogates left out (they have no UTF-8 form)."""
    out = []
    while len(out) < n:
        c = rng.choice([rng.randrange(0x20, 0x80), rng.randrange(0x80, 0x800),
                        rng.randrange(0x800, 0x10000), rng.randrange(0x10000, 0x110000)])
        if not 0xD800 <= c <= 0xDFFF:
            out.append(chr(c))
    return "".join(out)


def openssl_sm3(data):
    h = hashes.Hash(hashes.SM3())
    h.update(data)
    return h.finalize().hex()


def openssl_sm4_cbc(key, iv, data):
    p = padding.PKCS7(128).padder()
    padded = p.update(data) + p.finalize()
    e = Cipher(algorithms.SM4(key), modes.CBC(iv)).encryptor()
    return e.update(padded) + e.finalize()


@pytest.fixture
def sm4_settings():
    """The settings are process-wide; each test that needs them sets them itself."""
    cryptor.configure_sm4(KEY, IV)
    return KEY, IV


def keypair(rng):
    c, g = table_ints(RECOMMENDED)
    d = rng.randrange(1, c["n"] - 1)
    x, y = affine_mul(RECOMMENDED, d, g)
    return "%064x" % d, "%064x%064x" % (x, y)


# --- class shapes ---

def test_class_shapes():
    SM2, SM3, SM4 = cryptor.SM2, cryptor.SM3, cryptor.SM4
    assert SM2.__bases__ == (sm2.CryptSM2,) and SM3.__bases__ == (object,) and SM4.__bases__ == (sm4.CryptSM4,)
    assert all(c.__module__ == "vorka.core.cryptor" for c in (SM2, SM3, SM4))
    assert "SM2" in SM2.__doc__ and "asymmetric" in SM2.__doc__
    assert "SM4" in SM4.__doc__ and "symmetric" in SM4.__doc__
    assert SM3.__doc__ is None and SM3.hash.__doc__ is None and SM3.kdf.__doc__ is None
    assert SM2.signature.__doc__ and SM2.signature.__doc__ == SM2.sign_with_sm3.__doc__
    assert SM2.validate.__doc__ and SM2.validate.__doc__ == SM2.verify_with_sm3.__doc__
    assert SM2.signature.__doc__ != SM2.validate.__doc__
    assert "ncrypt" in SM4.encrypt.__doc__ and "ecrypt" in SM4.decrypt.__doc__
    assert isinstance(inspect.getattr_static(SM3, "hash"), staticmethod)
    assert [k for k in vars(SM2) if not k.startswith("__")] == [
        "get_private_key", "get_public_key", "signature", "validate", "sign_with_sm3", "verify_with_sm3"]
    assert [k for k in vars(SM4) if not k.startswith("__")] == ["encrypt", "decrypt"]


@pytest.mark.parametrize("func, text, annotations", [
    (cryptor.SM2.__init__, "(self, private_key=None, public_key=None, ecc_table=D, mode=0, asn1=False)", {}),
    (cryptor.SM2.get_private_key, "(self)", {}),
    (cryptor.SM2.get_public_key, "(self)", {}),
    (cryptor.SM2.signature, "(self, data: str) -> str", {"data": str, "return": str}),
    (cryptor.SM2.validate, "(self, sign: str, data: str) -> bool", {"sign": str, "data": str, "return": bool}),
    (cryptor.SM2.sign_with_sm3, "(self, data: str, random_hex_str: str = None) -> str",
     {"data": str, "random_hex_str": str, "return": str}),
    (cryptor.SM2.verify_with_sm3, "(self, sign: str, data: str) -> bool",
     {"sign": str, "data": str, "return": bool}),
    (cryptor.SM3.__init__, "(self)", {}),
    (cryptor.SM3.hash, "(data: str)", {"data": str}),
    (cryptor.SM3.kdf, "(self, data: str, klen: int)", {"data": str, "klen": int}),
    (cryptor.SM4.__init__, "(self)", {}),
    (cryptor.SM4.encrypt, "(self, data: str) -> str", {"data": str, "return": str}),
    (cryptor.SM4.decrypt, "(self, data: str) -> str", {"data": str, "return": str}),
    (cryptor.configure_sm4, "(key: bytes, iv: bytes) -> None", {"key": bytes, "iv": bytes, "return": None}),
])
def test_signatures_and_annotations(func, text, annotations):
    sig = inspect.signature(func)
    if "ecc_table" in sig.parameters:
        assert sig.parameters["ecc_table"].default is sm2.default_ecc_table
        sig = sig.replace(parameters=[p.replace(default="D") if p.name == "ecc_table" else p
                                      for p in sig.parameters.values()])
        text = text.replace("=D", "='D'")
    assert str(sig) == text
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    assert func.__annotations__ == annotations


# --- SM3 ---

@pytest.mark.parametrize("text, digest", [
    ("abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"),
    ("abcd" * 16, "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"),
])
def test_hash_known_answers(text, digest):
    assert cryptor.SM3.hash(text) == digest
    assert cryptor.SM3().hash(text) == digest


def test_hash_is_sm3_of_the_utf8_bytes():
    rng = random.Random(1)
    # The last two texts are long enough for the hash to run without the GIL (ASCII text is hashed
    # where it lies, other text through its UTF-8 bytes).
    for text in TEXTS + [random_text(rng, n) for n in (1, 55, 56, 64, 1000)] + [random_text(rng, 40000),
                                                                             "ascii only " * 7000]:
        data = text.encode("utf-8")
        digest = cryptor.SM3.hash(text)
        assert digest == sm3.sm3_hash(list(data)) == openssl_sm3(data), text[:20]


# Text that is not ASCII is encoded a piece of 1024 characters at a time as it is hashed: every
# width of stored character (1, 2, 4 bytes) and of encoded one (1 to 4 bytes, the edges of each),
# around the pieces' edges.
CHARACTERS = ["a", "\x7f", "\x80", "\xe9", "\xff", "\u0100", "\u07ff", "\u0800", "\u4e2d", "\ud7ff",
              "\ue000", "\uffff", "\U00010000", "\U0001f600", "\U0010ffff"]


@pytest.mark.parametrize("n", [1, 1023, 1024, 1025, 2048, 3000])
def test_hash_of_each_character_width(n):
    rng = random.Random(n)
    for widest in ("\xff", "\uffff", "\U0010ffff"):
        pool = [c for c in CHARACTERS if c <= widest]
        for text in (rng.choice(pool[2:]) + "a" * (n - 1), "".join(rng.choice(pool) for _ in range(n))):
            assert cryptor.SM3.hash(text) == openssl_sm3(text.encode()), (widest, n)


@pytest.mark.parametrize("where", [0, 5, 1023, 1024, 5000])
@pytest.mark.parametrize("surrogate", ["\ud800", "\udc80", "\udfff"])
def test_hash_of_text_with_a_surrogate_raises_as_encode_does(where, surrogate):
    text = "\u4e2d" * where + surrogate + "\U0001f600" * 10
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as got:
        cryptor.SM3.hash(text)
    assert got.value.args == expected.value.args


@pytest.mark.parametrize("text", ["中文 abc", "plain ascii"])
def test_hash_honours_replaced_bindings_and_tables(monkeypatch, text):
    seen = []

    def recording_hash(msg):
        seen.append(list(msg))
        return "from the replacement"
    monkeypatch.setattr(cryptor, "sm3_hash", recording_hash)
    assert cryptor.SM3.hash(text) == "from the replacement" and seen == [list(text.encode())]
    monkeypatch.undo()

    monkeypatch.setattr(cryptor, "bytes_to_list", lambda b: list(b) + [0])
    assert cryptor.SM3.hash(text) == openssl_sm3(text.encode() + b"\0")
    monkeypatch.undo()

    # A changed initial value is honoured, not bypassed by a native shortcut.
    sm3.IV[0] ^= 1
    try:
        assert cryptor.SM3.hash(text) == sm3.sm3_hash(list(text.encode())) != openssl_sm3(text.encode())
    finally:
        sm3.IV[0] ^= 1


def test_kdf():
    sm3_obj = cryptor.SM3()
    first = sm3.sm3_hash([0x61, 0x62, 0x63, 0, 0, 0, 1])
    second = sm3.sm3_hash([0x61, 0x62, 0x63, 0, 0, 0, 2])
    assert sm3_obj.kdf("616263", 32) == first
    assert sm3_obj.kdf("616263", 16) == first[:32]
    assert sm3_obj.kdf("616263", 40) == first + second[:16]
    assert sm3_obj.kdf("61 62 63", 40) == sm3_obj.kdf("616263".upper(), 40) == first + second[:16]
    assert sm3_obj.kdf("616263", 0) == ""
    # Against OpenSSL's SM3 over Z || counter.
    z = os.urandom(64)
    expected = b"".join(bytes.fromhex(openssl_sm3(z + ct.to_bytes(4, "big"))) for ct in range(1, 5))
    assert sm3_obj.kdf(z.hex(), 100) == expected[:100].hex()


@pytest.mark.parametrize("call, exc", [
    (lambda: cryptor.SM3.hash(b"abc"), AttributeError),
    (lambda: cryptor.SM3.hash(None), AttributeError),
    (lambda: cryptor.SM3.hash(97), AttributeError),
    (lambda: cryptor.SM3.hash("\ud800"), UnicodeEncodeError),
    (lambda: cryptor.SM3().kdf(b"616263", 4), AttributeError),
    (lambda: cryptor.SM3().kdf("61626", 4), ValueError),
    (lambda: cryptor.SM3().kdf("zz", 4), ValueError),
    (lambda: cryptor.SM3().kdf("zz", 0), ValueError),
    (lambda: cryptor.SM3(1), TypeError),
])
def test_sm3_failures(call, exc):
    with pytest.raises(exc):
        call()


# --- SM4 ---

def test_new_sm4_object(sm4_settings):
    s = cryptor.SM4()
    assert s.sk == [0] * 32 and s.mode == sm4.SM4_ENCRYPT and s.padding_mode == sm4.PKCS7
    assert type(s.key) is bytes and s.key == KEY and type(s.iv) is bytes and s.iv == IV
    s.extra = 1  # an ordinary object: further attributes are welcome


def test_encrypt_matches_openssl(sm4_settings):
    rng = random.Random(2)
    s = cryptor.SM4()
    # The last text is long enough for the cipher to run without the GIL.
    for text in TEXTS + [random_text(rng, 1000), random_text(rng, 30000)]:
        out = s.encrypt(text)
        assert out == openssl_sm4_cbc(KEY, IV, text.encode()).hex(), text[:20]
        assert out == out.lower() and len(out) == 32 * (len(text.encode()) // 16 + 1)
    assert len(s.encrypt("")) == 32 and len(s.encrypt("A" * 16)) == 64


def test_round_trips(sm4_settings):
    rng = random.Random(3)
    one, enc, dec = cryptor.SM4(), cryptor.SM4(), cryptor.SM4()
    for text in TEXTS + [random_text(rng, n) for n in (1, 15, 16, 17, 500)]:
        ct = one.encrypt(text)
        assert one.mode == sm4.SM4_ENCRYPT
        assert one.decrypt(ct) == text and one.mode == sm4.SM4_DECRYPT
        assert one.encrypt(text) == ct  # re-keyed for its own direction at every call
        assert dec.decrypt(enc.encrypt(text)) == text
        assert enc.encrypt(text) == ct  # same settings, same ciphertext
        assert dec.decrypt(ct.upper()) == text
        spaced = " ".join(ct[i:i + 2] for i in range(0, len(ct), 2))
        assert dec.decrypt(spaced) == text


def test_changing_key_and_iv(sm4_settings):
    text = "the same text 同一段文字"
    s, original = cryptor.SM4(), cryptor.SM4()
    before = s.encrypt(text)
    other_key = bytes(range(16))
    s.key = other_key
    changed = s.encrypt(text)
    assert changed != before and changed == openssl_sm4_cbc(other_key, IV, text.encode()).hex()
    assert s.decrypt(changed) == text
    try:
        assert original.decrypt(changed) != text
    except (ValueError, IndexError, UnicodeDecodeError):
        pass  # nothing detects a wrong key as such; padding or decoding may fail on the way
    s.key, s.iv = KEY, bytes(16)
    assert s.encrypt(text) == openssl_sm4_cbc(KEY, bytes(16), text.encode()).hex() != before


def test_padding_mode_is_read_from_the_object(sm4_settings):
    s = cryptor.SM4()
    s.padding_mode = sm4.NoPadding
    text = "sixteen bytes!!!"
    ct = s.encrypt(text)
    assert len(ct) == 32 and ct == openssl_sm4_cbc(KEY, IV, text.encode()).hex()[:32]
    assert s.decrypt(ct) == text
    with pytest.raises(IndexError):
        s.encrypt("fifteen bytes!!")


@pytest.mark.parametrize("call, exc", [
    (lambda s: s.encrypt(b"abc"), AttributeError),
    (lambda s: s.encrypt(None), AttributeError),
    (lambda s: s.encrypt(12), AttributeError),
    (lambda s: s.encrypt("\udc80"), UnicodeEncodeError),
    (lambda s: s.decrypt("zz" * 16), ValueError),
    (lambda s: s.decrypt("0" * 31), ValueError),
    (lambda s: s.decrypt(None), TypeError),
    (lambda s: s.decrypt(bytes(16).hex()[:30]), IndexError),
    (lambda s: s.decrypt(bytes(17).hex()), IndexError),
    (lambda s: s.decrypt(""), IndexError),
    # Deciphered bytes that are not UTF-8 are refused, not replaced.
    (lambda s: s.decrypt(openssl_sm4_cbc(KEY, IV, b"\xff\xfe").hex()), UnicodeDecodeError),
    (lambda s: cryptor.SM4(KEY, IV), TypeError),
])
def test_sm4_failures(sm4_settings, call, exc):
    with pytest.raises(exc):
        call(cryptor.SM4())


def test_sm4_decrypt_takes_what_bytes_fromhex_takes(sm4_settings):
    # The ciphertext text is read by the interpreter's bytes.fromhex: before 3.14 it refuses
    # bytes with TypeError, from 3.14 on it reads them as it reads text.
    s = cryptor.SM4()
    try:
        bytes.fromhex(b"00" * 16)
    except TypeError:
        with pytest.raises(TypeError):
            s.decrypt(b"00" * 16)
        return
    ct = s.encrypt("plain text")
    assert s.decrypt(ct.encode()) == s.decrypt(ct) == "plain text"


# --- SM4 settings ---

def test_configure_sm4_checks_its_arguments():
    secret = b"TOP-SECRET-KEY!!"
    cryptor.configure_sm4(KEY, IV)
    for key, iv, exc, named in [
        ("TOP-SECRET-KEY!!", IV, TypeError, "key"),
        (None, IV, TypeError, "key"),
        (12, IV, TypeError, "key"),
        (secret[:15], IV, ValueError, "key"),
        (secret + b"?", IV, ValueError, "key"),
        (b"", IV, ValueError, "key"),
        (KEY, secret.decode(), TypeError, "IV"),
        (KEY, secret[:15], ValueError, "IV"),
        (KEY, list(secret), TypeError, "IV"),
    ]:
        with pytest.raises(exc) as info:
            cryptor.configure_sm4(key, iv)
        text = str(info.value) + repr(info.value)
        assert named in text
        for shown in (secret[:15].decode(), secret[:15].hex(), repr(secret[:15]), "TOP-SECRET"):
            assert shown not in text
        # A refused call changes nothing.
        assert (cryptor.SM4().key, cryptor.SM4().iv) == (KEY, IV)


def test_configure_sm4_takes_bytes_like_values_and_copies_them():
    key, iv = bytearray(b"k" * 16), memoryview(b"i" * 16)
    cryptor.configure_sm4(iv=iv, key=key)
    key[0] = 0
    s = cryptor.SM4()
    assert (s.key, s.iv) == (b"k" * 16, b"i" * 16) and type(s.key) is bytes
    # An existing object keeps the values it was built with.
    cryptor.configure_sm4(KEY, IV)
    assert s.key == b"k" * 16 and cryptor.SM4().key == KEY


def test_settings_never_show_in_the_object_text(sm4_settings):
    secret_key, secret_iv = b"TOP-SECRET-KEY!!", b"TOP-SECRET-IV!!!"
    cryptor.configure_sm4(secret_key, secret_iv)
    s = cryptor.SM4()
    s.encrypt("x")
    for text in (repr(s), str(s), format(s)):
        for value in (secret_key, secret_iv):
            assert value.decode() not in text and value.hex() not in text and repr(value) not in text


ENV_KEY, ENV_IV = "VORKA_SM4_KEY", "VORKA_SM4_IV"
PROBE = """
    import json, os
    from vorka.core import cryptor
    out = {}
    try:
        s = cryptor.SM4()
        out = {"key": s.key.hex(), "iv": s.iv.hex(), "ct": s.encrypt("abc")}
    except Exception as e:
        out = {"error": type(e).__name__, "text": str(e) + repr(e)}
    print(json.dumps(out))
"""


@pytest.mark.parametrize("env, error, named", [
    ({}, "RuntimeError", "SM4 key"),
    ({ENV_IV: IV.hex()}, "RuntimeError", "SM4 key"),
    ({ENV_KEY: KEY.hex()}, "RuntimeError", "SM4 IV"),
    ({ENV_KEY: "", ENV_IV: IV.hex()}, "RuntimeError", "SM4 key"),
    ({ENV_KEY: KEY.hex()[:31], ENV_IV: IV.hex()}, "ValueError", ENV_KEY),
    ({ENV_KEY: KEY.hex() + "0", ENV_IV: IV.hex()}, "ValueError", ENV_KEY),
    ({ENV_KEY: "g" + KEY.hex()[1:], ENV_IV: IV.hex()}, "ValueError", ENV_KEY),
    ({ENV_KEY: KEY.hex(), ENV_IV: " " + IV.hex()[1:]}, "ValueError", ENV_IV),
    ({ENV_KEY: "0x" + KEY.hex()[2:], ENV_IV: IV.hex()}, "ValueError", ENV_KEY),
])
def test_missing_or_malformed_settings(python, monkeypatch, env, error, named):
    for name in (ENV_KEY, ENV_IV):
        monkeypatch.delenv(name, raising=False)
    out = json.loads(python(PROBE, env_extra=env))
    assert out.get("error") == error and named in out["text"], out
    for value in env.values():
        if value:
            assert value.strip() not in out["text"]


def test_settings_from_the_environment(python, monkeypatch):
    monkeypatch.delenv(ENV_KEY, raising=False)
    monkeypatch.delenv(ENV_IV, raising=False)
    out = json.loads(python(PROBE, env_extra={ENV_KEY: KEY.hex().upper(), ENV_IV: IV.hex()}))
    assert out == {"key": KEY.hex(), "iv": IV.hex(), "ct": openssl_sm4_cbc(KEY, IV, b"abc").hex()}


def test_configure_sm4_wins_over_the_environment(python, monkeypatch):
    out = python("""
        import json
        from vorka.core import cryptor
        before = cryptor.SM4()
        cryptor.configure_sm4(bytes(16), bytes(range(16)))
        after = cryptor.SM4()
        print(json.dumps([before.key.hex(), after.key.hex(), after.iv.hex()]))
    """, env_extra={ENV_KEY: KEY.hex(), ENV_IV: IV.hex()})
    assert json.loads(out) == [KEY.hex(), bytes(16).hex(), bytes(range(16)).hex()]


# --- SM2: keys ---

def test_keys_are_created_on_first_use():
    c = cryptor.SM2()
    assert c.private_key is None and c.public_key is None  # the constructor creates nothing
    pub = c.get_public_key()
    d = c.private_key
    assert len(d) == 64 and set(d) <= set("0123456789abcdef")
    assert len(pub) == 128 and set(pub) <= set("0123456789abcdef")
    assert c.get_private_key() is d and c.get_public_key() is pub
    x, y = affine_mul(RECOMMENDED, int(d, 16), table_ints(RECOMMENDED)[1])
    assert pub == "%064x%064x" % (x, y) == c._kg(int(d, 16), sm2.default_ecc_table["g"])
    other = cryptor.SM2()
    assert other.get_private_key() != d  # fresh digits each time


def test_public_key_follows_a_given_private_key():
    c = cryptor.SM2(private_key=REC_D)
    assert c.get_public_key() == REC_PA and c.get_private_key() == REC_D


def test_given_public_key_is_kept():
    c = cryptor.SM2(public_key=REC_PA)
    d = c.get_private_key()
    assert len(d) == 64 and c.get_public_key() == REC_PA  # even though d does not belong to it
    assert cryptor.SM2(public_key="04" + REC_PA).get_public_key() == REC_PA


def test_empty_private_key_counts_as_present():
    c = cryptor.SM2(private_key="")
    assert c.get_private_key() == ""
    with pytest.raises(ValueError):
        c.get_public_key()
    assert c.public_key is None


def test_key_creation_goes_through_the_object():
    calls = []

    class Counting(cryptor.SM2):
        def get_private_key(self):
            calls.append("get_private_key")
            return super().get_private_key()

        def _kg(self, k, Point):
            calls.append(("_kg", Point))
            return super()._kg(k, Point)

    c = Counting(private_key=REC_D)
    assert c.get_public_key() == REC_PA
    assert calls == ["get_private_key", ("_kg", sm2.default_ecc_table["g"])]


def test_constructor_defaults_and_mode():
    c = cryptor.SM2()
    assert c.ecc_table is sm2.default_ecc_table and c.mode == 0 and c.asn1 is False and c.para_len == 64
    with pytest.raises(AssertionError, match=r"mode must be one of \(0, 1\)"):
        cryptor.SM2(mode=2)
    assert cryptor.SM2(None, None, sm2.default_ecc_table, 1, True).mode == 1


# --- SM2: signatures ---

@pytest.fixture
def signer():
    c = cryptor.SM2()
    c.get_public_key()
    return c


def test_standard_signature_through_text():
    c = cryptor.SM2(REC_D, REC_PA)
    assert c.sign_with_sm3("message digest", REC_K) == REC_SIG
    assert c.verify_with_sm3(REC_SIG, "message digest") is True
    assert c.verify_with_sm3(REC_SIG, "message digesT") is False


def test_plain_signatures(signer):
    text = "sign me 签名"
    a, b = signer.signature(text), signer.signature(text)
    assert a != b  # a fresh nonce for every call
    for sig in (a, b):
        assert len(sig) == 128 and sig == sig.lower()
        assert signer.validate(sig, text) is True
    assert signer.validate(a, text + " ") is False
    assert cryptor.SM2(public_key=cryptor.SM2().get_public_key()).validate(a, text) is False


def test_signature_nonce_comes_from_random_hex(monkeypatch):
    counts = []

    def fixed(n):
        counts.append(n)
        return REC_K
    monkeypatch.setattr(cryptor, "random_hex", fixed)
    c = cryptor.SM2(REC_D, REC_PA)
    text = "nonce 随机数"
    assert c.signature(text) == sm2.CryptSM2(REC_D, REC_PA).sign(text.encode(), REC_K)
    assert counts == [64]


def test_sign_with_sm3(signer):
    text = "with the identity digest 摘要"
    k = "%064x" % random.Random(4).randrange(1, int(RECOMMENDED["n"], 16))
    sig = signer.sign_with_sm3(text, k)
    assert sig == signer.sign_with_sm3(text, k) and len(sig) == 128
    assert signer.sign_with_sm3(text) != signer.sign_with_sm3(text)
    assert signer.verify_with_sm3(sig, text) is True
    assert signer.verify_with_sm3(sig, text + "!") is False


def test_texts_are_signed_over_their_utf8_bytes(signer):
    base = sm2.CryptSM2(signer.private_key, signer.public_key)
    rng = random.Random(5)
    for text in ["中文", "é", random_text(rng, 50)]:
        data = text.encode("utf-8")
        assert base.verify(signer.signature(text), data) is True
        assert base.verify_with_sm3(signer.sign_with_sm3(text), data) is True
        assert signer.validate(base.sign(data, REC_K), text) is True
        assert signer.verify_with_sm3(base.sign_with_sm3(data), text) is True


def test_der_signatures():
    c = cryptor.SM2(asn1=True)
    c.get_public_key()
    text = "DER 签名"
    for sig in (c.signature(text), c.sign_with_sm3(text)):
        assert sig.startswith("30")
        r, s = der_read_signature(sig)
        assert 0 < r < int(RECOMMENDED["n"], 16) and 0 < s < int(RECOMMENDED["n"], 16)
    assert c.validate(c.signature(text), text) is True
    assert c.verify_with_sm3(c.sign_with_sm3(text), text) is True


def test_signing_without_a_key_creates_none():
    c = cryptor.SM2()
    with pytest.raises(TypeError):
        c.signature("no key yet")
    assert c.private_key is None and c.public_key is None


@pytest.mark.parametrize("call, exc", [
    (lambda c: c.signature(b"bytes"), AttributeError),
    (lambda c: c.signature(None), AttributeError),
    (lambda c: c.validate("00" * 64, b"bytes"), AttributeError),
    (lambda c: c.sign_with_sm3(b"bytes"), AttributeError),
    (lambda c: c.verify_with_sm3("00" * 64, 7), AttributeError),
    (lambda c: c.signature("\ud800"), UnicodeEncodeError),
    (lambda c: c.sign_with_sm3("a\udfff"), UnicodeEncodeError),
])
def test_sm2_text_failures(signer, call, exc):
    keys = (signer.private_key, signer.public_key)
    with pytest.raises(exc):
        call(signer)
    assert (signer.private_key, signer.public_key) == keys


def test_default_encryption_layout_is_c1_c2_c3(signer):
    msg = os.urandom(40)
    for _ in range(8):  # an all-zero key stream (1 in 2**320 here) would give None
        ct = signer.encrypt(msg)
        if ct is not None:
            break
    assert len(ct) == 96 + len(msg)
    xy = signer._kg(int(signer.private_key, 16), ct[:64].hex())
    c3 = sm3.sm3_hash(list(bytes.fromhex(xy[:64]) + msg + bytes.fromhex(xy[64:])))
    assert ct[-32:].hex() == c3
    assert signer.decrypt(ct) == msg
    assert cryptor.SM2(signer.private_key, signer.public_key, mode=1).decrypt(ct) is None


# --- calls into the base go to the next class in the MRO ---

def test_sm2_base_calls_skip_the_subclass_but_reach_a_mixin():
    log = []

    class Own(cryptor.SM2):
        def sign(self, data, K):
            log.append("Own.sign")
            return "never"

    class Mixin(sm2.CryptSM2):
        def sign(self, data, K):
            log.append(("sign", data, len(K)))
            return super().sign(data, K)

        def verify(self, Sign, data):
            log.append(("verify", data))
            return super().verify(Sign, data)

        def sign_with_sm3(self, data, random_hex_str=None):
            log.append(("sign_with_sm3", data, random_hex_str))
            return super().sign_with_sm3(data, random_hex_str)

        def verify_with_sm3(self, sign, data):
            log.append(("verify_with_sm3", data))
            return super().verify_with_sm3(sign, data)

    class Both(cryptor.SM2, Mixin):
        pass

    assert Both.__mro__ == (Both, cryptor.SM2, Mixin, sm2.CryptSM2, object)
    text, data = "顺序", "顺序".encode()

    own = Own(REC_D, REC_PA)
    assert own.validate(own.signature(text), text) is True
    assert log == []  # super() from SM2 goes past Own to CryptSM2

    both = Both(REC_D, REC_PA)
    sig = both.signature(text)
    assert log == [("sign", data, 64)]
    log.clear()
    assert both.validate(sig, text) is True and log == [("verify", data)]
    log.clear()
    sig = both.sign_with_sm3(text, REC_K)
    # The base sign_with_sm3 calls sign through the object, which reaches the mixin again.
    assert log[0] == ("sign_with_sm3", data, REC_K) and log[1][0] == "sign" and len(log) == 2
    log.clear()
    assert both.verify_with_sm3(sig, text) is True and log[0] == ("verify_with_sm3", data)


def test_sm4_base_calls_skip_the_subclass_but_reach_a_mixin(sm4_settings):
    log = []

    class Own(cryptor.SM4):
        def crypt_cbc(self, iv, input_data):
            log.append("Own.crypt_cbc")
            return b"never"

    class Mixin(sm4.CryptSM4):
        def set_key(self, key, mode):
            log.append(("set_key", key, mode))
            return super().set_key(key, mode)

        def crypt_cbc(self, iv, input_data):
            log.append(("crypt_cbc", iv, bytes(input_data)))
            return super().crypt_cbc(iv, input_data)

    class Both(cryptor.SM4, Mixin):
        pass

    text = "中间类"
    own = Own()
    assert own.decrypt(own.encrypt(text)) == text and log == []

    both = Both()
    ct = both.encrypt(text)
    assert ct == openssl_sm4_cbc(KEY, IV, text.encode()).hex()
    assert log == [("set_key", KEY, sm4.SM4_ENCRYPT), ("crypt_cbc", IV, text.encode())]
    log.clear()
    assert both.decrypt(ct) == text
    assert log == [("set_key", KEY, sm4.SM4_DECRYPT), ("crypt_cbc", IV, bytes.fromhex(ct))]


# --- OpenSSL command line ---

@pytest.fixture
def openssl(tmp_path):
    return openssl_runner(tmp_path)


VERIFY_ARGS = ["pkeyutl", "-verify", "-pubin", "-inkey", "pub.pem", "-rawin", "-in", "msg",
               "-sigfile", "sig.der", "-digest", "sm3", "-pkeyopt", DISTID]


def test_openssl_verifies_text_signatures(openssl):
    c = cryptor.SM2(asn1=True)
    pub = c.get_public_key()
    openssl.keys(c.get_private_key(), pub)
    # OpenSSL derives the same public key from the lazily made private key.
    derived = openssl("pkey", "-in", "priv.pem", "-pubout", "-outform", "DER").stdout
    assert derived == spki_der(pub)
    for text in ["message digest", "", "签名 ✓ 😀", random_text(random.Random(6), 300)]:
        (openssl.dir / "msg").write_bytes(text.encode("utf-8"))
        (openssl.dir / "sig.der").write_bytes(bytes.fromhex(c.sign_with_sm3(text)))
        assert b"Signature Verified Successfully" in openssl(*VERIFY_ARGS).stdout
        (openssl.dir / "msg").write_bytes(text.encode("utf-8") + b"!")
        assert openssl(*VERIFY_ARGS, check=False).returncode != 0


def test_text_verification_accepts_openssl_signatures(openssl):
    d, pub = keypair(random.Random(7))
    openssl.keys(d, pub)
    der_obj, plain_obj = cryptor.SM2(public_key=pub, asn1=True), cryptor.SM2(public_key=pub)
    for text in ["message digest", "中文签名 é"]:
        (openssl.dir / "msg").write_bytes(text.encode("utf-8"))
        openssl("pkeyutl", "-sign", "-inkey", "priv.pem", "-rawin", "-in", "msg", "-out", "sig.der",
                "-digest", "sm3", "-pkeyopt", DISTID)
        sig = (openssl.dir / "sig.der").read_bytes().hex()
        assert der_obj.verify_with_sm3(sig, text) is True
        assert plain_obj.verify_with_sm3("%064x%064x" % der_read_signature(sig), text) is True
        assert der_obj.verify_with_sm3(sig, text + "!") is False
