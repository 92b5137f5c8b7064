"""The openssl command line as a reference for SM2: PEM keys built from hex keys, and a runner in
a scratch folder. Tests take it through their `openssl` fixture."""
import binascii
import shutil
import subprocess

import pytest

from sm2_model import der_int, der_seq, der_tlv

SM2_OID = der_tlv(0x06, bytes.fromhex("2a811ccf5501822d"))       # 1.2.156.10197.1.301
EC_PUBLIC_KEY_OID = der_tlv(0x06, bytes.fromhex("2a8648ce3d0201"))  # 1.2.840.10045.2.1
DISTID = "distid:1234567812345678"


def pem(label, der):
    body = binascii.b2a_base64(der, newline=False).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return "-----BEGIN %s-----\n%s\n-----END %s-----\n" % (label, "\n".join(lines), label)


def spki_der(pub_hex):
    return der_seq(der_seq(EC_PUBLIC_KEY_OID, SM2_OID), der_tlv(0x03, b"\x00\x04" + bytes.fromhex(pub_hex)))


def pkcs8_der(d_hex):
    """PKCS #8 holding an EC private key without its public half: OpenSSL derives that itself."""
    ec_key = der_seq(der_int(1), der_tlv(0x04, int(d_hex, 16).to_bytes(32, "big")))
    return der_seq(der_int(0), der_seq(EC_PUBLIC_KEY_OID, SM2_OID), der_tlv(0x04, ec_key))


def openssl_runner(folder):
    """run(*args, stdin=None, check=True) runs openssl in `folder`; run.keys(d, pub) writes
    priv.pem and pub.pem there. Skips the test when openssl is not installed."""
    exe = shutil.which("openssl")
    if exe is None:
        pytest.skip("the openssl command line is not installed")

    def run(*args, stdin=None, check=True):
        proc = subprocess.run([exe, *args], capture_output=True, input=stdin, cwd=folder)
        if check and proc.returncode != 0:
            raise AssertionError(f"openssl {' '.join(args)} failed:\n{proc.stderr.decode(errors='replace')}")
        return proc

    def keys(d, pub):
        (folder / "priv.pem").write_text(pem("PRIVATE KEY", pkcs8_der(d)))
        (folder / "pub.pem").write_text(pem("PUBLIC KEY", spki_der(pub)))

    run.keys = keys
    run.dir = folder
    return run
