"""Sealing and opening data with SM4-GCM (vorka.sm4).

A sealed message is the nonce, then the ciphertext with its 16-byte tag. The header travels in
the clear but is authenticated: changing it, the nonce or any ciphertext byte makes opening fail.
Never use a nonce twice with one key; 12 random bytes per message are the usual choice.
"""
import os

from vorka.sm4 import SM4GCM, InvalidTag

NONCE_SIZE = 12


def seal(gcm: SM4GCM, plaintext: bytes, header: bytes) -> bytes:
    nonce = os.urandom(NONCE_SIZE)
    return nonce + gcm.encrypt(nonce, plaintext, header)


def open_sealed(gcm: SM4GCM, message: bytes, header: bytes) -> bytes:
    nonce, body = message[:NONCE_SIZE], message[NONCE_SIZE:]
    return gcm.decrypt(nonce, body, header)


def main() -> None:
    key = SM4GCM.generate_key()  # keep it secret; store it as you would any key
    gcm = SM4GCM(key)
    header = b"to: accounts; id: 42"
    plaintext = b"the quarterly figures, in confidence"
    message = seal(gcm, plaintext, header)
    print("sealed %d bytes into %d (nonce, ciphertext, tag)" % (len(plaintext), len(message)))
    print("opened:", open_sealed(gcm, message, header).decode())

    tampered = bytearray(message)
    tampered[-20] ^= 1
    try:
        open_sealed(gcm, bytes(tampered), header)
    except InvalidTag:
        print("a changed ciphertext is rejected")
    try:
        open_sealed(gcm, message, b"to: everyone; id: 42")
    except InvalidTag:
        print("a changed header is rejected")


if __name__ == "__main__":
    main()
