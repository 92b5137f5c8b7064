"""Speed of the text-level classes of vorka.core.cryptor next to OpenSSL, side by side in one run:

- SM3.hash over 1 MiB of text against OpenSSL's SM3 (through `cryptography`) over the same UTF-8
  bytes (target: ratio >= 1), and over 64 MiB of ASCII text against hashlib's SM3 (OpenSSL) over
  its bytes (target: ratio >= 1.3);
- SM4.encrypt over 1 MiB of text against OpenSSL's SM4-CBC with PKCS #7 padding plus `.hex()` of
  the result (target: ratio >= 1), and SM4.decrypt against `bytes.fromhex`, SM4-CBC, unpadding and
  UTF-8 decoding (no target);
- SM2.signature / validate and sign_with_sm3 / verify_with_sm3 per second next to
  `openssl speed sm2` (run twice in the same run, before and after our timings, keeping OpenSSL's
  better figure).

Ratios are OpenSSL's time over ours: above 1 means vorka is faster. Our side starts from the
text, OpenSSL's from the bytes already encoded, as the targets are set; the last column adds the
interpreter's own `str.encode('utf-8')` to OpenSSL's time, for a text-to-result comparison.

Run:  python bench/bench_text.py [--repeat N] [--seconds S]
"""
import argparse
import hashlib
import os
import platform
import random
import re
import subprocess
import sys
import time

from vorka.core import cryptor
from benchlib import (best_pair, better_openssl_speed, cpu_name, openssl_sm3, openssl_sm4,
                      openssl_speed, per_op)

MIB = 1 << 20


def openssl_sm4_encrypt_hex(key, iv, data):
    return openssl_sm4("cbc", key, iv, data, True, True).hex()


def openssl_sm4_decrypt_text(key, iv, hex_text):
    return openssl_sm4("cbc", key, iv, bytes.fromhex(hex_text), False, True).decode("utf-8")


def best_of(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def texts():
    """1 MiB of ASCII text, and about 1 MiB of UTF-8 mixing one- to four-byte characters."""
    rng = random.Random(1)
    ascii_text = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz ,.0123456789") for _ in range(MIB))
    pieces, size = [], 0
    alphabet = "vorka 文本加密签名 é ü ✓ 😀 \n"
    while size < MIB:
        c = rng.choice(alphabet)
        pieces.append(c)
        size += len(c.encode())
    return [("ASCII", ascii_text), ("mixed UTF-8", "".join(pieces))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=15, help="rounds for the 1 MiB measurements (default 15)")
    ap.add_argument("--seconds", type=float, default=2.0, help="time budget per SM2 measurement (default 2)")
    args = ap.parse_args()
    r, sec = args.repeat, args.seconds

    print(f"CPU: {cpu_name()}  ({os.cpu_count()} logical cores)")
    from cryptography.hazmat.backends.openssl import backend
    version = subprocess.run(["openssl", "version"], capture_output=True, text=True).stdout.strip()
    print(f"Python {platform.python_version()}, cryptography's OpenSSL: {backend.openssl_version_text()}, "
          f"command line: {version or 'not found'}")
    print()

    rows = []  # (name, our seconds, OpenSSL seconds, encoding seconds, target or None)
    encode_time = {label: best_of(lambda: text.encode("utf-8"), r) for label, text in texts()}
    for label, text in texts():
        data = text.encode("utf-8")
        size = f"{len(data) / MIB:.2f} MiB"
        assert cryptor.SM3.hash(text) == openssl_sm3(data).hex()
        t, o = best_pair(lambda: cryptor.SM3.hash(text), lambda: openssl_sm3(data).hex(), r)
        rows.append((f"SM3.hash, {label} text ({size})", t, o, encode_time[label], 1.0))
    # A message far larger than the caches, against hashlib's SM3 (OpenSSL) on its bytes.
    big = texts()[0][1] * 64
    data = big.encode("ascii")
    assert cryptor.SM3.hash(big) == hashlib.new("sm3", data).hexdigest()
    t, o = best_pair(lambda: cryptor.SM3.hash(big), lambda: hashlib.new("sm3", data).hexdigest(), max(3, r // 3))
    rows.append(("SM3.hash, ASCII text (64 MiB), vs hashlib", t / 64, o / 64, best_of(lambda: big.encode("utf-8"), 3) / 64, 1.3))
    del big, data

    key, iv = os.urandom(16), os.urandom(16)
    cryptor.configure_sm4(key, iv)
    s = cryptor.SM4()
    for label, text in texts():
        data = text.encode("utf-8")
        size = f"{len(data) / MIB:.2f} MiB"
        ct = s.encrypt(text)
        assert ct == openssl_sm4_encrypt_hex(key, iv, data)
        assert s.decrypt(ct) == text == openssl_sm4_decrypt_text(key, iv, ct)
        t, o = best_pair(lambda: s.encrypt(text), lambda: openssl_sm4_encrypt_hex(key, iv, data), r)
        rows.append((f"SM4.encrypt, {label} text ({size}), vs CBC + hex", t, o, encode_time[label], 1.0))
        t, o = best_pair(lambda: s.decrypt(ct), lambda: openssl_sm4_decrypt_text(key, iv, ct), r)
        rows.append((f"SM4.decrypt, {label} text ({size}), vs fromhex + CBC + decode", t, o, 0.0, None))

    w = max(len(row[0]) for row in rows)
    print(f"{'operation':<{w}}  {'vorka MiB/s':>11}  {'OpenSSL MiB/s':>13}  {'ratio':>6}  {'target':<11}"
          f"  ratio with encode")
    for name, t, o, enc, target in rows:
        ratio = o / t
        mark = "" if target is None else f">= {target:g}  " + ("ok" if ratio >= target else "BELOW")
        with_encode = f"{(o + enc) / t:.2f}" if enc else ""
        print(f"{name:<{w}}  {1 / t:>11.1f}  {1 / o:>13.1f}  {ratio:>6.2f}  {mark:<11}  {with_encode}")
    for label, t in encode_time.items():
        print(f"(str.encode('utf-8') of the {label} text alone: {t * 1e3:.2f} ms)")
    print()

    # SM2 on texts: operations per second next to openssl speed sm2.
    ossl_before = openssl_speed(max(1, round(sec)))
    c = cryptor.SM2()
    c.get_public_key()
    rng = random.Random(2)
    messages = ["".join(rng.choice("签名验证 text ✓") for _ in range(20)) for _ in range(64)]
    plain = [c.signature(m) for m in messages]
    with_sm3 = [c.sign_with_sm3(m) for m in messages]
    assert all(c.validate(sig, m) is True for sig, m in zip(plain, messages))
    assert all(c.verify_with_sm3(sig, m) is True for sig, m in zip(with_sm3, messages))
    sm2_rows = [
        ("signature (20-character text)", per_op(c.signature, [(m,) for m in messages], sec), 0),
        ("validate", per_op(c.validate, list(zip(plain, messages)), sec), 1),
        ("sign_with_sm3 (20-character text)", per_op(c.sign_with_sm3, [(m,) for m in messages], sec), 0),
        ("verify_with_sm3", per_op(c.verify_with_sm3, list(zip(with_sm3, messages)), sec), 1),
    ]
    ossl = better_openssl_speed(ossl_before, openssl_speed(max(1, round(sec))))
    w = max(len(row[0]) for row in sm2_rows)
    print(f"{'SM2 operation':<{w}}  {'ops/s':>9}  {'us/op':>8}  {'vs OpenSSL':>10}")
    for name, t, kind in sm2_rows:
        ratio = f"{(1 / t) / ossl[kind]:.2f}x" if ossl else ""
        print(f"{name:<{w}}  {1 / t:>9.0f}  {t * 1e6:>8.1f}  {ratio:>10}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
