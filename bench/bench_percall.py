"""Per-call cost of the text-level classes and of sm3_hash on byte lists, next to OpenSSL, side
by side in one run:

- SM3.hash on 32-character texts against hashlib's SM3 of the text's UTF-8 bytes
  (`hashlib.new('sm3', s.encode()).hexdigest()`; target: ratio >= 3);
- SM4.encrypt on 32-character texts against `cryptography`'s SM4-CBC with PKCS #7 padding plus
  `.hex()` of the text's UTF-8 bytes (target: ratio >= 3);
- vorka.core.gmssl.sm3.sm3_hash on byte lists of 1 KiB to 1 MiB against hashlib's SM3 of the same
  bytes, already as `bytes` (target: ratio >= 1). sm3_hash appends its padding to its argument, so
  each round hashes fresh copies of the list, made before the clock starts.

Both sides of a row run alternately in the same rounds (best time of each); the whole table is
measured `--runs` times and each row prints the median ratio with the lowest and highest, since the
machines here are shared. Ratios are OpenSSL's time over ours: above 1 means vorka is faster.

Run:  python bench/bench_percall.py [--runs N] [--repeat R]
"""
import argparse
import hashlib
import os
import platform
import random
import ssl
import statistics
import sys

from vorka.core import cryptor
from vorka.core.gmssl import sm3
from benchlib import best_pair, cpu_name, openssl_sm4

TEXTS = 10_000  # distinct 32-character texts per round of the text rows
KIB = 1 << 10


def hashlib_sm3_text(s):
    return hashlib.new("sm3", s.encode()).hexdigest()


def text_rows(repeat):
    rng = random.Random(1)
    texts = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789 ,.") for _ in range(32))
             for _ in range(TEXTS)]
    key, iv = os.urandom(16), os.urandom(16)
    cryptor.configure_sm4(key, iv)
    box = cryptor.SM4()
    ours_hash, ours_enc = cryptor.SM3.hash, box.encrypt

    def theirs_enc(s):
        return openssl_sm4("cbc", key, iv, s.encode(), True, True).hex()

    for s in texts[:100]:  # both sides compute the same thing
        assert ours_hash(s) == hashlib_sm3_text(s)
        assert ours_enc(s) == theirs_enc(s)
    yield ("SM3.hash, 32-character text, vs hashlib", 3.0,
           best_pair(lambda: list(map(ours_hash, texts)), lambda: list(map(hashlib_sm3_text, texts)), repeat),
           TEXTS)
    yield ("SM4.encrypt, 32-character text, vs CBC + PKCS#7 + hex", 3.0,
           best_pair(lambda: list(map(ours_enc, texts)), lambda: list(map(theirs_enc, texts)), repeat),
           TEXTS)


def list_rows(repeat):
    rng = random.Random(2)
    for size in (KIB, 16 * KIB, 256 * KIB, 1024 * KIB):
        data = rng.randbytes(size)
        message = list(data)
        copies = max(1, (256 * KIB) // size)  # calls per round, so a round is not a few microseconds
        assert sm3.sm3_hash(list(message)) == hashlib.new("sm3", data).hexdigest()
        label = f"{size // KIB} KiB" if size < 1024 * KIB else f"{size // (1024 * KIB)} MiB"

        def ours(lists):
            for m in lists:
                sm3.sm3_hash(m)

        def theirs(_lists):
            for _ in range(copies):
                hashlib.new("sm3", data).hexdigest()

        yield (f"sm3_hash, {label} byte list, vs hashlib on the bytes", 1.0,
               best_pair(ours, theirs, repeat, prepare=lambda: [list(message) for _ in range(copies)]),
               copies)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5, help="measurements of the whole table (default 5)")
    ap.add_argument("--repeat", type=int, default=7, help="rounds per measurement (default 7)")
    args = ap.parse_args()

    print(f"CPU: {cpu_name()}  ({os.cpu_count()} logical cores)")
    from cryptography.hazmat.backends.openssl import backend
    print(f"Python {platform.python_version()}, cryptography's OpenSSL: {backend.openssl_version_text()}, "
          f"hashlib's: {ssl.OPENSSL_VERSION}")
    print()

    names, targets, calls = [], {}, {}
    ratios, ours_ns, theirs_ns = {}, {}, {}
    for _ in range(args.runs):
        for rows in (text_rows, list_rows):
            for name, target, (t, o), n in rows(args.repeat):
                if name not in ratios:
                    names.append(name)
                    targets[name], calls[name] = target, n
                    ratios[name], ours_ns[name], theirs_ns[name] = [], [], []
                ratios[name].append(o / t)
                ours_ns[name].append(t / n * 1e9)
                theirs_ns[name].append(o / n * 1e9)

    w = max(map(len, names))
    print(f"{'operation':<{w}}  {'vorka/call':>11}  {'OpenSSL/call':>12}  {'ratio':>6}  "
          f"{'(low-high)':>11}  target")
    for name in names:
        r = statistics.median(ratios[name])
        ok = "ok" if r >= targets[name] else "BELOW"
        print(f"{name:<{w}}  {fmt_ns(statistics.median(ours_ns[name])):>11}  "
              f"{fmt_ns(statistics.median(theirs_ns[name])):>12}  {r:>6.2f}  "
              f"{min(ratios[name]):>5.2f}-{max(ratios[name]):<5.2f}  >= {targets[name]:g} {ok}")
    print(f"(medians of {args.runs} runs; each run takes the best of {args.repeat} alternating rounds)")
    return 0


def fmt_ns(ns):
    return f"{ns:.0f} ns" if ns < 10_000 else f"{ns / 1e3:.1f} us" if ns < 10_000_000 else f"{ns / 1e6:.2f} ms"


if __name__ == "__main__":
    sys.exit(main())
