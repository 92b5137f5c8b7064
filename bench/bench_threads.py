"""Throughput of N threads against one thread, each thread with its own objects: SM3 hashing of
1 MiB (sm3_hash of a byte list; of a bytearray, which sm3_hash pads and hashes natively;
SM3.hash of text), SM4-CBC enciphering and SM2 encryption of 1 MiB (long native loops that
run without the GIL), SM3.hash and SM4-CBC of 4 KiB (about 10 and 35 us of work: enough to
release the GIL), SM3 of 64 bytes (short: the GIL is held), SM2 signing and verifying of 32
bytes.

A ratio near N means the work runs in parallel; near 1 (or below) means it is serialised by the
GIL. For SM2 signing and verifying the script also estimates how much of one operation is native
arithmetic that could run without the GIL, and the Amdahl bound releasing it would give.

Run:  python bench/bench_threads.py [--seconds S] [--threads 1,2,4,8]
"""
import argparse
import os
import sys
import time

from vorka.core import cryptor
from vorka.core.gmssl import func, sm2, sm3, sm4

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import throughput  # noqa: E402
try:
    from benchlib import cpu_name
except Exception:  # the table is still meaningful without the CPU name
    def cpu_name():
        return "unknown CPU"

KEY = "3945208f7b2144b13f36e38ac6d39f95889393692860b51a42fb81ef4df7c5b8"
PUB = ("09f9df311e5421a150dd7d161e4bc5c672179fad1833fc076bb08ff356f35020"
       "ccea490ce26775a52dc6ea718cc1aa600aed05fbf35e084a6632f6072da9ad13")
NONCE = "59276e27d506861a16680f3ad9c02dccef3cc1fa3cdbe4ce6d54b80deac1bc21"
MIB = 1 << 20


def workloads():
    """name -> (unit label, bytes per op or 0, factory making one thread's op)."""
    def sm3_list():
        msg = list(bytes(range(256)) * (MIB // 256))

        def op():
            sm3.sm3_hash(msg)
            del msg[MIB:]  # sm3_hash appends the padding to its argument
        return op

    def sm3_bytearray():
        data = bytes(range(256)) * (MIB // 256)
        return lambda: sm3.sm3_hash(bytearray(data))

    def sm3_text():
        text = "abcdefgh" * (MIB // 8)
        return lambda: cryptor.SM3.hash(text)

    def sm3_small():
        data = list(range(64))
        return lambda: sm3.sm3_hash(list(data))

    def sm3_text_4k():
        text = "abcdefgh" * 512
        return lambda: cryptor.SM3.hash(text)

    def sm4_cbc(size):
        def factory():
            c = sm4.CryptSM4(padding_mode=sm4.NoPadding)
            c.set_key(bytes(16), sm4.SM4_ENCRYPT)
            data = bytes(size)
            return lambda: c.crypt_cbc(bytes(16), data)
        return factory

    def sm2_encrypt():
        k = sm2.CryptSM2(KEY, PUB)
        data = bytes(MIB)
        return lambda: k.encrypt(data)

    def sm2_sign():
        k = sm2.CryptSM2(KEY, PUB)
        return lambda: k.sign(b"\x01" * 32, NONCE)

    def sm2_verify():
        k = sm2.CryptSM2(KEY, PUB)
        sig = k.sign(b"\x01" * 32, NONCE)
        return lambda: k.verify(sig, b"\x01" * 32)

    return [("sm3_hash 1 MiB list", MIB, sm3_list), ("sm3_hash 1 MiB b'array", MIB, sm3_bytearray),
            ("SM3.hash 1 MiB text", MIB, sm3_text), ("SM3.hash 4 KiB text", 4096, sm3_text_4k),
            ("sm3_hash 64 B", 64, sm3_small), ("SM4-CBC 1 MiB", MIB, sm4_cbc(MIB)),
            ("SM4-CBC 4 KiB", 4096, sm4_cbc(4096)),
            ("SM2 encrypt 1 MiB", MIB, sm2_encrypt), ("SM2 sign", 0, sm2_sign),
            ("SM2 verify", 0, sm2_verify)]


def per_call(fn, seconds):
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        for _ in range(50):
            fn()
        n += 50
    return (time.perf_counter() - start) / n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=1.5, help="time per measurement (default 1.5)")
    ap.add_argument("--threads", default="")
    args = ap.parse_args()
    cores = os.cpu_count() or 1
    counts = [int(x) for x in args.threads.split(",")] if args.threads else \
        sorted({1, 2, 4, min(8, cores), cores} - {0})
    print(f"{cpu_name()}, {cores} logical CPUs, Python {sys.version.split()[0]}")
    print(f"{'workload':<24}" + "".join(f"{f'{n} thr':>12}" for n in counts) + "   ratio N/1")
    for name, size, factory in workloads():
        rates = [throughput(factory, n, args.seconds) for n in counts]
        unit = (lambda r: f"{r * size / MIB:8.0f} MiB/s") if size >= MIB else (lambda r: f"{r:9.0f} op/s")
        ratios = "  ".join(f"{n}:{r / rates[0]:.2f}" for n, r in zip(counts, rates))
        print(f"{name:<24}" + "".join(f"{unit(r):>12}" for r in rates) + "   " + ratios)

    # How much would releasing the GIL around the native arithmetic give signing and verifying?
    # The part that must keep the GIL (reading the attributes and texts, building the result) is
    # estimated by a verification that reads everything and stops before any arithmetic (r = 0 is
    # out of range); f = 1 - that / one operation; Amdahl: at most 1 / ((1 - f) + f / N).
    k = sm2.CryptSM2(KEY, PUB)
    sig = k.sign(b"\x01" * 32, NONCE)
    early = "0" * 64 + sig[64:]
    assert k.verify(early, b"\x01" * 32) is False
    t_sign = per_call(lambda: k.sign(b"\x01" * 32, NONCE), args.seconds)
    t_verify = per_call(lambda: k.verify(sig, b"\x01" * 32), args.seconds)
    t_early = per_call(lambda: k.verify(early, b"\x01" * 32), args.seconds)
    t_call = per_call(lambda: func.rotl(1, 1), args.seconds)
    n = counts[-1]
    print()
    print(f"one call: sign {t_sign * 1e6:.1f} us, verify {t_verify * 1e6:.1f} us, verify stopping "
          f"before the arithmetic {t_early * 1e6:.2f} us, a trivial native call {t_call * 1e6:.2f} us")
    for what, total in (("sign", t_sign), ("verify", t_verify)):
        f = min(1.0, max(0.0, 1 - t_early / total))
        print(f"{what}: arithmetic share f = {f:.3f}; with the GIL released around it, {n} threads "
              f"could reach at most {1 / ((1 - f) + f / n):.1f}x one thread")


if __name__ == "__main__":
    main()
