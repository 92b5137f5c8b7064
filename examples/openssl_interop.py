"""Exchanging SM2 keys, signatures and ciphertexts with the openssl command line.

vorka.sm2 converts between the texts vorka's SM2 classes use (hex keys and signatures, raw
ciphertexts) and the files OpenSSL reads and writes (PEM/DER keys, DER signatures and ciphertexts).

Run:  python examples/openssl_interop.py     (needs `openssl` 3 on the PATH)
"""
import os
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
        def path(name: str) -> str:
            return os.path.join(folder, name)

        with open(path("msg"), "wb") as f:
            f.write(message)

        # 1. A key made by OpenSSL, used by vorka: sign here, verify there.
        openssl(folder, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out", "theirs.pem")
        openssl(folder, "pkey", "-in", "theirs.pem", "-pubout", "-out", "theirs.pub.pem")
        with open(path("theirs.pem"), "rb") as f:
            private_key = sm2fmt.load_private_key(f.read())
        with open(path("theirs.pub.pem"), "rb") as f:
            public_key = sm2fmt.load_public_key(f.read())
        signature = CryptSM2(private_key, public_key).sign_with_sm3(message)  # 128 hex digits r||s
        with open(path("sig.der"), "wb") as f:
            f.write(sm2fmt.signature_to_der(signature))
        out = openssl(folder, "pkeyutl", "-verify", "-pubin", "-inkey", "theirs.pub.pem", "-rawin",
                      "-in", "msg", "-sigfile", "sig.der", "-digest", "sm3", "-pkeyopt", DISTID)
        assert b"Signature Verified Successfully" in out
        print("1. openssl verified our signature with its own key")

        # 2. A key made by vorka, used by OpenSSL: it signs, we verify.
        ours = SM2()
        with open(path("ours.pem"), "wb") as f:
            f.write(sm2fmt.dump_private_key(ours.get_private_key()))
        with open(path("ours.pub.pem"), "wb") as f:
            f.write(sm2fmt.dump_public_key(ours.get_public_key()))
        openssl(folder, "pkeyutl", "-sign", "-inkey", "ours.pem", "-rawin", "-in", "msg",
                "-out", "their-sig.der", "-digest", "sm3", "-pkeyopt", DISTID)
        with open(path("their-sig.der"), "rb") as f:
            their_signature = sm2fmt.signature_from_der(f.read())
        assert CryptSM2(None, ours.get_public_key()).verify_with_sm3(their_signature, message)
        print("2. we verified openssl's signature made with our key file")

        # 3. Ciphertexts both ways (CryptSM2 mode=1 is C1C3C2, the order of OpenSSL's DER).
        crypt = CryptSM2(ours.get_private_key(), ours.get_public_key(), mode=1)
        with open(path("ct.der"), "wb") as f:
            f.write(sm2fmt.ciphertext_to_der(crypt.encrypt(message), mode=1))
        assert openssl(folder, "pkeyutl", "-decrypt", "-inkey", "ours.pem", "-in", "ct.der") == message
        openssl(folder, "pkeyutl", "-encrypt", "-pubin", "-inkey", "ours.pub.pem", "-in", "msg", "-out", "ct2.der")
        with open(path("ct2.der"), "rb") as f:
            assert crypt.decrypt(sm2fmt.ciphertext_from_der(f.read(), mode=1)) == message
        print("3. ciphertexts crossed both ways")

        # 4. A password-protected key file that OpenSSL opens.
        with open(path("locked.pem"), "wb") as f:
            f.write(sm2fmt.dump_private_key(ours.get_private_key(), password=b"correct horse"))
        openssl(folder, "pkey", "-in", "locked.pem", "-passin", "pass:correct horse", "-noout")
        print("4. openssl opened our encrypted key file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
