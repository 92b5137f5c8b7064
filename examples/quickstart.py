"""vorka in five minutes: an SM2 key pair, signing and verifying a text, SM2 encryption of bytes,
an SM3 hash of a text, and SM4 encryption of a text with a key and IV from the settings.

Run:  python examples/quickstart.py
"""
import os

from vorka.core.cryptor import SM2, SM3, SM4, configure_sm4


def show(label: str, value: object) -> None:
    print(f"  {label:<28} {value}")


def main() -> None:
    text = "转账 100 元 to Alice"
    print(f"Text: {text!r}\n")

    # --- SM2 key pair: made on first use, as hexadecimal text. ---
    signer = SM2()
    private_key = signer.get_private_key()  # 64 hex digits; keep it secret
    public_key = signer.get_public_key()    # 128 hex digits: x then y, no "04" prefix
    print("SM2 key pair")
    show("private key", f"{len(private_key)} hex digits (never printed or logged)")
    show("public key", public_key[:16] + "...")

    # --- Sign and verify a text. The verifier needs only the public key. ---
    verifier = SM2(public_key=public_key)

    # The standard construction: SM3 over the signer's identity digest and the text's UTF-8 bytes.
    # This is what other SM2 implementations (OpenSSL among them) produce and accept.
    signature = signer.sign_with_sm3(text)
    print("\nSM2 signature with the SM3 identity digest (sign_with_sm3 / verify_with_sm3)")
    show("signature (r then s)", signature[:32] + "...")
    show("valid for the text", verifier.verify_with_sm3(signature, text))
    show("valid for an altered text", verifier.verify_with_sm3(signature, text.replace("100", "900")))

    # The plain road signs the text's UTF-8 bytes as they are, with no hash: use it only where the
    # other side expects exactly that.
    plain = signer.signature(text)
    print("\nSM2 plain signature (signature / validate)")
    show("signature (r then s)", plain[:32] + "...")
    show("valid for the text", verifier.validate(plain, text))

    # --- SM2 encryption: anyone with the public key encrypts; the private key decrypts. ---
    message = "meet at noon".encode("utf-8")
    ciphertext = verifier.encrypt(message)
    if ciphertext is None:  # an all-zero key stream: about one chance in 2**96 for 12 bytes
        raise SystemExit("encryption drew a degenerate nonce; run again")
    recovered = signer.decrypt(ciphertext)  # None if the ciphertext was altered
    print("\nSM2 encryption (C1 C2 C3 layout)")
    show("plaintext bytes", message)
    show("ciphertext", f"{len(ciphertext)} bytes: {ciphertext[:16].hex()}...")
    show("decrypted", recovered)

    # --- SM3 hash of a text (its UTF-8 bytes). ---
    print("\nSM3")
    show("hash of the text", SM3.hash(text))

    # --- SM4 encryption of a text, with the key and IV from the settings. ---
    # Real applications load the 16-byte key and IV from their secret store (or set
    # VORKA_SM4_KEY and VORKA_SM4_IV); this example makes fresh ones.
    configure_sm4(os.urandom(16), os.urandom(16))
    cipher = SM4()
    encrypted = cipher.encrypt(text)  # lower-case hexadecimal text
    print("\nSM4 (CBC, PKCS #7 padding, key and IV from configure_sm4)")
    show("ciphertext", encrypted)
    show("decrypted", SM4().decrypt(encrypted))
    show("same text, same ciphertext", cipher.encrypt(text) == encrypted)


if __name__ == "__main__":
    main()
