"""Exchanging SM2 keys, signatures and ciphertexts with the openssl command line.

vorka.sm2 converts between the texts vorka's SM2 classes use (hex keys and signatures, raw
ciphertexts) and the files OpenSSL reads and writes (PEM/DER keys, DER signatures and ciphertexts).

Run:  python examples/openssl_interop.py     (needs `openssl` 3 on the PATH)
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

import vorka.sm2 as sm2fmt
from vorka.core.cryptor import SM2
from vorka.core.gmssl.sm2 import CryptSM2

# The signer identity both sides hash into the signature (the default of the standard).
DISTID = "distid:1234567812345678"


def openssl(folder: str, *args: str) -> bytes:
    proc = subprocess.run(["openssl", *args], cwd=folder, capture_output=True, check=True)
    return proc.stdout


def main() -> int:
    if shutil.which("openssl") is None:
        print("openssl is not installed: example skipped")
        return 0
    message = "转账 100 元 to Alice".encode()
    with tempfile.TemporaryDirectory() as folder:
        files = pathlib.Path(folder)
        (files / "msg").write_bytes(message)

        # 1. A key made by OpenSSL, used by vorka: sign here, verify there.
        openssl(folder, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out", "theirs.pem")
        openssl(folder, "pkey", "-in", "theirs.pem", "-pubout", "-out", "theirs.pub.pem")
        private_key = sm2fmt.load_private_key((files / "theirs.pem").read_bytes())
        public_key = sm2fmt.load_public_key((files / "theirs.pub.pem").read_bytes())
        signature = CryptSM2(private_key, public_key).sign_with_sm3(message)  # 128 hex digits r||s
        assert signature is not None
        (files / "sig.der").write_bytes(sm2fmt.signature_to_der(signature))
        out = openssl(folder, "pkeyutl", "-verify", "-pubin", "-inkey", "theirs.pub.pem", "-rawin",
                      "-in", "msg", "-sigfile", "sig.der", "-digest", "sm3", "-pkeyopt", DISTID)
        assert b"Signature Verified Successfully" in out
        print("1. openssl verified our signature with its own key")

        # 2. A key made by vorka, used by OpenSSL: it signs, we verify.
        ours = SM2()
        (files / "ours.pem").write_bytes(sm2fmt.dump_private_key(ours.get_private_key()))
        (files / "ours.pub.pem").write_bytes(sm2fmt.dump_public_key(ours.get_public_key()))
        openssl(folder, "pkeyutl", "-sign", "-inkey", "ours.pem", "-rawin", "-in", "msg",
                "-out", "their-sig.der", "-digest", "sm3", "-pkeyopt", DISTID)
        their_signature = sm2fmt.signature_from_der((files / "their-sig.der").read_bytes())
        assert CryptSM2(None, ours.get_public_key()).verify_with_sm3(their_signature, message)
        print("2. we verified openssl's signature made with our key file")

        # 3. Ciphertexts both ways (CryptSM2 mode=1 is C1C3C2, the order of OpenSSL's DER).
        crypt = CryptSM2(ours.get_private_key(), ours.get_public_key(), mode=1)
        ciphertext = crypt.encrypt(message)
        assert ciphertext is not None
        (files / "ct.der").write_bytes(sm2fmt.ciphertext_to_der(ciphertext, mode=1))
        assert openssl(folder, "pkeyutl", "-decrypt", "-inkey", "ours.pem", "-in", "ct.der") == message
        openssl(folder, "pkeyutl", "-encrypt", "-pubin", "-inkey", "ours.pub.pem", "-in", "msg", "-out", "ct2.der")
        theirs = sm2fmt.ciphertext_from_der((files / "ct2.der").read_bytes(), mode=1)
        assert crypt.decrypt(theirs) == message
        print("3. ciphertexts crossed both ways")

        # 4. A password-protected key file that OpenSSL opens.
        locked = sm2fmt.dump_private_key(ours.get_private_key(), password=b"correct horse")
        (files / "locked.pem").write_bytes(locked)
        openssl(folder, "pkey", "-in", "locked.pem", "-passin", "pass:correct horse", "-noout")
        print("4. openssl opened our encrypted key file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
