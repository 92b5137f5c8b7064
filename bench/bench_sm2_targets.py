"""SM2 against its speed targets, each a ratio measured side by side in one run:

  sign      cryptor.SM2.sign_with_sm3 (fresh random nonce) vs P-256 ECDSA-SHA256 sign   >= 1.5x
  verify    cryptor.SM2.verify_with_sm3                    vs P-256 ECDSA-SHA256 verify >= 1.5x
  key pair  cryptor.SM2() + get_public_key()               vs P-256 key generation + public key >= 1.5x
  threads   sign_with_sm3 throughput, 4 threads vs 1 thread (each thread its own object) >= 3x;
            also CryptSM2.sign with a given nonce (bench_threads.py's signing workload), and
            CryptSM2.encrypt / decrypt of 32 bytes                                     >= 3x

P-256 runs through `cryptography` (OpenSSL). Each ratio is taken `--runs` times, ours and theirs
timed one right after the other each time, and the median is printed with the spread; a ratio
above 1 means SM2 is faster. Thread figures depend on free cores: the load average is printed
beside them.

Run:  python bench/bench_sm2_targets.py [--seconds S] [--runs R] [--threads N]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import cpu_name, per_op, throughput  # noqa: E402

from cryptography.hazmat.primitives import hashes  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from vorka.core import cryptor  # noqa: E402
from vorka.core.gmssl import sm2  # noqa: E402

TARGETS = {"sign": 1.5, "verify": 1.5, "key pair": 1.5, "threads": 3.0}


def load_average():
    try:
        return "load average %.2f %.2f %.2f" % os.getloadavg()
    except OSError:
        return "load average unknown"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=0.5, help="time per single measurement (default 0.5)")
    ap.add_argument("--runs", type=int, default=5, help="ratios taken per row (default 5)")
    ap.add_argument("--threads", type=int, default=4, help="threads against one (default 4)")
    args = ap.parse_args()
    print(f"{cpu_name()}, {os.cpu_count()} logical CPUs, Python {sys.version.split()[0]}")

    ours = cryptor.SM2()
    ours.get_public_key()
    texts = [os.urandom(16).hex() for _ in range(32)]
    sigs = [ours.sign_with_sm3(t) for t in texts]
    assert all(ours.verify_with_sm3(s, t) is True for s, t in zip(sigs, texts))
    theirs = ec.generate_private_key(ec.SECP256R1())
    their_pub = theirs.public_key()
    algo = ec.ECDSA(hashes.SHA256())
    raw = [t.encode() for t in texts]
    their_sigs = [theirs.sign(m, algo) for m in raw]
    for s, m in zip(their_sigs, raw):
        their_pub.verify(s, m, algo)

    def sm2_keypair():
        cryptor.SM2().get_public_key()

    def p256_keypair():
        ec.generate_private_key(ec.SECP256R1()).public_key()

    pairs = [
        ("sign", ours.sign_with_sm3, [(t,) for t in texts],
         lambda m: theirs.sign(m, algo), [(m,) for m in raw]),
        ("verify", ours.verify_with_sm3, list(zip(sigs, texts)),
         lambda s, m: their_pub.verify(s, m, algo), list(zip(their_sigs, raw))),
        ("key pair", sm2_keypair, [()], p256_keypair, [()]),
    ]
    print(f"\n{'row':<10} {'SM2 us':>8} {'P-256 us':>9} {'ratio':>7} {'(min-max)':>13} {'target':>7}")
    for name, fn, fargs, ref, rargs in pairs:
        t_ours, t_theirs, ratios = [], [], []
        for _ in range(args.runs):
            a = per_op(fn, fargs, args.seconds)
            b = per_op(ref, rargs, args.seconds)
            t_ours.append(a)
            t_theirs.append(b)
            ratios.append(b / a)
        r = statistics.median(ratios)
        mark = "ok" if r >= TARGETS[name] else "below"
        print(f"{name:<10} {statistics.median(t_ours) * 1e6:8.2f} {statistics.median(t_theirs) * 1e6:9.2f} "
              f"{r:6.2f}x {f'({min(ratios):.2f}-{max(ratios):.2f})':>13} {f'>= {TARGETS[name]}':>7} {mark}")

    def make_text_signer():
        obj = cryptor.SM2(ours.get_private_key(), ours.get_public_key())
        return lambda: obj.sign_with_sm3("abc")

    def make_signer():
        obj = sm2.CryptSM2(ours.get_private_key(), ours.get_public_key())
        digest, nonce = bytes(range(32)), "%064x" % 0x1234567
        return lambda: obj.sign(digest, nonce)

    def make_encrypter():
        obj = sm2.CryptSM2(ours.get_private_key(), ours.get_public_key())
        return lambda: obj.encrypt(b"thirty-two bytes of a short note")

    def make_decrypter():
        obj = sm2.CryptSM2(ours.get_private_key(), ours.get_public_key())
        sealed = obj.encrypt(b"thirty-two bytes of a short note")
        return lambda: obj.decrypt(sealed)

    n = args.threads
    print(f"\nthreads ({load_average()} before)")
    for what, make in ((f"sign_with_sm3, {n} threads vs 1", make_text_signer),
                       (f"CryptSM2.sign, {n} threads vs 1", make_signer),
                       (f"encrypt 32 B, {n} threads vs 1", make_encrypter),
                       (f"decrypt 32 B, {n} threads vs 1", make_decrypter)):
        ratios = []
        for _ in range(args.runs):
            one = throughput(make, 1, args.seconds)
            many = throughput(make, n, args.seconds)
            ratios.append(many / one)
        r = statistics.median(ratios)
        mark = "ok" if r >= TARGETS["threads"] else "below"
        print(f"{what:<34} {r:6.2f}x ({min(ratios):.2f}-{max(ratios):.2f})  >= {TARGETS['threads']} {mark}"
              f"   ({load_average()} after)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
