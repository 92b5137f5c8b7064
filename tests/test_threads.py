"""Threads: separate objects used from many threads at once give what serial use gives, with
inputs long enough that the native loops run without the GIL and really overlap; and those long
loops do release the GIL while short SM2 operations interleave at Python level."""
import sys
import threading
import time

import pytest

from vorka.core import cryptor
from vorka.core.gmssl import sm2, sm3, sm4

KEY = "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8"
PUB = ("09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
       "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13")
NONCE = "59276e27d506861a16680f3ad9c02dccef3cc1fa3cdbe4ce6d54b80deac1bc21"
THREADS = 8
SIZES = [0, 15, 16, 100, 4096, 65536 + 17, 200_000]


@pytest.fixture(autouse=True)
def sm4_settings():
    cryptor.configure_sm4(bytes(range(16)), bytes(range(16, 32)))


def message(i, n):
    return bytes((i * 7 + j * 13) & 0xFF for j in range(n))


def workloads():
    """name -> function(i) giving thread-independent results for input set i; each call makes
    its own objects."""
    def sm3_all(i):
        return [sm3.sm3_hash(list(message(i, n))) for n in SIZES] + \
               [sm3.sm3_hash(bytearray(message(i, 70000))), sm3.sm3_kdf(message(i, 32).hex().encode(), 100_000)]

    def sm4_all(i):
        out = []
        for padding in (sm4.PKCS7, sm4.NoPadding):
            enc = sm4.CryptSM4(padding_mode=padding)
            enc.set_key(message(i, 16), sm4.SM4_ENCRYPT)
            dec = sm4.CryptSM4(padding_mode=padding)
            dec.set_key(message(i, 16), sm4.SM4_DECRYPT)
            for n in SIZES:
                data = message(i, n - n % 16 if padding == sm4.NoPadding else n)
                iv = message(i + 1, 16)
                e, c = enc.crypt_ecb(data), enc.crypt_cbc(iv, bytearray(data))
                out += [e, c, dec.crypt_ecb(e), dec.crypt_cbc(iv, c)]
        return out

    def sm2_all(i):
        k = sm2.CryptSM2(KEY, PUB, asn1=bool(i & 1))
        e = message(i, 32)
        sig = k.sign(e, NONCE)
        sig3 = k.sign_with_sm3(message(i, 100), NONCE)
        # A second key per thread: each thread's remembered identity digest changes between calls.
        own = sm2.CryptSM2("%064x" % (i + 2), k._kg(i + 2, sm2.default_ecc_table["g"]))
        own_sig = own.sign_with_sm3(message(i, 100), NONCE)
        drawn = k.sign_with_sm3(message(i, 100))  # random nonce: the round trip is the result
        ct = k.encrypt(message(i, 70000))
        return [sig, k.verify(sig, e), k.verify(sig, message(i + 1, 32)), sig3,
                k.verify_with_sm3(sig3, message(i, 100)), own_sig, own.verify_with_sm3(own_sig, message(i, 100)),
                k.verify_with_sm3(drawn, message(i, 100)), k.decrypt(ct) == message(i, 70000),
                k.decrypt(ct[:-1] + bytes([ct[-1] ^ 1]))]

    def text_all(i):
        t = cryptor.SM2(KEY, PUB)
        text = "текст %d " % i * 9000
        sig = t.sign_with_sm3(text, NONCE)
        box = cryptor.SM4()
        enc = box.encrypt(text)
        return [cryptor.SM3.hash(text), cryptor.SM3().kdf(message(i, 16).hex(), 70000), sig,
                t.verify_with_sm3(sig, text), enc, box.decrypt(enc) == text]

    return {"sm3": sm3_all, "sm4": sm4_all, "sm2": sm2_all, "text": text_all}


WORK = workloads()


@pytest.mark.parametrize("name", sorted(WORK))
def test_concurrent_use_matches_serial(name):
    work = WORK[name]
    expected = {i: work(i) for i in range(THREADS)}
    results, errors = {}, []
    barrier = threading.Barrier(THREADS)

    def run(i):
        try:
            barrier.wait()
            for _ in range(2):
                results.setdefault(i, []).append(work(i))
        except BaseException as exc:  # reported below, in the main thread
            errors.append((i, exc))

    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)  # interleave the Python-level parts as often as possible
    try:
        threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(switch)
    assert errors == []
    for i in range(THREADS):
        assert results[i] == [expected[i], expected[i]], f"thread {i}"


def gil_released_during(call, attempts=40):
    """Whether another thread ran while `call` was inside the library. The other thread gives the
    GIL back at every step and the switch interval is long, so it can only run when the library
    itself releases the GIL. On a busy machine the other thread may not be scheduled within one
    call of a few milliseconds even when the GIL is free (under Wine on a loaded machine, ten calls
    in a row were seen to pass so), so the call is made up to `attempts` times; a call that holds
    the GIL never lets it run, however often it is made."""
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0)

    switch = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    t = threading.Thread(target=spin)
    t.start()
    try:
        while counter[0] < 3:
            time.sleep(0.001)
        for _ in range(attempts):
            # Let the other thread take the GIL first, so each call starts a fresh switch interval.
            time.sleep(0.001)
            before = counter[0]
            call()
            if counter[0] > before:
                return True
        return False
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(switch)


BIG = bytes(4 << 20)


@pytest.mark.parametrize("what", ["sm3_hash", "sm3_kdf", "crypt_ecb", "crypt_cbc", "sm2_encrypt",
                                  "sm2_decrypt", "text_hash", "text_encrypt"])
def test_long_native_loops_release_the_gil(what):
    c = sm4.CryptSM4()
    c.set_key(bytes(16), 0)
    k = sm2.CryptSM2(KEY, PUB)
    ct = k.encrypt(BIG[:1 << 20])
    data = list(BIG[:1 << 20])
    calls = {
        "sm3_hash": lambda: sm3.sm3_hash(data), "sm3_kdf": lambda: sm3.sm3_kdf(b"616263", 1 << 20),
        "crypt_ecb": lambda: c.crypt_ecb(BIG), "crypt_cbc": lambda: c.crypt_cbc(bytes(16), BIG),
        "sm2_encrypt": lambda: k.encrypt(BIG), "sm2_decrypt": lambda: k.decrypt(ct),
        "text_hash": lambda: cryptor.SM3.hash("a" * len(BIG)),
        "text_encrypt": lambda: cryptor.SM4().encrypt("a" * len(BIG)),
    }
    assert gil_released_during(calls[what])


def test_sm2_encryption_releases_the_gil_whatever_the_length():
    """The curve arithmetic of encrypt and decrypt runs without the GIL even for a short message
    (each call releases it for tens of microseconds: a few dozen calls give the other thread its
    chance)."""
    k = sm2.CryptSM2(KEY, PUB)
    ct = k.encrypt(b"short")
    assert gil_released_during(lambda: [k.encrypt(b"short") for _ in range(50)])
    assert gil_released_during(lambda: [k.decrypt(ct) for _ in range(50)])


@pytest.mark.parametrize("what", ["crypt_cbc", "sm3_hash", "text_hash"])
def test_kilobytes_of_serial_work_release_the_gil(what):
    """The GIL goes by the time the work takes, not its length: 4 KiB of CBC encryption (one block
    after another, tens of microseconds) or of SM3 hashing (about ten) run without it."""
    c = sm4.CryptSM4()
    c.set_key(bytes(16), 0)
    data = bytes(4096)
    calls = {
        "crypt_cbc": lambda: c.crypt_cbc(bytes(16), data),
        "sm3_hash": lambda: sm3.sm3_hash(list(data)),
        "text_hash": lambda: cryptor.SM3.hash("a" * 4096),
    }
    assert gil_released_during(lambda: [calls[what]() for _ in range(50)])


def test_short_calls_keep_the_gil_so_the_probe_can_tell():
    """The probe above reports False for a call that holds the GIL throughout."""
    assert not gil_released_during(lambda: sum(range(2_000_000)), attempts=1)
