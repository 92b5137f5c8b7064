"""Throughput of vorka's SM3 and SM4 next to OpenSSL's (through the `cryptography` package) on the
same data, measured side by side in one run, and the peak memory of a 64 MiB CBC encryption.

Run:  python bench/bench_sm.py [--repeat N]
"""
import argparse
import os
import platform
import subprocess
import sys
import textwrap

from vorka.core.gmssl import sm3, sm4
from benchlib import best_pair, cpu_name, openssl_sm3, openssl_sm4

MIB = 1 << 20


def openssl_kdf(z, klen):
    out = bytearray()
    ct = 1
    while len(out) < klen:
        out += openssl_sm3(z + ct.to_bytes(4, "big"))
        ct += 1
    return bytes(out[:klen]).hex()


MEMORY_PROBE = textwrap.dedent("""
    import os, resource, sys
    from vorka.core.gmssl.sm4 import CryptSM4
    def rss_kib():
        with open('/proc/self/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    c = CryptSM4()
    c.set_key(os.urandom(16), 0)
    c.crypt_cbc(bytes(16), bytes(4096))          # warm up code and allocator
    before = rss_kib()
    data = os.urandom(64 << 20)
    out = c.crypt_cbc(bytes(16), data)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss   # KiB on Linux
    print(before, peak, len(data), len(out))
""")


def memory_check():
    if not sys.platform.startswith("linux"):
        return None
    out = subprocess.run([sys.executable, "-c", MEMORY_PROBE], capture_output=True, text=True, check=True)
    before, peak, n_in, n_out = map(int, out.stdout.split())
    return (peak - before) / 1024, n_in / MIB, n_out / MIB


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=15)
    args = ap.parse_args()
    r = args.repeat

    print(f"CPU: {cpu_name()}  ({os.cpu_count()} logical cores)")
    print(f"Python {platform.python_version()}, cryptography's OpenSSL: ", end="")
    from cryptography.hazmat.backends.openssl import backend
    print(backend.openssl_version_text())
    print()
    rows = []

    data = os.urandom(MIB)
    byte_list = list(data)
    assert sm3.sm3_hash(list(byte_list)) == openssl_sm3(data).hex()
    copies = []

    def prep():
        copies.append(list(byte_list))  # the hash pads its list in place: a fresh one each time
        return copies.pop()

    t, o = best_pair(lambda m: sm3.sm3_hash(m), lambda m: openssl_sm3(data), r, prep)
    rows.append(("sm3_hash, 1 MiB byte list", t, o, 0.5))

    z = os.urandom(64)
    assert sm3.sm3_kdf(z.hex().encode(), 4096) == openssl_kdf(z, 4096)
    t, o = best_pair(lambda: sm3.sm3_kdf(z.hex().encode(), MIB), lambda: openssl_kdf(z, MIB), max(3, r // 3))
    rows.append(("sm3_kdf, 1 MiB derived (vs Hash(z||ct) loop)", t, o, None))

    key, iv = os.urandom(16), os.urandom(16)
    for pad_name, pad_mode in (("NoPadding", sm4.NoPadding), ("PKCS7", sm4.PKCS7)):
        pkcs7 = pad_mode == sm4.PKCS7
        enc, dec = sm4.CryptSM4(padding_mode=pad_mode), sm4.CryptSM4(padding_mode=pad_mode)
        enc.set_key(key, sm4.SM4_ENCRYPT)
        dec.set_key(key, sm4.SM4_DECRYPT)
        for mode in ("ecb", "cbc"):
            run_enc = (lambda: enc.crypt_ecb(data)) if mode == "ecb" else (lambda: enc.crypt_cbc(iv, data))
            ct = run_enc()
            assert ct == openssl_sm4(mode, key, iv, data, True, pkcs7)
            run_dec = (lambda: dec.crypt_ecb(ct)) if mode == "ecb" else (lambda: dec.crypt_cbc(iv, ct))
            assert run_dec() == data
            target_enc = 4.0 if mode == "ecb" else 1.0
            t, o = best_pair(run_enc, lambda: openssl_sm4(mode, key, iv, data, True, pkcs7), r)
            rows.append((f"crypt_{mode} encrypt, 1 MiB, {pad_name}", t, o, target_enc))
            t, o = best_pair(run_dec, lambda: openssl_sm4(mode, key, iv, ct, False, pkcs7), r)
            rows.append((f"crypt_{mode} decrypt, 1 MiB, {pad_name}", t, o, 4.0))

    w = max(len(name) for name, *_ in rows)
    print(f"{'operation':<{w}}  {'vorka MiB/s':>12}  {'OpenSSL MiB/s':>13}  {'ratio':>7}  target")
    for name, t, o, target in rows:
        ratio = o / t
        mark = "" if target is None else (f">= {target:g}  " + ("ok" if ratio >= target else "BELOW"))
        print(f"{name:<{w}}  {1 / t:>12.1f}  {1 / o:>13.1f}  {ratio:>7.2f}  {mark}")

    mem = memory_check()
    if mem:
        grown, n_in, n_out = mem
        limit = n_in + n_out + 8
        verdict = "ok" if grown <= limit else "OVER"
        print(f"\ncrypt_cbc on 64 MiB: peak RSS grew {grown:.1f} MiB for {n_in:.0f} MiB in + "
              f"{n_out:.0f} MiB out (limit {limit:.0f} MiB): {verdict}")


if __name__ == "__main__":
    main()
