"""vorka.sm3 next to hashlib's sm3 and HMAC (OpenSSL) on the same data, measured side by side in one
run: streaming updates, per-call costs of short messages, HMAC through the standard library and
the native helper, the key derivation, and threads hashing at once (large updates run without
the GIL).

Ratios are hashlib's time over vorka's: above 1 means vorka is faster.

Run:  python bench/bench_sm3_stream.py [--repeat N] [--seconds S]
"""
import argparse
import hashlib
import hmac
import os
import platform
import sys
import threading
import time

import vorka.sm3

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import best_pair, cpu_name, per_op  # noqa: E402

MIB = 1 << 20


def per_call_pair(ours, theirs, args, seconds):
    """Best per-call time of each, measured in alternating rounds so both see the same machine."""
    t_ours = t_theirs = float("inf")
    for _ in range(5):
        t_ours = min(t_ours, per_op(ours, args, seconds / 10))
        t_theirs = min(t_theirs, per_op(theirs, args, seconds / 10))
    return t_ours, t_theirs


def stream(new, chunks):
    h = new()
    for c in chunks:
        h.update(c)
    return h.digest()


def hashlib_kdf(z, klen):
    out = b"".join(hashlib.new("sm3", z + ct.to_bytes(4, "big")).digest()
                   for ct in range(1, -(-klen // 32) + 1))
    return out[:klen]


def thread_throughput(new, nthreads, chunk, per_thread):
    """Bytes per second of `nthreads` threads, each streaming `per_thread` chunks into its own
    object (best of three)."""
    best = float("inf")
    for _ in range(3):
        start = threading.Barrier(nthreads + 1)

        def work():
            start.wait()
            stream(new, [chunk] * per_thread)

        threads = [threading.Thread(target=work) for _ in range(nthreads)]
        for t in threads:
            t.start()
        start.wait()
        t0 = time.perf_counter()
        for t in threads:
            t.join()
        best = min(best, time.perf_counter() - t0)
    return nthreads * per_thread * len(chunk) / best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=15)
    ap.add_argument("--seconds", type=float, default=2.0, help="time budget of each per-call row")
    args = ap.parse_args()
    r, s = args.repeat, args.seconds

    import ssl
    print(f"CPU: {cpu_name()}  ({os.cpu_count()} logical cores)")
    print(f"Python {platform.python_version()}, hashlib's {ssl.OPENSSL_VERSION}")
    print()

    openssl = lambda d=b"": hashlib.new("sm3", d)  # noqa: E731
    data = os.urandom(16 * MIB)
    chunks = [data[i:i + MIB] for i in range(0, len(data), MIB)]
    assert stream(vorka.sm3.new, chunks) == stream(openssl, chunks)

    rows = []  # (name, unit, vorka time, hashlib time, target ratio or None)
    t, o = best_pair(lambda: stream(vorka.sm3.new, chunks), lambda: stream(openssl, chunks), r)
    rows.append(("update(), 16 MiB in 1 MiB chunks", "MiB/s", t / 16, o / 16, 1.0))

    for n in (64, 2048, 65536):
        buf = os.urandom(n)
        ours, theirs = vorka.sm3.new(), openssl()
        t, o = per_call_pair(ours.update, theirs.update, [(buf,)], s)
        rows.append((f"update() of {n} B", "ns", t, o, None))

    msgs = [(os.urandom(32),) for _ in range(64)]
    t, o = per_call_pair(lambda b: vorka.sm3.new(b).digest(), lambda b: openssl(b).digest(), msgs, s)
    rows.append(("new(b).digest(), 32 B", "ns", t, o, 1.0))
    t, o = per_call_pair(vorka.sm3.digest, lambda b: openssl(b).digest(), msgs, s)
    rows.append(("digest(b) one-shot, 32 B", "ns", t, o, None))

    key_msgs = [(os.urandom(32), os.urandom(32)) for _ in range(64)]
    for k, m in key_msgs[:4]:
        assert vorka.sm3.hmac_digest(k, m) == hmac.digest(k, m, "sm3") == hmac.digest(k, m, vorka.sm3.new)
    t, o = per_call_pair(vorka.sm3.hmac_digest, lambda k, m: hmac.digest(k, m, "sm3"), key_msgs, s)
    rows.append(("hmac_digest(k, m) vs hmac.digest(k, m, 'sm3'), 32 B", "ns", t, o, None))
    t, o = per_call_pair(lambda k, m: hmac.digest(k, m, vorka.sm3.new),
                         lambda k, m: hmac.digest(k, m, "sm3"), key_msgs, s)
    rows.append(("hmac.digest(k, m, vorka.sm3.new) vs 'sm3', 32 B", "ns", t, o, None))
    t, o = per_call_pair(lambda k, m: hmac.new(k, m, vorka.sm3.new).digest(),
                         lambda k, m: hmac.new(k, m, "sm3").digest(), key_msgs, s)
    rows.append(("hmac.new(k, m, vorka.sm3.new).digest() vs 'sm3', 32 B", "ns", t, o, None))

    big = os.urandom(MIB)
    t, o = best_pair(lambda: vorka.sm3.hmac_digest(b"k" * 32, big), lambda: hmac.digest(b"k" * 32, big, "sm3"), r)
    rows.append(("hmac_digest, 1 MiB message", "MiB/s", t, o, None))

    z = os.urandom(64)
    assert vorka.sm3.kdf(z, 4096) == hashlib_kdf(z, 4096)
    t, o = best_pair(lambda: vorka.sm3.kdf(z, MIB), lambda: hashlib_kdf(z, MIB), max(3, r // 3))
    rows.append(("kdf(z, 1 MiB) vs a hashlib Hash(z||ct) loop", "MiB/s", t, o, None))

    w = max(len(name) for name, *_ in rows)
    print(f"{'operation':<{w}}  {'vorka':>10}  {'hashlib':>10}  {'unit':<5}  {'ratio':>6}  target")
    for name, unit, t, o, target in rows:
        show = (lambda x: f"{1 / x:10.1f}") if unit == "MiB/s" else (lambda x: f"{x * 1e9:10.0f}")
        ratio = o / t
        mark = "" if target is None else (f">= {target:g}  " + ("ok" if ratio >= target else "BELOW"))
        print(f"{name:<{w}}  {show(t)}  {show(o)}  {unit:<5}  {ratio:6.2f}  {mark}")

    # Threads, each streaming into its own object: near N times one thread's throughput means the
    # hashing runs in parallel, without the GIL.
    chunk = os.urandom(MIB)
    print(f"\nThreads, each its own object, 8 updates of 1 MiB: throughput / one thread's")
    one = {name: thread_throughput(new, 1, chunk, 8) for name, new in (("vorka", vorka.sm3.new), ("hashlib", openssl))}
    for n in (2, 4):
        if n > (os.cpu_count() or 1):
            break
        line = []
        for name, new in (("vorka", vorka.sm3.new), ("hashlib", openssl)):
            line.append(f"{name} {thread_throughput(new, n, chunk, 8) / one[name]:.2f}x")
        print(f"  {n} threads: " + ", ".join(line))


if __name__ == "__main__":
    main()
