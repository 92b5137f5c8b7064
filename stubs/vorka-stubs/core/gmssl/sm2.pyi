import binascii as binascii
from binascii import unhexlify as unhexlify
from typing import Literal, TypeAlias

from Cryptodome.Util.asn1 import DerInteger as DerInteger, DerSequence as DerSequence

from . import func as func, sm3 as sm3

# Anything whose hex() gives its bytes as hexadecimal text.
_Data: TypeAlias = bytes | bytearray | memoryview

# Curve table: the entries n, p, g, a and b as hexadecimal text.
default_ecc_table: dict[str, str]

class CryptSM2:
    private_key: str | None
    public_key: str | None
    para_len: int
    ecc_a3: int
    ecc_table: dict[str, str]
    # Ciphertext layout: 0 for C1 C2 C3, 1 for C1 C3 C2.
    mode: int
    # Only its truth value counts: true selects DER signature texts.
    asn1: bool
    def __init__(
        self,
        private_key: str | None,
        public_key: str | None,
        ecc_table: dict[str, str] = ...,
        mode: int = 0,
        asn1: bool = False,
    ) -> None: ...
    # Point texts: affine x then y, or Jacobian x, y, z; None stands for the point at infinity.
    def _kg(self, k: int, Point: str) -> str | None: ...
    def _double_point(self, Point: str) -> str | None: ...
    def _add_point(self, P1: str, P2: str) -> str | None: ...
    def _convert_jacb_to_nor(self, Point: str) -> str | None: ...
    # The integer 0 when r + s is 0 modulo n.
    def verify(self, Sign: str, data: _Data) -> bool | Literal[0]: ...
    # None for a degenerate nonce; the caller draws another.
    def sign(self, data: _Data, K: str) -> str | None: ...
    def encrypt(self, data: _Data) -> bytes | None: ...
    # None also when the ciphertext fails its hash check.
    def decrypt(self, data: _Data) -> bytes | None: ...
    def _sm3_z(self, data: _Data) -> str: ...
    def sign_with_sm3(self, data: _Data, random_hex_str: str | None = None) -> str | None: ...
    def verify_with_sm3(self, sign: str, data: _Data) -> bool | Literal[0]: ...
    # The candidate public keys; a key is None when it is the point at infinity.
    def recover_public_keys(self, sign: str, data: bytes, v: int | None = None) -> set[str | None]: ...
