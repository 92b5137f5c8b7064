import copy as copy
from collections.abc import Sequence
from typing import Final

from .func import (
    bytes_to_list as bytes_to_list,
    get_uint32_be as get_uint32_be,
    iso9797m2_padding as iso9797m2_padding,
    iso9797m2_unpadding as iso9797m2_unpadding,
    list_to_bytes as list_to_bytes,
    pboc_padding as pboc_padding,
    pboc_unpadding as pboc_unpadding,
    pkcs7_padding as pkcs7_padding,
    pkcs7_unpadding as pkcs7_unpadding,
    put_uint32_be as put_uint32_be,
    rotl as rotl,
    xor as xor,
    zero_padding as zero_padding,
    zero_unpadding as zero_unpadding,
)

SM4_BOXES_TABLE: list[int]
SM4_FK: list[int]
SM4_CK: list[int]

# Directions.
SM4_ENCRYPT: Final = 0
SM4_DECRYPT: Final = 1

# Padding modes.
NoPadding: Final = 0
ZERO: Final = 1
ISO9797M2: Final = 2
PKCS7: Final = 3
PBOC: Final = 4

class CryptSM4:
    sk: list[int]
    mode: int
    padding_mode: int
    def __init__(self, mode: int = 0, padding_mode: int = 3) -> None: ...
    @classmethod
    def _round_key(cls, ka: int) -> int: ...
    @classmethod
    def _f(cls, x0: int, x1: int, x2: int, x3: int, rk: int) -> int: ...
    # Reads the first 16 byte values of key.
    def set_key(self, key: Sequence[int], mode: int) -> None: ...
    def one_round(self, sk: Sequence[int], in_put: Sequence[int]) -> list[int]: ...
    # A byte list is accepted too, except when enciphering with ISO9797M2 or PBOC padding.
    def crypt_ecb(self, input_data: bytes | bytearray | memoryview | list[int]) -> bytes: ...
    def crypt_cbc(self, iv: Sequence[int], input_data: bytes | bytearray | memoryview | list[int]) -> bytes: ...
