"""The native SM2 core (src/crypto/sm2/), checked without the Python module layer.

tests/native is built with CMake in each arithmetic configuration (see CONFIGS); its calculator program then answers batches of operations that
are compared with plain Python integers: modular arithmetic with pow(), curve points with affine
double-and-add. The constant-time check runs the secret-taking operations under valgrind with
the secrets marked as undefined memory."""
import os
import platform
import random
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "tests", "native")

P = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF
A = P - 3
B = 0x28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93
N = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123
G = (0x32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7,
     0xBC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0)
TOP = 2**256 - 1

# default: the x86-64 assembly when the CPU has it; no-asm: the C++ code with the compiler's
# 128-bit product; portable: the C++ code with the portable product.
CONFIGS = {"default": [], "no-asm": ["-DCMAKE_CXX_FLAGS=-DVORKA_SM2_NO_ASM"],
           "portable": ["-DVORKA_PORTABLE_MUL128=ON"]}


# ---- reference arithmetic --------------------------------------------------------------------

def ec_add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2:
        if (y1 + y2) % P == 0:
            return None
        lam = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (lam * lam - x1 - x2) % P
    return x3, (lam * (x1 - x3) - y1) % P


def ec_mul(k, pt):
    result = None
    for bit in bin(k % N)[2:]:
        result = ec_add(result, result)
        if bit == "1":
            result = ec_add(result, pt)
    return result


def h32(x):
    return "%064x" % x


def hpt(pt):
    return h32(pt[0]) + h32(pt[1])


def expect_point(pt):
    return "0 " + "0" * 128 if pt is None else "1 " + hpt(pt)


# ---- building and running the native programs ------------------------------------------------

def _compiler_present():
    return shutil.which("cmake") and any(shutil.which(c) for c in ("c++", "g++", "clang++"))


@pytest.fixture(scope="module")
def native(tmp_path_factory):
    if not _compiler_present():
        pytest.skip("needs cmake and a C++ compiler")
    builds = {}
    for name, flags in CONFIGS.items():
        out = tmp_path_factory.mktemp("sm2core-" + name)
        gen = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", NATIVE, "-B", str(out), "-DCMAKE_BUILD_TYPE=Release", *gen, *flags],
                       check=True, capture_output=True)
        proc = subprocess.run(["cmake", "--build", str(out), "-j", "4"], capture_output=True, text=True)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        builds[name] = str(out)
    return builds


def run_calc(build, lines):
    proc = subprocess.run([os.path.join(build, "sm2_calc")], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, check=True)
    out = proc.stdout.splitlines()
    assert len(out) == len(lines)
    return out


def check_batch(native, cases):
    """cases: list of (input line, expected output line); every build must answer each exactly."""
    lines = [c[0] for c in cases]
    for name, build in native.items():
        got = run_calc(build, lines)
        bad = [(line, want, have) for (line, want), have in zip(cases, got) if want != have]
        assert not bad, f"{name}: {len(bad)} wrong, first: {bad[0]}"


# ---- test data -------------------------------------------------------------------------------

def edge_field_values():
    return [0, 1, 2, 3, P - 1, P - 2, P, P + 1, TOP, 2**255, 2**224, 2**64 - 1, 2**64, 2**192,
            P >> 1, (P >> 1) + 1, 0xFFFFFFFF, 2**128 - 1, 2**256 - 2**224]


def edge_scalars():
    """Extreme scalars: around 0 and n, the top of the 256-bit range, long runs of equal bits."""
    vals = [0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129]
    vals += [N - j for j in range(1, 41)] + [N, N + 1, N + 2, N + 3, N + 6]
    vals += [TOP, TOP - 1, 2**255, 2**255 - 1, 2**256 - 2**224, N - 2**128, N + 2**128]
    for bits in (5, 7, 35, 64, 128, 200, 251, 252, 253, 255):
        vals += [2**bits, 2**bits - 1, 2**bits + 1]
    vals += [int("10" * 128, 2), int("01" * 128, 2), int("1" * 64 + "0" * 128 + "1" * 64, 2),
             int("0" * 100 + "1" * 156, 2), int("1" * 100 + "0" * 156, 2)]
    vals += [(2 * d * 2**252) % N for d in range(1, 17)] + [(d * 2**252) % N for d in range(1, 17)]
    return vals


# ---- tests -----------------------------------------------------------------------------------

def test_configurations_use_their_product(native):
    got = {name: run_calc(build, ["impl"])[0] for name, build in native.items()}
    assert got["portable"] == "portable"
    assert got["no-asm"] in ("int128", "umul128")
    assert got["default"] != "portable"


def test_field_operations_match_python_integers(native):
    rng = random.Random(2024)
    vals = edge_field_values() + [rng.getrandbits(256) for _ in range(300)]
    vals += [rng.randrange(P) for _ in range(100)]
    cases = []
    for i, a in enumerate(vals):
        b = vals[(i * 7 + 3) % len(vals)]
        ar, br = a % P, b % P
        cases += [
            (f"fe_io {h32(a)}", h32(ar)),
            (f"fe_add {h32(a)} {h32(b)}", h32((ar + br) % P)),
            (f"fe_sub {h32(a)} {h32(b)}", h32((ar - br) % P)),
            (f"fe_sub2 {h32(a)} {h32(b)}", h32((ar - 2 * br) % P)),
            (f"fe_mul {h32(a)} {h32(b)}", h32(ar * br % P)),
            (f"fe_sqr {h32(a)}", h32(ar * ar % P)),
            (f"fe_half {h32(a)}", h32(ar * pow(2, -1, P) % P)),
            (f"fe_inv {h32(a)}", h32(pow(ar, P - 2, P))),
            (f"fe_is_zero {h32(a)}", "1" if ar == 0 else "0"),
            (f"fe_equal {h32(a)} {h32(b)}", "1" if ar == br else "0"),
            (f"fe_equal {h32(a)} {h32(ar + P if ar + P <= TOP else ar)}", "1"),
        ]
    for v in (0, 1, 2, 3, 2**32, 2**63, 2**64 - 1):
        cases.append((f"fe_u64 {v:x}", h32(v % P)))
    check_batch(native, cases)


def test_small_multiples_match_python_integers(native):
    """The one-pass K*a (K = 3, 4, 8): its fold of the top limb carries out, or leaves a
    value in [p, 2^256), only for stored limbs near p and near multiples of p / K or 2^256 / K. The limbs hold
    a*2^256 mod p, so the inputs are those edge values times 2^-256. The same limbs feed 3a/2, whose
    halving of 3a (+ p when odd) needs its final subtraction near the multiples of p / 3."""
    rng = random.Random(11)
    vals = [0, 1, 2, P - 1, P - 2, P - 3, (P >> 1), (P >> 1) + 1, 2**255, 2**256 - 2**224, 2**224 - 1]
    for k in (3, 4, 8):
        for j in range(1, k + 1):
            q = j * P // k
            vals += [q - 1, q, q + 1, q + 2]
            q = j * 2**256 // k  # k*a just below j*2^256: the fold carries out
            vals += [q - d for d in (0, 1, 2, 2**32, 2**200) if q - d < P]
    vals += [P - rng.getrandbits(40) for _ in range(30)] + [rng.randrange(P) for _ in range(100)]
    rinv = pow(2**256, -1, P)
    cases = []
    for v in vals:
        a = v * rinv % P
        cases += [(f"fe_mul{k} {h32(a)}", h32(k * a % P)) for k in (3, 4, 8)]
        cases.append((f"fe_3half {h32(a)}", h32(3 * a * pow(2, -1, P) % P)))
    check_batch(native, cases)


def test_scalar_operations_match_python_integers(native):
    rng = random.Random(7)
    vals = edge_scalars() + [rng.getrandbits(256) for _ in range(300)]
    cases = []
    for i, a in enumerate(vals):
        b = vals[(i * 11 + 5) % len(vals)]
        ar, br = a % N, b % N
        cases += [
            (f"sc_reduce {h32(a)}", h32(ar)),
            (f"sc_add {h32(a)} {h32(b)}", h32((ar + br) % N)),
            (f"sc_sub {h32(a)} {h32(b)}", h32((ar - br) % N)),
            (f"sc_mul {h32(a)} {h32(b)}", h32(ar * br % N)),
            (f"sc_inv {h32(a)}", h32(pow(ar, N - 2, N))),
        ]
    check_batch(native, cases)


def test_known_answer_and_base_point():
    # The sample key pair of the standard, checked against the reference first.
    d = 0x3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8
    assert ec_mul(d, G) == (0x09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020,
                            0xCCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13)
    assert ec_mul(N, G) is None and ec_mul(N - 1, G) == (G[0], P - G[1])


def test_known_answer_native(native):
    d = 0x3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8
    want = expect_point((0x09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020,
                         0xCCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13))
    check_batch(native, [(f"mul_base {h32(d)}", want), (f"mul_base_public {h32(d)}", want),
                         (f"mul_point {h32(d)} {hpt(G)}", want),
                         (f"mul_point_public {h32(d)} {hpt(G)}", want),
                         (f"mul_double_public {h32(d)} {h32(0)} {hpt(G)}", want),
                         (f"mul_double_public {h32(0)} {h32(d)} {hpt(G)}", want)])


def test_scalar_multiplications_match_double_and_add(native):
    rng = random.Random(99)
    scalars = edge_scalars() + [rng.getrandbits(256) for _ in range(40)]
    points = [G, (G[0], P - G[1]), ec_mul(rng.randrange(1, N), G), ec_mul(rng.randrange(1, N), G)]
    cases = []
    for k in scalars:
        kg = ec_mul(k, G)
        cases += [(f"mul_base {h32(k)}", expect_point(kg)),
                  (f"mul_base_public {h32(k)}", expect_point(kg))]
    for j, pt in enumerate(points):
        for k in scalars[j::2] if j else scalars:
            kp = ec_mul(k, pt)
            cases += [(f"mul_point {h32(k)} {hpt(pt)}", expect_point(kp)),
                      (f"mul_point_public {h32(k)} {hpt(pt)}", expect_point(kp))]
    check_batch(native, cases)


def test_double_multiplication_special_cases(native):
    rng = random.Random(5)
    c = rng.randrange(2, N)
    pc = ec_mul(c, G)
    cases = []

    def add(u, v, pt):
        cases.append((f"mul_double_public {h32(u)} {h32(v)} {hpt(pt)}",
                      expect_point(ec_add(ec_mul(u, G), ec_mul(v, pt)))))

    for _ in range(30):
        add(rng.getrandbits(256), rng.getrandbits(256), pc)
    for u, v in [(0, 0), (N, N), (1, 0), (0, 1), (1, 1), (5, 5), (1, N - 1), (7, N - 7), (TOP, TOP),
                 (N - 1, N - 1), (2, N - 1)]:
        add(u, v, G)
    v = rng.randrange(1, N)
    add(v * c % N, v, pc)          # u*G = v*P: the final addition is a doubling
    add(-v * c % N, v, pc)         # u*G = -v*P: the point at infinity
    u = rng.randrange(1, 2**200)
    add(u + N, -u * pow(c, -1, N) % N, pc)  # infinity again, with u >= n
    add(0, N, pc)
    add(N - 1, 1, G)               # infinity
    check_batch(native, cases)


def test_verify_public(native):
    """x(u*G + v*P) compared modulo n without making the sum affine: both candidates below p, the
    point at infinity, and x_mod_n given unreduced."""
    rng = random.Random(17)
    cases = []

    def check(u, v, pt, x):
        r = ec_add(ec_mul(u, G), ec_mul(v, pt))
        want = r is not None and r[0] % N == x % N
        cases.append((f"verify_public {h32(u)} {h32(v)} {hpt(pt)} {h32(x)}", "1" if want else "0"))

    pc = ec_mul(rng.randrange(1, N), G)
    for _ in range(20):
        u, v = rng.getrandbits(256), rng.getrandbits(256)
        x = ec_add(ec_mul(u, G), ec_mul(v, pc))[0]
        for cand in (x, x % N, x % N + N, x + 1, x - 1, (x + 2**128) % N, rng.getrandbits(256)):
            if cand <= TOP:
                check(u, v, pc, cand)
    # A point whose x lies in [n, p): the match is x - n, the second candidate.
    x = N
    while pow((x ** 3 + A * x + B) % P, (P - 1) // 2, P) != 1:
        x += 1
    assert x < P
    q = (x, pow((x ** 3 + A * x + B) % P, (P + 1) // 4, P))
    assert (q[1] ** 2 - (x ** 3 + A * x + B)) % P == 0
    q_minus_2g = ec_add(q, ec_mul(N - 2, G))
    for cand in (x - N, x, x - N + 1, x - 1):
        check(0, 1, q, cand)
        check(2, 1, q_minus_2g, cand)
    # The sum at infinity matches nothing; x_mod_n = 0 included.
    v = rng.randrange(1, N)
    c = rng.randrange(1, N)
    for cand in (0, 1, N, rng.getrandbits(256)):
        check(-v * c % N, v, ec_mul(c, G), cand)
        check(0, 0, G, cand)
    check(1, 0, G, G[0])
    check(N - 1, 1, G, 0)
    check(1, 1, G, ec_mul(2, G)[0])  # the sum is a doubling
    check(v * c % N, v, ec_mul(c, G), ec_mul(2 * v * c, G)[0])
    assert sum(want == "1" for _, want in cases) >= 30
    check_batch(native, cases)


def test_on_curve(native):
    rng = random.Random(3)
    good = [G, ec_mul(rng.randrange(1, N), G), ec_mul(N - 1, G)]
    cases = [(f"on_curve {hpt(pt)}", "1") for pt in good]
    bad = [(G[0], G[1] ^ 1), (G[0] + 1, G[1]), (0, 0), (G[0] + P, G[1]), (G[0], G[1] + P), (P, 0),
           (TOP, TOP), (0, 1)]
    # x with y^2 = x^3 + ax + b where x or y is shifted by p: same residues, out of range.
    bad += [(pt[0], pt[1] + P) for pt in good if pt[1] + P <= TOP]
    bad += [(pt[0] + P, pt[1]) for pt in good if pt[0] + P <= TOP]
    for x, y in bad:
        on = x < P and y < P and (y * y - (x ** 3 + A * x + B)) % P == 0
        cases.append((f"on_curve {h32(x)}{h32(y)}", "1" if on else "0"))
    # (0, sqrt(b)) when b is a square is on the curve.
    if pow(B, (P - 1) // 2, P) == 1:
        y = pow(B, (P + 1) // 4, P)
        cases.append((f"on_curve {h32(0)}{h32(y)}", "1"))
    check_batch(native, cases)


SCANS = ("portable", "sse2", "avx2", "avx512")  # the fixed-base table scans, narrowest first


def has_cpu_flags(*flags):
    """Whether /proc/cpuinfo (Linux) lists every one of these CPU flags."""
    try:
        with open("/proc/cpuinfo") as f:
            line = next((line for line in f if line.startswith("flags")), "")
    except OSError:
        return False
    return set(flags) <= set(line.split(":", 1)[-1].split())


def run_ct_check(build, scan, valgrind):
    cmd = [os.path.join(build, "sm2_ct_check"), scan]
    if valgrind:
        cmd = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "-q", *cmd]
    return subprocess.run(cmd, capture_output=True, text=True)


def test_every_scan_matches_the_direct_table_read(native):
    """Without valgrind, on every scan width this CPU has: k*G through the scan equals the
    public form, which reads the table entry directly, and secret runs equal defined ones."""
    for name, build in native.items():
        ran = []
        for scan in SCANS:
            proc = run_ct_check(build, scan, valgrind=False)
            if proc.returncode == 2:
                assert proc.stdout.startswith(f"unavailable: {scan}"), proc.stdout
                continue
            assert proc.returncode == 0, f"{name} {scan}:\n{proc.stdout}"
            assert f"scan: {scan})" in proc.stdout
            ran.append(scan)
        assert "portable" in ran
        default = subprocess.run([os.path.join(build, "sm2_ct_check")], capture_output=True, text=True)
        assert default.returncode == 0 and default.stdout.split("scan: ")[1].rstrip(")\n") == ran[-1]
        # Where the CPU has AVX-512 IFMA, these runs checked k*G summed in vector lanes.
        if has_cpu_flags("avx512f", "avx512ifma"):
            assert "base: avx512-ifma," in default.stdout


def test_secret_operations_are_constant_time(native):
    """Runs the constant-time check under valgrind, on each scan width valgrind can execute:
    secrets are undefined memory, so any branch or memory address that depends on them is
    reported as an error. (valgrind runs no AVX-512 code: that width is checked for results only,
    by the test above.)"""
    if not shutil.which("valgrind"):
        pytest.skip("needs valgrind")
    for name, build in native.items():
        ran = []
        for scan in SCANS:
            proc = run_ct_check(build, scan, valgrind=True)
            if proc.returncode == 2 and proc.stdout.startswith(f"unavailable: {scan}"):
                continue
            assert proc.returncode == 0, f"{name} {scan}:\n{proc.stdout}\n{proc.stderr[-4000:]}"
            assert "checked" in proc.stdout
            ran.append(scan)
        assert "portable" in ran
        if platform.machine().lower() in ("x86_64", "amd64"):
            assert "sse2" in ran


def test_random_scalars_are_drawn_in_range(native):
    """Nonces are drawn into 1..n-1 and private keys into 1..n-2 by drawing again, never by
    reducing: random_scalar_check replaces the OS source with scripted draws (0, n - 1, n, n + 1,
    2^256 - 1) and checks which are refused, what is returned, and that a failing source fails."""
    for name, build in native.items():
        proc = subprocess.run([os.path.join(build, "random_scalar_check")], capture_output=True, text=True)
        assert proc.returncode == 0 and proc.stdout.strip().endswith("checked"), f"{name}:\n{proc.stdout}"
