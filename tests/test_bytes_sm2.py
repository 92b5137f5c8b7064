"""vorka.sm2: SM2 keys, signatures and ciphertexts in the formats OpenSSL exchanges.

Evidence: files written by the openssl command line are read, and files written here are read by
openssl (keys, signatures and ciphertexts crossing both ways); DER is checked byte for byte against
an independent encoder (sm2_model); every malformed input gets a ValueError whose text shows no
key material."""
import itertools
import os
import random
import re
import subprocess
import sys

import pytest

import vorka.sm2 as fmt
from vorka.core.cryptor import SM2
from vorka.core.gmssl.sm2 import CryptSM2
from openssl_cli import DISTID, EC_PUBLIC_KEY_OID, SM2_OID, openssl_runner, pem
from sm2_model import der_int, der_items, der_seq, der_tlv

N = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123
P = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF
EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples",
                       "openssl_interop.py")


def public_of(d):
    return SM2(private_key=d).get_public_key()


def hex_key(v):
    return "%064x" % v


@pytest.fixture
def openssl(tmp_path):
    return openssl_runner(tmp_path)


def openssl_key(openssl, name="key.pem", how=("-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2")):
    openssl("genpkey", *how, "-out", name)
    return openssl.dir / name


def openssl_private_hex(openssl, path, *extra):
    """The private scalar as `openssl pkey -text` prints it."""
    text = openssl("pkey", "-in", str(path), "-noout", "-text", *extra).stdout.decode()
    block = re.search(r"priv:\n((?:\s+[0-9a-f:]+\n)+)", text).group(1)
    return "%064x" % int(re.sub(r"[\s:]", "", block), 16)


def openssl_public_der(openssl, path, *extra):
    return openssl("pkey", "-in", str(path), "-pubout", "-outform", "DER", *extra).stdout


# ---- keys written by openssl -------------------------------------------------------------------

def test_openssl_private_keys_in_every_form_load(openssl):
    for how in (("-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2"), ("-algorithm", "SM2")):
        path = openssl_key(openssl, how=how)
        want = openssl_private_hex(openssl, path)
        sec1 = openssl("ec", "-in", str(path)).stdout  # "SM2 PRIVATE KEY": OpenSSL's traditional form
        forms = {
            "PKCS#8 PEM": path.read_bytes(),
            "PKCS#8 DER": openssl("pkey", "-in", str(path), "-outform", "DER").stdout,
            "SEC1 PEM": sec1,
            "SEC1 PEM, EC label": sec1.replace(b"SM2 PRIVATE KEY", b"EC PRIVATE KEY"),
            "SEC1 DER": openssl("ec", "-in", str(path), "-outform", "DER").stdout,
            "text before the block": b"Bag Attributes: none\n" + path.read_bytes(),
        }
        assert sec1.startswith(b"-----BEGIN SM2 PRIVATE KEY-----")
        for name, data in forms.items():
            for value in (data, bytearray(data), memoryview(data)):
                assert fmt.load_private_key(value) == want, name
        assert fmt.load_private_key(path.read_text()) == want
        # Whatever openssl derives as the public key is what the loaded key gives.
        assert fmt.load_public_key(openssl_public_der(openssl, path)) == public_of(want)


def test_parameter_block_before_the_key_is_skipped(openssl):
    out = openssl("ecparam", "-name", "SM2", "-genkey").stdout
    assert out.startswith(b"-----BEGIN SM2 PARAMETERS-----")
    (openssl.dir / "k.pem").write_bytes(out)
    assert fmt.load_private_key(out) == openssl_private_hex(openssl, openssl.dir / "k.pem")


def test_encrypted_pkcs8_from_openssl(openssl):
    path = openssl_key(openssl)
    want = openssl_private_hex(openssl, path)
    enc = openssl("pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", str(path), "-passout", "pass:s3cret").stdout
    assert enc.startswith(b"-----BEGIN ENCRYPTED PRIVATE KEY-----")
    der = openssl("pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", str(path), "-passout", "pass:s3cret",
                  "-outform", "DER").stdout
    for data in (enc, enc.decode(), der):
        assert fmt.load_private_key(data, password=b"s3cret") == want
        assert fmt.load_private_key(data, bytearray(b"s3cret")) == want
    with pytest.raises(ValueError, match="cannot decrypt") as info:
        fmt.load_private_key(enc, password=b"wrong")
    assert isinstance(info.value.__cause__, ValueError)  # Cryptodome's own reason, kept
    with pytest.raises(TypeError, match="password is needed"):
        fmt.load_private_key(enc)
    with pytest.raises(TypeError, match="not encrypted"):
        fmt.load_private_key(path.read_bytes(), password=b"s3cret")


def encrypted(crypt, msg):
    """crypt.encrypt(msg), drawn again when the method returns None for an all-zero key stream
    (its specified result, 1 time in 256 for a one-byte message)."""
    for _ in range(64):
        ct = crypt.encrypt(msg)
        if ct is not None:
            return ct
    raise AssertionError("encrypt returned None 64 times")


def test_public_keys_certificates_and_compressed_points(openssl):
    parities = set()
    # Keys until both compressed forms (02 and 03) have been seen, three at least: a fixed count
    # would miss one form now and then (all six of one parity: 1 run in 32).
    for i in itertools.count():
        if (len(parities) == 2 and i >= 3) or i == 40:
            break
        path = openssl_key(openssl, "k%d.pem" % i)
        pub = public_of(openssl_private_hex(openssl, path))
        spki_pem = openssl("pkey", "-in", str(path), "-pubout").stdout
        compressed = openssl("ec", "-in", str(path), "-pubout", "-conv_form", "compressed", "-outform", "DER").stdout
        parities.add(compressed[-33])
        assert fmt.load_public_key(spki_pem) == pub
        assert fmt.load_public_key(spki_pem.decode()) == pub
        assert fmt.load_public_key(compressed) == pub
        # The byte-for-byte SubjectPublicKeyInfo OpenSSL writes.
        assert fmt.dump_public_key(pub) == spki_pem
        assert fmt.dump_public_key("04" + pub, encoding="DER") == openssl_public_der(openssl, path)
    assert parities == {2, 3}, "both compressed forms should have been seen"

    cert = openssl("req", "-x509", "-new", "-key", "k0.pem", "-subj", "/CN=x", "-days", "1", "-sm3").stdout
    (openssl.dir / "c.pem").write_bytes(cert)
    pub = public_of(openssl_private_hex(openssl, openssl.dir / "k0.pem"))
    texted = openssl("x509", "-in", "c.pem", "-text").stdout  # a readable dump before the block
    cert_der = openssl("x509", "-in", "c.pem", "-outform", "DER").stdout
    for data in (cert, texted, cert_der):
        assert fmt.load_public_key(data) == pub


# ---- keys written here, used by openssl --------------------------------------------------------

def test_openssl_uses_our_keys_signatures_and_ciphertexts(openssl):
    rng = random.Random(7)
    d = hex_key(rng.randrange(1, N - 1))
    pub = public_of(d)
    (openssl.dir / "priv.pem").write_bytes(fmt.dump_private_key(d))
    (openssl.dir / "priv.der").write_bytes(fmt.dump_private_key(d, encoding="DER"))
    (openssl.dir / "pub.pem").write_bytes(fmt.dump_public_key(pub))
    assert openssl_private_hex(openssl, "priv.pem") == d
    assert openssl_private_hex(openssl, "priv.der", "-inform", "DER") == d
    # OpenSSL re-encodes our key to the same bytes: the layout it writes itself.
    assert openssl("pkey", "-in", "priv.pem").stdout == fmt.dump_private_key(d)

    signer, verifier = CryptSM2(d, pub), CryptSM2(None, pub)
    for msg in (b"message digest", os.urandom(300)):
        (openssl.dir / "msg").write_bytes(msg)
        # Ours to openssl.
        (openssl.dir / "sig.der").write_bytes(fmt.signature_to_der(signer.sign_with_sm3(msg)))
        verify = ["pkeyutl", "-verify", "-pubin", "-inkey", "pub.pem", "-rawin", "-in", "msg",
                  "-sigfile", "sig.der", "-digest", "sm3", "-pkeyopt", DISTID]
        assert b"Signature Verified Successfully" in openssl(*verify).stdout
        # Openssl's to ours, signed with the key file we wrote.
        openssl("pkeyutl", "-sign", "-inkey", "priv.pem", "-rawin", "-in", "msg", "-out", "theirs.der",
                "-digest", "sm3", "-pkeyopt", DISTID)
        theirs = fmt.signature_from_der((openssl.dir / "theirs.der").read_bytes())
        assert verifier.verify_with_sm3(theirs, msg) is True
        assert verifier.verify_with_sm3(theirs, msg + b"!") is False

    for mode in (0, 1):
        c = CryptSM2(d, pub, mode=mode)
        for n in (1, 32, 1000):
            msg = os.urandom(n)
            (openssl.dir / "ct.der").write_bytes(fmt.ciphertext_to_der(encrypted(c, msg), mode=mode))
            assert openssl("pkeyutl", "-decrypt", "-inkey", "priv.pem", "-in", "ct.der").stdout == msg
            (openssl.dir / "msg").write_bytes(msg)
            openssl("pkeyutl", "-encrypt", "-pubin", "-inkey", "pub.pem", "-in", "msg", "-out", "ct2.der")
            raw = fmt.ciphertext_from_der((openssl.dir / "ct2.der").read_bytes(), mode=mode)
            assert c.decrypt(raw) == msg


def test_password_protected_keys_cross_with_openssl(openssl):
    d = hex_key(random.Random(8).randrange(1, N - 1))
    enc = fmt.dump_private_key(d, password=b"pw")
    assert enc.startswith(b"-----BEGIN ENCRYPTED PRIVATE KEY-----")
    (openssl.dir / "enc.pem").write_bytes(enc)
    assert openssl_private_hex(openssl, "enc.pem", "-passin", "pass:pw") == d
    assert fmt.load_private_key(enc, password=b"pw") == d
    assert fmt.load_private_key(fmt.dump_private_key(d, "DER", b"pw"), password=b"pw") == d


# ---- exact encodings and round trips -----------------------------------------------------------

def reference_pkcs8(d, pub):
    ec_key = der_seq(der_int(1), der_tlv(0x04, bytes.fromhex(d)),
                     der_tlv(0xA1, der_tlv(0x03, b"\x00\x04" + bytes.fromhex(pub))))
    return der_seq(der_int(0), der_seq(EC_PUBLIC_KEY_OID, SM2_OID), der_tlv(0x04, ec_key))


def test_key_round_trips_over_random_keys():
    rng = random.Random(9)
    scalars = [1, 2, N - 2, 0xFF, 1 << 255] + [rng.randrange(1, N - 1) for _ in range(40)]
    for v in scalars:
        d = hex_key(v)
        pub = public_of(d)
        der = fmt.dump_private_key(d, encoding="DER")
        assert der == reference_pkcs8(d, pub)
        assert fmt.dump_private_key(d) == pem("PRIVATE KEY", der).encode()
        assert fmt.dump_private_key(d.upper(), "DER") == der
        assert fmt.load_private_key(der) == fmt.load_private_key(fmt.dump_private_key(d)) == d
        assert fmt.load_public_key(fmt.dump_public_key(pub)) == pub
        assert fmt.load_public_key(fmt.dump_public_key(pub, "DER")) == pub


def test_signatures_match_an_independent_der_encoder():
    rng = random.Random(10)
    values = [1, 2, 0x7F, 0x80, 0xFF, 1 << 248, (1 << 255) - 1, 1 << 255, N - 1]
    values += [rng.randrange(1, N) for _ in range(30)]
    for r in values:
        s = rng.choice(values)
        sig = "%064x%064x" % (r, s)
        der = fmt.signature_to_der(sig)
        assert der == der_seq(der_int(r), der_int(s))
        assert fmt.signature_from_der(der) == sig
        assert fmt.signature_from_der(bytearray(der)) == sig
    # The core class's own DER output is the same encoding.
    d = hex_key(rng.randrange(1, N - 1))
    pub = public_of(d)
    sig = CryptSM2(d, pub).sign_with_sm3(b"abc", "%064x" % 12345)
    assert fmt.signature_to_der(sig).hex() == CryptSM2(d, pub, asn1=True).sign_with_sm3(b"abc", "%064x" % 12345)


def test_ciphertext_layouts_round_trip():
    d = hex_key(random.Random(11).randrange(1, N - 1))
    pub = public_of(d)
    for n in (0, 1, 31, 32, 200, 5000, 1 << 17):  # the last one converts without the GIL
        # An empty C2 is a well-formed ciphertext too (C1 and C3 of another message stand in).
        c = CryptSM2(d, pub, mode=1)
        ct1 = encrypted(c, os.urandom(n)) if n else encrypted(c, b"x")[:96]
        c1, c3, c2 = ct1[:64], ct1[64:96], ct1[96:]
        want = der_seq(der_int(int.from_bytes(c1[:32], "big")), der_int(int.from_bytes(c1[32:], "big")),
                       der_tlv(0x04, c3), der_tlv(0x04, c2))
        layouts = {(1, False): c1 + c3 + c2, (0, False): c1 + c2 + c3,
                   (1, True): b"\x04" + c1 + c3 + c2, (0, True): b"\x04" + c1 + c2 + c3}
        for (mode, prefix), raw in layouts.items():
            assert fmt.ciphertext_to_der(raw, mode=mode, prefix=prefix) == want
            assert fmt.ciphertext_from_der(want, mode=mode, prefix=prefix) == raw
        assert [(t, len(b)) for t, b in der_items(want)][2:] == [(4, 32), (4, n if n else 0)]
    ct0 = CryptSM2(d, pub, mode=0).encrypt(b"round trip")
    assert CryptSM2(d, pub).decrypt(fmt.ciphertext_from_der(fmt.ciphertext_to_der(ct0))) == b"round trip"


def test_accepted_key_variants():
    """Forms other writers use: the SM2 OID as the algorithm, PKCS #8 v2 with the public key
    outside, the curve repeated inside, a scalar written without its leading zero bytes, CRLF."""
    d = hex_key(0x00_00_12_34 << 200 | 0xABCDEF)  # two leading zero bytes
    pub = public_of(d)
    scalar, point = bytes.fromhex(d), b"\x00\x04" + bytes.fromhex(pub)
    ec_key = der_seq(der_int(1), der_tlv(0x04, scalar))
    ec_key_full = der_seq(der_int(1), der_tlv(0x04, scalar), der_tlv(0xA0, SM2_OID), der_tlv(0xA1, der_tlv(0x03, point)))
    ec_key_short = der_seq(der_int(1), der_tlv(0x04, scalar.lstrip(b"\0")), der_tlv(0xA0, SM2_OID))
    private = {
        "SM2 OID, no parameters": der_seq(der_int(0), der_seq(SM2_OID), der_tlv(0x04, ec_key)),
        "SM2 OID, NULL": der_seq(der_int(0), der_seq(SM2_OID, der_tlv(0x05, b"")), der_tlv(0x04, ec_key)),
        "SM2 OID twice": der_seq(der_int(0), der_seq(SM2_OID, SM2_OID), der_tlv(0x04, ec_key_full)),
        "PKCS#8 v2 with attributes and public key": der_seq(
            der_int(1), der_seq(EC_PUBLIC_KEY_OID, SM2_OID), der_tlv(0x04, ec_key), der_tlv(0xA0, b""),
            der_tlv(0x81, point)),
        "SEC1 with a short scalar": ec_key_short,
        "PEM with CRLF and trailing blanks": fmt.dump_private_key(d).replace(b"\n", b"  \r\n"),
    }
    for name, data in private.items():
        assert fmt.load_private_key(data) == d, name
    mismatch = der_seq(der_int(1), der_seq(EC_PUBLIC_KEY_OID, SM2_OID), der_tlv(0x04, ec_key_full),
                       der_tlv(0x81, b"\x00\x04" + bytes.fromhex(public_of(hex_key(7)))))
    with pytest.raises(ValueError, match="two different public keys"):
        fmt.load_private_key(mismatch)
    spki_sm2 = der_seq(der_seq(SM2_OID), der_tlv(0x03, point))
    assert fmt.load_public_key(spki_sm2) == pub
    assert fmt.load_public_key(fmt.dump_public_key(pub).replace(b"\n", b"\r\n").decode()) == pub


# ---- rejections --------------------------------------------------------------------------------

HEX_RUN = re.compile(r"[0-9a-fA-F]{8,}")
BASE64_RUN = re.compile(r"[A-Za-z0-9+/=]{16,}")


def assert_no_key_material(text, d, pub, name):
    """A message is short prose: no key text, no run of hex digits, nothing that reads as base64."""
    assert d not in text.lower() and pub not in text.lower(), (name, text)
    assert not HEX_RUN.search(text) and not BASE64_RUN.search(text), (name, text)


def rebuild(d_bytes, pub_bits=None, params=SM2_OID, algorithm=EC_PUBLIC_KEY_OID):
    items = [der_int(1), der_tlv(0x04, d_bytes)]
    if pub_bits is not None:
        items.append(der_tlv(0xA1, der_tlv(0x03, pub_bits)))
    return der_seq(der_int(0), der_seq(algorithm, params), der_tlv(0x04, der_seq(*items)))


def private_rejections(d, pub, p256_pem, ed25519_pem, explicit_pem):
    der = fmt.dump_private_key(d, "DER")
    text = fmt.dump_private_key(d).decode()
    lines = text.splitlines()
    other_pub = public_of(hex_key(int(d, 16) ^ 1))
    off_curve = bytes.fromhex(pub[:-2] + "%02x" % (int(pub[-2:], 16) ^ 1))
    return [
        ("a P-256 key", p256_pem, "not an SM2 key"),
        ("an Ed25519 key", ed25519_pem, "not an SM2 key"),
        ("explicit curve parameters", explicit_pem, "explicit curve parameters"),
        ("truncated DER", der[:-1], "truncated"),
        ("trailing bytes", der + b"\x00", "trailing data"),
        ("truncated PEM", "\n".join(lines[:-1]), "END line"),
        ("bad base64", text.replace(lines[1][:4], lines[1][:3] + "*", 1), "bad base64"),
        ("wrong PEM label", fmt.dump_public_key(pub), "wrong PEM label PUBLIC KEY"),
        ("RSA label", text.replace("PRIVATE KEY", "RSA PRIVATE KEY"), "wrong PEM label RSA PRIVATE KEY"),
        ("no armour", "private key " + d, "no PEM armour"),
        ("non-minimal length", b"\x30\x82\x00" + der[2:], "not minimal"),
        ("zero scalar", rebuild(bytes(32)), "out of range"),
        ("scalar n - 1", rebuild((N - 1).to_bytes(32, "big")), "out of range"),
        ("scalar n", rebuild(N.to_bytes(32, "big")), "out of range"),
        ("scalar 2^256 - 1", rebuild(b"\xff" * 32), "out of range"),
        ("33-byte scalar", rebuild(b"\x00" + bytes.fromhex(d)), "256-bit scalar"),
        ("public key of another scalar", rebuild(bytes.fromhex(d), b"\x00\x04" + bytes.fromhex(other_pub)),
         "does not match"),
        ("public key off the curve", rebuild(bytes.fromhex(d), b"\x00\x04" + off_curve), "not on the SM2 curve"),
        ("no curve named", rebuild(bytes.fromhex(d), params=der_tlv(0x05, b"")), "no named curve"),
        ("SM2 algorithm, other curve", rebuild(bytes.fromhex(d), params=der_tlv(0x06, bytes.fromhex("2a8648ce3d030107")),
                                               algorithm=SM2_OID), "curve is not SM2"),
        ("non-ASCII PEM text", text.replace("KEY", "K\u00c9Y", 1), "must be ASCII"),
    ]


def padded_bits_set(text):
    """The PEM of 91 bytes ends in "X==": X's low four bits are padding, zero in canonical base64."""
    body, tail = text.rsplit(b"==", 1)
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    last = alphabet.index(body[-1:])
    assert last & 15 == 0
    return body[:-1] + alphabet[last | 1:(last | 1) + 1] + b"==" + tail


def public_rejections(pub, p256_pub):
    der = fmt.dump_public_key(pub, "DER")
    off = bytearray(der)
    off[-1] ^= 1
    return [
        ("a P-256 key", p256_pub, "not an SM2 key"),
        ("point off the curve", bytes(off), "not on the SM2 curve"),
        ("x not below p", der[:-64] + P.to_bytes(32, "big") + der[-32:], "not on the SM2 curve"),
        ("hybrid encoding", der[:-65] + b"\x06" + der[-64:], "unsupported point encoding"),
        ("unused bits in the BIT STRING", der[:-66] + b"\x01" + der[-65:], "BIT STRING"),
        ("trailing bytes", der + b"\x00", "trailing data"),
        ("truncated", der[:-1], "truncated"),
        ("wrong PEM label", fmt.dump_private_key("%064x" % 5), "wrong PEM label PRIVATE KEY"),
        ("base64 with padded-away bits set", padded_bits_set(fmt.dump_public_key(pub)), "bad base64"),
    ]


def test_malformed_keys_are_refused_without_showing_key_material(openssl):
    d = hex_key(random.Random(12).randrange(1, N - 1))
    pub = public_of(d)
    p256 = openssl_key(openssl, "p256.pem", ("-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"))
    ed = openssl_key(openssl, "ed.pem", ("-algorithm", "ED25519",))
    (openssl.dir / "sm2.pem").write_bytes(fmt.dump_private_key(d))
    explicit = openssl("ec", "-in", "sm2.pem", "-param_enc", "explicit").stdout
    for name, data, message in private_rejections(d, pub, p256.read_bytes(), ed.read_bytes(), explicit):
        with pytest.raises(ValueError) as info:
            fmt.load_private_key(data)
        text = str(info.value)
        assert message in text, (name, text)
        assert_no_key_material(text, d, pub, name)
    p256_pub = openssl_public_der(openssl, p256)
    for name, data, message in public_rejections(pub, p256_pub):
        with pytest.raises(ValueError) as info:
            fmt.load_public_key(data)
        text = str(info.value)
        assert message in text, (name, text)
        assert_no_key_material(text, d, pub, name)


def test_bad_key_texts_for_dumping():
    d = hex_key(5)
    pub = public_of(d)
    for key, message in [(hex_key(0), "out of range"), (hex_key(N - 1), "out of range"), ("f" * 64, "out of range"),
                         (d[:-1], "64 hexadecimal digits"), (d + "0", "64 hexadecimal digits"),
                         (d[:-1] + "g", "64 hexadecimal digits"), ("0x" + d[2:], "64 hexadecimal digits")]:
        with pytest.raises(ValueError, match=message) as info:
            fmt.dump_private_key(key)
        assert d not in str(info.value) and key not in str(info.value)
    off = pub[:-1] + "%x" % (int(pub[-1], 16) ^ 1)
    for key, message in [(off, "not on the SM2 curve"), (pub[:-1], "128 hexadecimal"), ("05" + pub, "128 hexadecimal")]:
        with pytest.raises(ValueError, match=message):
            fmt.dump_public_key(key)
    assert fmt.dump_public_key("04" + pub) == fmt.dump_public_key(pub.upper())


def test_malformed_signatures_and_ciphertexts():
    sig_cases = [
        (der_seq(der_int(0), der_int(1)), "1..n-1"),
        (der_seq(der_int(1), der_int(N)), "1..n-1"),
        (der_seq(der_int(1), der_int(1 << 256)), "too large"),
        (der_seq(der_int(-1), der_int(1)), "negative"),
        (der_seq(der_tlv(0x02, b"\x00\x01"), der_int(1)), "not minimal"),
        (der_seq(der_tlv(0x02, b""), der_int(1)), "empty"),
        (b"\x30\x81\x06" + der_int(1) + der_int(1), "not minimal"),  # long form of a short length
        (der_seq(der_int(1), der_int(1)) + b"\x00", "trailing"),
        (der_seq(der_int(1), der_int(1), der_int(1)), "trailing"),
        (der_seq(der_int(1)), "truncated"),
        (b"\x30\x80" + der_int(1) + der_int(1) + b"\x00\x00", "indefinite"),
        (der_seq(der_int(1), der_tlv(0x04, b"\x01")), "unexpected"),
    ]
    for data, message in sig_cases:
        with pytest.raises(ValueError, match=message):
            fmt.signature_from_der(data)
    for text, message in [("00" * 64, "1..n-1"), ("%064x%064x" % (1, N), "1..n-1"), ("1" * 127, "128 hex")]:
        with pytest.raises(ValueError, match=message):
            fmt.signature_to_der(text)

    d = hex_key(random.Random(13).randrange(1, N - 1))
    pub = public_of(d)
    raw = CryptSM2(d, pub, mode=1).encrypt(b"some plaintext")
    der = fmt.ciphertext_to_der(raw, mode=1)
    x, y = int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:64], "big")
    off = raw[:63] + bytes([raw[63] ^ 1]) + raw[64:]
    ct_cases = [
        (lambda: fmt.ciphertext_from_der(der_seq(der_int(x), der_int(y ^ 1), der_tlv(4, raw[64:96]), der_tlv(4, raw[96:]))),
         "not a point on the SM2 curve"),
        (lambda: fmt.ciphertext_from_der(der_seq(der_int(x), der_int(y), der_tlv(4, raw[64:95]), der_tlv(4, raw[96:]))),
         "C3 is not 32 bytes"),
        (lambda: fmt.ciphertext_from_der(der + b"\x00"), "trailing"),
        (lambda: fmt.ciphertext_from_der(der[:-1]), "truncated"),
        (lambda: fmt.ciphertext_from_der(der_seq(der_int(x), der_int(y), der_tlv(4, raw[64:96])), mode=1), "truncated"),
        (lambda: fmt.ciphertext_to_der(off, mode=1), "not a point on the SM2 curve"),
        (lambda: fmt.ciphertext_to_der(raw[:95]), "shorter than C1 and C3"),
        (lambda: fmt.ciphertext_to_der(b"\x05" + raw, prefix=True), "does not start with 04"),
        (lambda: fmt.ciphertext_to_der(raw, mode=2), "mode must be 0"),
    ]
    for call, message in ct_cases:
        with pytest.raises(ValueError, match=message):
            call()


@pytest.mark.parametrize("call", [
    lambda: fmt.load_private_key(12),
    lambda: fmt.load_private_key(b"x", password="text"),
    lambda: fmt.load_public_key(None),
    lambda: fmt.dump_private_key(b"00" * 32),
    lambda: fmt.dump_private_key(hex_key(5), encoding=b"PEM"),
    lambda: fmt.dump_public_key(12),
    lambda: fmt.signature_to_der(b"00" * 64),
    lambda: fmt.signature_from_der("3006020101020101"),
    lambda: fmt.ciphertext_to_der("00" * 97),
    lambda: fmt.ciphertext_from_der(b"", mode="1"),
    lambda: fmt.ciphertext_to_der(b"", 1),  # mode and prefix are keyword-only
])
def test_wrong_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_wrong_encoding_name():
    with pytest.raises(ValueError, match="'PEM' or 'DER'"):
        fmt.dump_public_key(public_of(hex_key(5)), encoding="pem")


def test_fuzzed_inputs_never_crash():
    """Every mutation of valid inputs gives a value or a ValueError."""
    rng = random.Random(14)
    d = hex_key(rng.randrange(1, N - 1))
    pub = public_of(d)
    seeds = [(fmt.load_private_key, fmt.dump_private_key(d, "DER")),
             (fmt.load_private_key, fmt.dump_private_key(d)),
             (fmt.load_public_key, fmt.dump_public_key(pub, "DER")),
             (fmt.signature_from_der, fmt.signature_to_der("%064x%064x" % (5, 7))),
             (fmt.ciphertext_from_der, fmt.ciphertext_to_der(CryptSM2(d, pub).encrypt(b"abc")))]
    for fn, seed in seeds:
        for _ in range(400):
            data = bytearray(seed)
            for _ in range(rng.randint(1, 3)):
                kind = rng.randrange(3)
                i = rng.randrange(len(data))
                if kind == 0:
                    data[i] = rng.randrange(256)
                elif kind == 1:
                    del data[i:i + rng.randint(1, 4)]
                else:
                    data[i:i] = bytes([rng.randrange(256)])
            try:
                fn(bytes(data))
            except ValueError:
                pass


def test_openssl_interop_example_runs():
    proc = subprocess.run([sys.executable, EXAMPLE], capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    assert "openssl verified our signature" in proc.stdout or "skipped" in proc.stdout
