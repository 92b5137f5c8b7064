"""Throughput of vorka.sm4.SM4GCM next to OpenSSL's SM4-GCM (through the `cryptography` package:
Cipher(SM4, GCM) encryptor, finalize, tag) on the same data, measured side by side in one run: with
the CPU's own choice of paths, then with the SM4 and GHASH paths forced to the AES-NI and PCLMULQDQ
ones (each forced set runs in a child process, the paths being chosen at import).

Run:  python bench/bench_gcm.py [--repeat N]
"""
import argparse
import json
import os
import platform
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from benchlib import best_pair, cpu_name, per_op

MIB = 1 << 20
# (label, VORKA_SM4_IMPL, VORKA_GHASH_IMPL, 1 MiB target)
FORCED = [("aesni-avx2 + pclmul", "aesni-avx2", "pclmul", 3.0),
          ("aesni + pclmul", "aesni", "pclmul", 3.0)]


def openssl_encrypt(key, nonce, data, aad):
    e = Cipher(algorithms.SM4(key), modes.GCM(nonce)).encryptor()
    if aad:
        e.authenticate_additional_data(aad)
    return e.update(data) + e.finalize() + e.tag


def openssl_decrypt(key, nonce, sealed, aad):
    d = Cipher(algorithms.SM4(key), modes.GCM(nonce, sealed[-16:])).decryptor()
    if aad:
        d.authenticate_additional_data(aad)
    return d.update(sealed[:-16]) + d.finalize()


def measure(repeat, target_mib):
    """Rows (name, vorka seconds, OpenSSL seconds, target ratio) for the paths of this process."""
    from vorka.sm4 import SM4GCM
    key, nonce, aad = os.urandom(16), os.urandom(12), os.urandom(16)
    gcm = SM4GCM(key)
    rows = []
    data = os.urandom(MIB)
    sealed = gcm.encrypt(nonce, data, aad)
    assert sealed == openssl_encrypt(key, nonce, data, aad)
    assert gcm.decrypt(nonce, sealed, aad) == openssl_decrypt(key, nonce, sealed, aad) == data
    t, o = best_pair(lambda: gcm.encrypt(nonce, data, aad), lambda: openssl_encrypt(key, nonce, data, aad), repeat)
    rows.append(("encrypt, 1 MiB", t, o, target_mib))
    t, o = best_pair(lambda: gcm.decrypt(nonce, sealed, aad), lambda: openssl_decrypt(key, nonce, sealed, aad), repeat)
    rows.append(("decrypt, 1 MiB", t, o, target_mib))

    # 16-byte messages: per call, a distinct nonce each (as real callers use them).
    small = [(os.urandom(12), os.urandom(16)) for _ in range(256)]
    small_sealed = [(n, gcm.encrypt(n, m, None)) for n, m in small]
    for name, ours, theirs, args in [
            ("encrypt, 16 bytes (per call)", lambda n, m: gcm.encrypt(n, m, None),
             lambda n, m: openssl_encrypt(key, n, m, None), small),
            ("decrypt, 16 bytes (per call)", lambda n, s: gcm.decrypt(n, s, None),
             lambda n, s: openssl_decrypt(key, n, s, None), small_sealed)]:
        t = o = float("inf")
        for _ in range(3):  # alternating rounds, so both see the same machine conditions
            t = min(t, per_op(ours, args, 0.2))
            o = min(o, per_op(theirs, args, 0.2))
        rows.append((name, t, o, 1.0))
    return rows


def thread_scaling(threads=4, rounds=40):
    """Throughput of `threads` threads sealing 1 MiB messages with one shared instance, over one
    thread's: above 1 only if the GIL is released during the work."""
    import threading
    import time
    from vorka.sm4 import SM4GCM
    gcm, nonce, data = SM4GCM(os.urandom(16)), os.urandom(12), os.urandom(MIB)

    def work():
        for _ in range(rounds):
            gcm.encrypt(nonce, data, None)

    def timed(n):
        ts = [threading.Thread(target=work) for _ in range(n)]
        t0 = time.perf_counter()
        for t in ts:
            t.start()
        for t in ts:
            t.join()
        return n * rounds / (time.perf_counter() - t0)

    one = max(timed(1) for _ in range(3))
    many = max(timed(threads) for _ in range(3))
    print(f"\n{threads} threads sharing one SM4GCM, 1 MiB messages: {many / one:.2f}x one thread's "
          f"throughput ({one:.0f} -> {many:.0f} MiB/s)")


def show(title, rows):
    print(title)
    w = max(len(name) for name, *_ in rows)
    print(f"  {'operation':<{w}}  {'vorka':>12}  {'OpenSSL':>12}  {'ratio':>7}  target")
    for name, t, o, target in rows:
        ratio = o / t
        if "per call" in name:
            cols = f"{t * 1e6:>9.2f} us  {o * 1e6:>9.2f} us"
        else:
            cols = f"{1 / t:>6.0f} MiB/s  {1 / o:>6.0f} MiB/s"
        mark = "" if target is None else f">= {target:g}  " + ("ok" if ratio >= target else "BELOW")
        print(f"  {name:<{w}}  {cols}  {ratio:>7.2f}  {mark}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=15)
    ap.add_argument("--child", type=float, help=argparse.SUPPRESS)  # the 1 MiB target, as a child
    args = ap.parse_args()
    if args.child is not None:
        print(json.dumps(measure(args.repeat, args.child)))
        return
    print(f"CPU: {cpu_name()}  ({os.cpu_count()} logical cores)")
    from cryptography.hazmat.backends.openssl import backend
    print(f"Python {platform.python_version()}, cryptography's OpenSSL: {backend.openssl_version_text()}\n")
    show("CPU's own paths (VORKA_SM4_IMPL and VORKA_GHASH_IMPL unset)", measure(args.repeat, 10.0))
    thread_scaling(min(4, os.cpu_count() or 1))
    for label, sm4_path, ghash_path, target in FORCED:
        env = dict(os.environ, VORKA_SM4_IMPL=sm4_path, VORKA_GHASH_IMPL=ghash_path)
        proc = subprocess.run([sys.executable, __file__, "--repeat", str(args.repeat), "--child", str(target)],
                              env=env, capture_output=True, text=True)
        if proc.returncode != 0:
            last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
            print(f"\n{label}: not run here ({last})")
            continue
        print()
        show(f"forced: {label}", [tuple(r) for r in json.loads(proc.stdout)])


if __name__ == "__main__":
    main()
