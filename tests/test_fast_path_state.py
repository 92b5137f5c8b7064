"""What the fast paths remember between calls -- snapshots of the tables, the state of a module's
namespace at which its functions were last found to be the package's own, the round-key objects
set_key may give new values in place, the padding written into a byte list at once -- never makes
a call differ from the plain-Python definition."""
import sys

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from test_sm4 import key_with_round_keys
from vorka.core import cryptor
from vorka.core.gmssl import func, sm3, sm4

KEY = bytes.fromhex("0123456789abcdeffedcba9876543210")
IV = bytes.fromhex("00112233445566778899aabbccddeeff")
TEXT = "thirty-two characters of text..!"
M32 = 0xFFFFFFFF


def openssl_sm3(data):
    h = hashes.Hash(hashes.SM3())
    h.update(bytes(data))
    return h.finalize().hex()


# ---- SM4 as the plain-Python definition computes it, from whatever the tables hold -------------

def rotl(x, n):
    return ((x << n) & M32) | ((x >> (32 - n)) & M32)


def tau(x, box):
    return box[x >> 24] << 24 | box[x >> 16 & 255] << 16 | box[x >> 8 & 255] << 8 | box[x & 255]


def round_keys(key, box, fk, ck):
    k = [int.from_bytes(key[4 * i:4 * i + 4], "big") ^ fk[i] for i in range(4)]
    for i in range(32):
        b = tau(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ ck[i], box)
        k.append(k[i] ^ b ^ rotl(b, 13) ^ rotl(b, 23))
    return k[4:]


def text_encrypt(text, key, iv, box, fk, ck):
    """SM4.encrypt: CBC with PKCS #7 padding of the UTF-8 bytes, as hex."""
    rk = round_keys(key, box, fk, ck)
    data = text.encode()
    data += bytes([16 - len(data) % 16]) * (16 - len(data) % 16)
    out, chain = b"", iv
    for i in range(0, len(data), 16):
        x = [int.from_bytes(bytes(a ^ b for a, b in zip(data[i:i + 16], chain))[4 * j:4 * j + 4], "big")
             for j in range(4)]
        for r in range(32):
            b = tau(x[r + 1] ^ x[r + 2] ^ x[r + 3] ^ rk[r], box)
            x.append(x[r] ^ b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24))
        chain = b"".join(v.to_bytes(4, "big") for v in x[35:31:-1])
        out += chain
    return out.hex()


class Words(list):
    pass


def swap_two_sbox_entries(t):
    t[0], t[1] = t[1], t[0]


def same_values_new_objects(t):
    for i, v in enumerate(t):
        t[i] = int(str(v))  # equal, and for values above 256 not the object that was there


def flip_last(t):
    t[-1] ^= 1


# (table name, how it changes, whether the result changes)
TABLE_CHANGES = [
    ("SM4_BOXES_TABLE", swap_two_sbox_entries, True),
    ("SM4_BOXES_TABLE", lambda t: t.__setitem__(200, t[201]), True),
    ("SM4_FK", same_values_new_objects, False),
    ("SM4_CK", same_values_new_objects, False),
    ("SM4_FK", flip_last, True),
    ("SM4_CK", flip_last, True),
]


@pytest.mark.parametrize("name, change, differs", TABLE_CHANGES)
def test_text_sm4_follows_tables_changed_between_calls(name, change, differs):
    cryptor.configure_sm4(KEY, IV)
    box = cryptor.SM4()
    table = getattr(sm4, name)
    saved = list(table)
    original = box.encrypt(TEXT)
    assert original == text_encrypt(TEXT, KEY, IV, sm4.SM4_BOXES_TABLE, sm4.SM4_FK, sm4.SM4_CK)
    try:
        change(table)  # in place, between two calls on the same object
        expected = text_encrypt(TEXT, KEY, IV, sm4.SM4_BOXES_TABLE, sm4.SM4_FK, sm4.SM4_CK)
        assert box.encrypt(TEXT) == expected and (expected != original) == differs
        assert box.decrypt(expected) == TEXT
        # Replaced by an equal list, and by a list subclass with the same values.
        for replacement in (list(table), Words(table)):
            setattr(sm4, name, replacement)
            assert box.encrypt(TEXT) == expected
    finally:
        setattr(sm4, name, table)
        table[:] = saved
    assert box.encrypt(TEXT) == original


def test_rebinding_after_a_fast_call_is_honoured(monkeypatch):
    """A module's functions, once found to be its own, are looked up again after any change to
    its namespace, whichever way the change is made."""
    cryptor.configure_sm4(KEY, IV)
    box = cryptor.SM4()
    plain = box.encrypt(TEXT)
    digest = cryptor.SM3.hash(TEXT)
    calls = []

    def counting(fn):
        def wrapper(*args):
            calls.append(fn.__name__)
            return fn(*args)
        wrapper.__name__ = fn.__name__
        return wrapper

    rebinds = [setattr, lambda m, n, v: vars(m).update({n: v})]
    for module, name, call, expected in [(sm4, "rotl", lambda: box.encrypt(TEXT), plain),
                                         (sm4, "pkcs7_padding", lambda: box.encrypt(TEXT), plain),
                                         (sm4, "xor", lambda: box.encrypt(TEXT), plain),
                                         (sm3, "sm3_p_1", lambda: cryptor.SM3.hash(TEXT), digest),
                                         (sm3, "rotl", lambda: cryptor.SM3.hash(TEXT), digest),
                                         (cryptor, "bytes_to_list", lambda: cryptor.SM3.hash(TEXT), digest)]:
        own = getattr(module, name)
        for rebind in rebinds:
            assert call() == expected  # a fast call first, so the namespace is remembered
            calls.clear()
            rebind(module, name, counting(own))
            try:
                assert call() == expected and calls, (module.__name__, name)
            finally:
                rebind(module, name, own)
            calls.clear()
            assert call() == expected and not calls


def test_a_function_deleted_and_bound_again_is_honoured(python):
    # In a fresh interpreter: deleting a name moves it to the end of the module's namespace.
    assert python("""
        from vorka.core import cryptor
        from vorka.core.gmssl import sm3, sm4
        cryptor.configure_sm4(bytes(16), bytes(16))
        box = cryptor.SM4()
        want, digest = box.encrypt("abc"), cryptor.SM3.hash("abc")
        calls = []
        for module, call, expected in [(sm4, lambda: box.encrypt("abc"), want),
                                       (sm3, lambda: cryptor.SM3.hash("abc"), digest)]:
            own = module.rotl
            del module.rotl
            module.rotl = lambda x, n: calls.append(n) or own(x, n)
            assert call() == expected and calls
            del module.rotl
            module.rotl = own
            calls.clear()
            assert call() == expected and not calls
        print("ok")
    """).split() == ["ok"]


def test_rebound_constants_after_a_fast_call_are_read_again():
    cryptor.configure_sm4(KEY, IV)
    box = cryptor.SM4()
    padded = box.encrypt(TEXT)  # 32 bytes of text and a block of padding
    # With SM4_ENCRYPT rebound, self.mode (0) no longer equals it: crypt_cbc takes its deciphering
    # branch, with the enciphering keys (so each block goes through the enciphering function),
    # and strips PKCS #7 padding without checking it.
    data = TEXT.encode()
    ecb = Cipher(algorithms.SM4(KEY), modes.ECB()).encryptor()
    mixed = ecb.update(data) + ecb.finalize()
    plain = bytes(a ^ b for a, b in zip(mixed, IV + data[:16]))
    deciphered = bytes(func.pkcs7_unpadding(list(plain))).hex()
    for name, value, expected in [("PKCS7", 99, padded[:64]), ("SM4_ENCRYPT", 7, deciphered)]:
        saved = getattr(sm4, name)
        setattr(sm4, name, value)
        try:
            assert box.encrypt(TEXT) == expected
        finally:
            setattr(sm4, name, saved)
        assert box.encrypt(TEXT) == padded


@pytest.mark.parametrize("text", ["", "a", TEXT, "中文" * 9])
def test_one_object_rekeyed_at_every_call(text):
    """set_key gives the keys of an earlier call new values where nothing but the list holds them:
    whatever was held elsewhere keeps its value, and every call still sees the right keys."""
    cryptor.configure_sm4(KEY, IV)
    box = cryptor.SM4()
    expected = text_encrypt(text, KEY, IV, sm4.SM4_BOXES_TABLE, sm4.SM4_FK, sm4.SM4_CK)
    enc_keys = round_keys(KEY, sm4.SM4_BOXES_TABLE, sm4.SM4_FK, sm4.SM4_CK)
    other = bytes(range(16))
    other_keys = round_keys(other, sm4.SM4_BOXES_TABLE, sm4.SM4_FK, sm4.SM4_CK)
    for _ in range(3):
        assert box.encrypt(text) == expected and box.sk == enc_keys
        held = box.sk[5]
        box.key = other
        box.encrypt(text)
        assert box.sk == other_keys and held == enc_keys[5]
        box.key = KEY
        assert box.decrypt(expected) == text and box.sk == enc_keys[::-1]
    # A list holding one key twice, a foreign int, and a list shared by two objects.
    box.sk[1] = box.sk[0]
    assert box.encrypt(text) == expected and box.sk == enc_keys
    box.sk[7] = 12345
    assert box.encrypt(text) == expected and box.sk == enc_keys
    twin = cryptor.SM4()
    twin.sk = box.sk
    twin.key = other
    twin.encrypt(text)
    assert box.sk == other_keys
    assert box.encrypt(text) == expected and twin.sk == enc_keys


def test_super_calls_reach_what_the_next_class_holds():
    """The text SM4's calls into its base class find what super() finds: a static method, a
    callable that is no descriptor, an object that is no subclass of the class."""
    cryptor.configure_sm4(KEY, IV)
    seen = []

    class Callable:
        def __call__(self, *args):
            seen.append(("crypt_cbc", args))
            return b"\x01\x02"

    def static_set_key(*args):
        seen.append(("set_key", args))

    class Mixin(sm4.CryptSM4):
        set_key = staticmethod(static_set_key)
        crypt_cbc = Callable()

    class Both(cryptor.SM4, Mixin):
        pass

    assert Both().encrypt("ab") == "0102"
    assert seen == [("set_key", (KEY, sm4.SM4_ENCRYPT)), ("crypt_cbc", (IV, b"ab"))]

    class NotAnSM4:
        key, iv = KEY, IV

    stranger = NotAnSM4()
    with pytest.raises(TypeError) as plain:
        super(cryptor.SM4, stranger)
    with pytest.raises(TypeError) as ours:
        cryptor.SM4.encrypt(stranger, "ab")
    assert str(ours.value) == str(plain.value)


# ---- sm3_hash: the padding written into the list --------------------------------------------

def plain_padding(msg):
    """What the plain-Python sm3_hash appends, one append at a time."""
    n = len(msg)
    msg.append(0x80)
    for _ in range(n % 64 + 1, 56 if n % 64 + 1 <= 56 else 120):
        msg.append(0)
    for b in (8 * n).to_bytes(8, "big"):
        msg.append(b)


def grown_by_appends(data):
    m = []
    for b in data:
        m.append(b)
    return m


def with_room_to_spare(data):
    m = list(data) + [0] * (len(data) // 2 + 10)
    del m[len(data):]
    return m


def cut_back(data):
    m = list(data) + [0] * (3 * len(data) + 200)
    del m[len(data):]
    return m


RECIPES = [list, lambda d: [*d], grown_by_appends, with_room_to_spare, cut_back]
SIZES = [0, 1, 55, 56, 63, 64, 65, 119, 120, 4095, 4096, 4097, 4160, 65535, 65536, 65537, 200003]


@pytest.mark.parametrize("n", SIZES)
def test_list_after_sm3_hash_is_what_appends_leave(n):
    data = bytes((i * 131 + n) % 256 for i in range(n))
    want = openssl_sm3(data)
    for recipe in RECIPES:
        ours, theirs = recipe(data), recipe(data)
        assert sys.getsizeof(ours) == sys.getsizeof(theirs)
        assert sm3.sm3_hash(ours) == want
        plain_padding(theirs)
        assert ours == theirs and sys.getsizeof(ours) == sys.getsizeof(theirs), recipe


def test_huge_list_and_list_subclass():
    data = bytes(i % 251 for i in range(3 * 2**20 + 17))
    m = list(data)
    assert sm3.sm3_hash(m) == openssl_sm3(data)
    theirs = list(data)
    plain_padding(theirs)
    assert m == theirs and sys.getsizeof(m) == sys.getsizeof(theirs)

    class Recorded(list):
        def append(self, x):
            calls.append(x)
            super().append(x)
    calls = []
    r = Recorded(data[:100])
    assert sm3.sm3_hash(r) == openssl_sm3(data[:100])
    assert r[:100] == list(data[:100]) and len(r) == 128 and calls == r[100:]


class Byte(int):
    pass


@pytest.mark.parametrize("n", [5000, 70001])  # read a stretch at a time; copied out whole
def test_items_that_are_not_the_cached_ints(n):
    """An item anywhere in a list, even inside a run read at once, that is not one of the
    interpreter's cached 0..255 is read for what it is."""
    box = sm4.CryptSM4()  # its round keys are ints of one shape: 0, 5 and 255 not the cached ones
    box.set_key(key_with_round_keys([0, 5, 255, 2**30]), sm4.SM4_ENCRYPT)
    uncached = box.sk[:3]
    assert uncached == [0, 5, 255] and all(type(v) is int for v in uncached)
    data = bytes([7]) * n
    for where in (0, 15, 16, 63, 64, 4095, 4096, n - 1):
        for value, as_byte in [(uncached[0], 0), (uncached[1], 5), (uncached[2], 255), (True, 1),
                               (Byte(9), 9)]:
            m = list(data)
            m[where] = value
            expected = bytearray(data)
            expected[where] = as_byte
            assert sm3.sm3_hash(m) == openssl_sm3(expected), (where, value)
            assert m[where] is value and len(m) % 64 == 0
