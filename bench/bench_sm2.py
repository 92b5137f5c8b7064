"""Speed of vorka's CryptSM2 next to OpenSSL's SM2 (`openssl speed sm2`, run twice in the same
process run, before and after our timings, keeping OpenSSL's better figure), and the per-byte cost
of SM2 encryption at 1 MiB next to the SM3 hash, the key derivation and a plain XOR it is built
from.

Run:  python bench/bench_sm2.py [--seconds N]
"""
import argparse
import os
import platform
import re
import subprocess
import sys
import time

from vorka.core.gmssl import func, sm2, sm3
from benchlib import better_openssl_speed, cpu_name, openssl_speed, per_op

KIB, MIB = 1 << 10, 1 << 20
SIGN_FLOOR, VERIFY_FLOOR = 12, 5

# The 256-bit test curve of the 2012 edition: a is not p - 3, so it runs the generic formulas.
TEST_CURVE_2012 = {
    "n": "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7",
    "p": "8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3",
    "g": "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D"
         "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2",
    "a": "787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498",
    "b": "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A",
}








def keypair(c, table):
    n = int(table["n"], 16)
    while True:
        d = int(func.random_hex(len(table["n"])), 16)
        if 1 <= d < n - 1:
            return "%0*x" % (len(table["n"]), d), c._kg(d, table["g"])


def nonces(table, count):
    n = int(table["n"], 16)
    out = []
    while len(out) < count:
        k = func.random_hex(len(table["n"]))
        if 1 <= int(k, 16) < n:
            out.append(k)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=2.0,
                    help="time budget per measurement, ours and OpenSSL's (default 2)")
    args = ap.parse_args()
    sec = args.seconds

    print(f"CPU: {cpu_name()}  ({os.cpu_count()} logical cores)")
    version = subprocess.run(["openssl", "version"], capture_output=True, text=True).stdout.strip()
    print(f"Python {platform.python_version()}, {version or 'openssl not found'}")
    print()

    ossl_before = openssl_speed(max(1, round(sec)))

    table = sm2.default_ecc_table
    probe = sm2.CryptSM2(None, None)
    d, pub = keypair(probe, table)
    c = sm2.CryptSM2(d, pub, mode=1)
    ks = nonces(table, 64)
    digests = [os.urandom(32) for _ in range(64)]
    sigs = [c.sign(e, k) for e, k in zip(digests, ks)]
    assert all(s is not None and c.verify(s, e) is True for s, e in zip(sigs, digests))
    msgs = [os.urandom(20) for _ in range(64)]
    sm3_sigs = [c.sign_with_sm3(m, k) for m, k in zip(msgs, ks)]
    assert all(c.verify_with_sm3(s, m) is True for s, m in zip(sm3_sigs, msgs))
    assert all(c.public_key in c.recover_public_keys(s, e) for s, e in zip(sigs[:4], digests[:4]))
    scalars = [int(k, 16) for k in ks]

    rows = []  # (name, seconds per op, OpenSSL ops/s or None, floor or None)

    def add(name, fn, arglist, ossl=None, floor=None):
        rows.append((name, per_op(fn, arglist, sec), ossl, floor))

    add("sign", c.sign, list(zip(digests, ks)), "sign", SIGN_FLOOR)
    add("verify", c.verify, list(zip(sigs, digests)), "verify", VERIFY_FLOOR)
    add("sign_with_sm3 (20-byte message)", c.sign_with_sm3, list(zip(msgs, ks)), "sign")
    add("verify_with_sm3 (20-byte message)", c.verify_with_sm3, list(zip(sm3_sigs, msgs)), "verify")
    add("recover_public_keys (both keys)", c.recover_public_keys, list(zip(sigs, digests)))
    add("_kg(random k, G)", c._kg, [(k, table["g"]) for k in scalars])
    add("_kg(random k, public key)", c._kg, [(k, pub) for k in scalars])

    small = [os.urandom(KIB) for _ in range(8)]
    small_ct = [c.encrypt(m) for m in small]
    assert all(c.decrypt(x) == m for x, m in zip(small_ct, small))
    add("encrypt 1 KiB", c.encrypt, [(m,) for m in small])
    add("decrypt 1 KiB", c.decrypt, [(x,) for x in small_ct])
    big = os.urandom(MIB)
    big_ct = c.encrypt(big)
    assert c.decrypt(big_ct) == big
    add("encrypt 1 MiB", c.encrypt, [(big,)])
    add("decrypt 1 MiB", c.decrypt, [(big_ct,)])

    t12 = dict(TEST_CURVE_2012)
    g_probe = sm2.CryptSM2(None, None, t12)
    gd, gpub = keypair(g_probe, t12)
    gc = sm2.CryptSM2(gd, gpub, t12)
    gks = nonces(t12, 8)
    gsigs = [gc.sign(e, k) for e, k in zip(digests, gks)]
    assert all(gc.verify(s, e) is True for s, e in zip(gsigs, digests))
    add("2012 test curve (generic): sign", gc.sign, list(zip(digests, gks)))
    add("2012 test curve (generic): verify", gc.verify, list(zip(gsigs, digests)))
    add("2012 test curve (generic): _kg(random k, G)", gc._kg, [(int(k, 16), t12["g"]) for k in gks])

    ossl = better_openssl_speed(ossl_before, openssl_speed(max(1, round(sec))))
    print()

    w = max(len(r[0]) for r in rows)
    print(f"{'operation':<{w}}  {'ops/s':>10}  {'us/op':>9}  {'vs OpenSSL':>10}  floor")
    for name, t, kind, floor in rows:
        ratio_text, mark = "", ""
        if kind and ossl:
            ratio = (1 / t) / ossl[0 if kind == "sign" else 1]
            ratio_text = f"{ratio:.2f}x"
            if floor is not None:
                mark = f">= {floor}  " + ("ok" if ratio >= floor else "below")
        print(f"{name:<{w}}  {1 / t:>10.1f}  {t * 1e6:>9.1f}  {ratio_text:>10}  {mark}")

    # Per-byte cost at 1 MiB: the growth from 1 KiB to 1 MiB, next to its building blocks.
    times = {name: t for name, t, _, _ in rows}
    byte_list = list(big)
    copies = []

    def hash_fresh(_):
        sm3.sm3_hash(copies.pop())

    def prep_hash():
        copies.append(list(byte_list))  # the hash pads its list in place
        return (None,)

    t_hash = float("inf")
    for _ in range(max(3, int(sec * 2))):
        a = prep_hash()
        t0 = time.perf_counter()
        hash_fresh(*a)
        t_hash = min(t_hash, time.perf_counter() - t0)
    z = os.urandom(64).hex().encode()
    t_kdf = per_op(sm3.sm3_kdf, [(z, MIB)], sec)
    other = os.urandom(MIB)
    t_xor = per_op(lambda a, b: (int.from_bytes(a, "big") ^ int.from_bytes(b, "big")).to_bytes(MIB, "big"),
                   [(big, other)], sec)
    span = MIB - KIB
    enc = (times["encrypt 1 MiB"] - times["encrypt 1 KiB"]) / span
    dec = (times["decrypt 1 MiB"] - times["decrypt 1 KiB"]) / span
    parts = (t_hash + t_kdf + t_xor) / MIB
    print()
    print("per-byte cost at 1 MiB (ns/byte):")
    print(f"  encrypt (1 MiB - 1 KiB growth)      {enc * 1e9:8.2f}")
    print(f"  decrypt (1 MiB - 1 KiB growth)      {dec * 1e9:8.2f}")
    print(f"  sm3_hash of a 1 MiB byte list       {t_hash / MIB * 1e9:8.2f}   ({1 / t_hash:.0f} MiB/s)")
    print(f"  sm3_kdf deriving 1 MiB              {t_kdf / MIB * 1e9:8.2f}")
    print(f"  XOR of two 1 MiB integers           {t_xor / MIB * 1e9:8.2f}")
    print(f"  hash + kdf + XOR                    {parts * 1e9:8.2f}")
    print(f"  encrypt / (hash + kdf + XOR)        {enc / parts:8.2f}")
    print(f"  decrypt / (hash + kdf + XOR)        {dec / parts:8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
