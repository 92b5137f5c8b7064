from typing_extensions import Buffer

from .gmssl.func import bytes_to_list as bytes_to_list, random_hex as random_hex
from .gmssl.sm2 import CryptSM2 as CryptSM2, default_ecc_table as default_ecc_table
from .gmssl.sm3 import sm3_hash as sm3_hash, sm3_kdf as sm3_kdf
from .gmssl.sm4 import CryptSM4 as CryptSM4, SM4_DECRYPT as SM4_DECRYPT, SM4_ENCRYPT as SM4_ENCRYPT

class SM2(CryptSM2):
    def __init__(
        self,
        private_key: str | None = None,
        public_key: str | None = None,
        ecc_table: dict[str, str] = ...,
        mode: int = 0,
        asn1: bool = False,
    ) -> None: ...
    # Create the key on first use and keep it.
    def get_private_key(self) -> str: ...
    def get_public_key(self) -> str: ...
    # Text in, UTF-8 bytes to the byte-level operations.
    def signature(self, data: str) -> str: ...
    def validate(self, sign: str, data: str) -> bool: ...
    # These two take text where the byte-level methods they shadow take bytes.
    def sign_with_sm3(self, data: str, random_hex_str: str | None = None) -> str: ...  # type: ignore[override]
    def verify_with_sm3(self, sign: str, data: str) -> bool: ...  # type: ignore[override]

class SM3:
    @staticmethod
    def hash(data: str) -> str: ...
    # data is the shared secret as hexadecimal text; klen counts bytes.
    def kdf(self, data: str, klen: int) -> str: ...

class SM4(CryptSM4):
    key: bytes
    iv: bytes
    # key and iv come from configure_sm4, or else from VORKA_SM4_KEY and VORKA_SM4_IV.
    def __init__(self) -> None: ...
    def encrypt(self, data: str) -> str: ...
    def decrypt(self, data: str) -> str: ...

# Sets the 16-byte key and IV that every SM4() made afterwards starts with; any buffer of 16 bytes
# (bytes, bytearray, memoryview, ...) is accepted.
def configure_sm4(key: Buffer, iv: Buffer) -> None: ...
