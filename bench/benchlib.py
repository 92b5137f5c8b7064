"""Measuring helpers shared by the benchmarks: the CPU's name, alternating best-of timings, a
per-call timer, `openssl speed sm2`, and OpenSSL's SM3 and SM4 through `cryptography` as the
references."""
import platform
import re
import subprocess
import threading
import time

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def openssl_sm3(data):
    h = hashes.Hash(hashes.SM3())
    h.update(data)
    return h.finalize()


def openssl_sm4(mode, key, iv, data, encrypt, pkcs7):
    cipher = Cipher(algorithms.SM4(key), modes.ECB() if mode == "ecb" else modes.CBC(iv))
    if encrypt:
        if pkcs7:
            p = padding.PKCS7(128).padder()
            data = p.update(data) + p.finalize()
        ctx = cipher.encryptor()
        return ctx.update(data) + ctx.finalize()
    ctx = cipher.decryptor()
    out = ctx.update(data) + ctx.finalize()
    if pkcs7:
        u = padding.PKCS7(128).unpadder()
        out = u.update(out) + u.finalize()
    return out


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def best_pair(ours, theirs, repeat, prepare=None):
    """Best time of each, alternating the two so both see the same machine conditions. With
    `prepare`, each round passes its fresh result to both; without it they take no argument."""
    t_ours = t_theirs = float("inf")
    for _ in range(repeat):
        args = (prepare(),) if prepare else ()
        t0 = time.perf_counter()
        ours(*args)
        t1 = time.perf_counter()
        theirs(*args)
        t2 = time.perf_counter()
        t_ours, t_theirs = min(t_ours, t1 - t0), min(t_theirs, t2 - t1)
    return t_ours, t_theirs


def per_op(fn, args, seconds):
    """Best time of one call over batches of the prepared argument tuples, cycling through them;
    a batch takes about a tenth of the time budget."""
    t0 = time.perf_counter()
    fn(*args[0])
    once = max(time.perf_counter() - t0, 1e-7)
    batch = max(1, min(len(args), int(0.1 * seconds / once)))
    best = float("inf")
    deadline = time.perf_counter() + seconds
    i = 0
    while True:
        chunk = [args[(i + j) % len(args)] for j in range(batch)]
        i += batch
        t0 = time.perf_counter()
        for a in chunk:
            fn(*a)
        best = min(best, (time.perf_counter() - t0) / batch)
        if time.perf_counter() >= deadline:
            return best


def openssl_speed(seconds):
    """(sign/s, verify/s) of `openssl speed sm2`, or None when openssl is unavailable."""
    try:
        out = subprocess.run(["openssl", "speed", "-seconds", str(seconds), "sm2"],
                             capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    m = re.search(r"SM2 \(CurveSM2\)\s+\S+s\s+\S+s\s+([\d.]+)\s+([\d.]+)", out)
    return (float(m.group(1)), float(m.group(2))) if m else None


def better_openssl_speed(before, after):
    """The better of two `openssl speed sm2` readings taken around our timings (either may be
    None), printed; None when neither ran."""
    ossl = tuple(max(a, b) for a, b in zip(before, after)) if before and after else before or after
    if ossl:
        print(f"openssl speed sm2: {ossl[0]:.0f} sign/s, {ossl[1]:.0f} verify/s (better of two runs)")
    else:
        print("openssl speed sm2: not available, no ratios")
    return ossl


def throughput(factory, nthreads, seconds):
    """Operations per second of nthreads threads, each running its own op for `seconds`."""
    ops = [factory() for _ in range(nthreads)]
    for op in ops:
        op()
    counts = [0] * nthreads
    barrier = threading.Barrier(nthreads + 1)
    stop = threading.Event()

    def run(i):
        op = ops[i]
        barrier.wait()
        n = 0
        while not stop.is_set():
            op()
            n += 1
        counts[i] = n

    threads = [threading.Thread(target=run, args=(i,)) for i in range(nthreads)]
    for t in threads:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    return sum(counts) / (time.perf_counter() - start)
