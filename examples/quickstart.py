"""A first look at vorka: the byte helpers, SM3 and SM4."""
from vorka.core.gmssl import func
from vorka.core.gmssl.sm3 import sm3_hash, sm3_kdf
from vorka.core.gmssl.sm4 import CryptSM4, SM4_ENCRYPT, SM4_DECRYPT

# Words and bytes.
print("rotl(0x12345678, 8)   =", hex(func.rotl(0x12345678, 8)))
print("put_uint32_be(0x0a0b0c0d) =", func.put_uint32_be(0x0A0B0C0D))
print("random_hex(16)        =", func.random_hex(16))
print("pkcs7_padding([1, 2, 3], 8) =", func.pkcs7_padding([1, 2, 3], 8))

# SM3 hashes a byte list (and appends its padding to that list).
print("SM3('abc')            =", sm3_hash(func.bytes_to_list(b"abc")))
print("KDF(z=616263, 16)     =", sm3_kdf(b"616263", 16))

# SM4: key an object for a direction, then encipher in CBC mode with PKCS #7 padding.
key, iv = bytes.fromhex("0123456789abcdeffedcba9876543210"), bytes(16)
enc = CryptSM4()
enc.set_key(key, SM4_ENCRYPT)
cipher = enc.crypt_cbc(iv, "vorka 你好".encode())
dec = CryptSM4()
dec.set_key(key, SM4_DECRYPT)
print("SM4-CBC ciphertext    =", cipher.hex())
print("deciphered            =", dec.crypt_cbc(iv, cipher).decode())
