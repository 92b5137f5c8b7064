"""A plain, slow model of CryptSM2 for the tests to compare the library against.

Everything works the way the library's Python-level contract describes it: points travel as hex
texts, scalar multiplication is the fixed-length left-to-right double-and-add walk over Jacobian
texts, and every step of doubling and addition is reduced modulo p into [0, p). Because the walk
and its formulas are reproduced step by step, the model also gives the exact Jacobian
representatives and the corner-case results (None for the point at infinity, multipliers that act
modulo 2**(4 * para_len)) that a faster algorithm must keep.

The model owes nothing to the library: SM3 comes from OpenSSL through the `cryptography` package,
DER signatures are written by hand and read with the same PyCryptodome decoder the library binds. Where the library's behaviour was chosen or mended on purpose, the
model does the same: a multiplier with no bit read by the walk gives None, a nonce without a point
makes `sign` return None, a missing point makes `verify` return False, `verify` refuses r or s
outside 1..n-1, and `decrypt` refuses a C1 that is not on the table's curve.
"""
import binascii
import math

from Cryptodome.Util.asn1 import DerSequence
from cryptography.hazmat.primitives import hashes

IDENTITY_BLOCK_PREFIX = "0080" + "31323334353637383132333435363738"

# The recommended 256-bit curve, written the way the library's default table writes it.
RECOMMENDED = {
    "n": "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123",
    "p": "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",
    "g": "32c4ae2c1f1981195f9904466a39c9948fe30bbff2660be1715a4589334c74c7"
         "bc3736a2f4f6779c59bdcee36b692153d0a9877cc62a474002df32e52139f0a0",
    "a": "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
    "b": "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
}

# The 256-bit test curve of the 2012 edition: a is not p - 3, so it takes the generic formulas.
TEST_CURVE_2012 = {
    "n": "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7",
    "p": "8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3",
    "g": "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D"
         "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2",
    "a": "787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498",
    "b": "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A",
}


def sm3(data):
    h = hashes.Hash(hashes.SM3())
    h.update(bytes(data))
    return h.finalize().hex()


def kdf(z, klen):
    """The key derivation as the library exposes it: z is hex text in bytes, klen in bytes."""
    n = int(klen)
    zb = bytes.fromhex(z.decode("utf-8"))
    out = "".join(sm3(zb + ct.to_bytes(4, "big")) for ct in range(1, math.ceil(n / 32) + 1))
    return out[:2 * n] if n > 0 else ""


# --- DER, just enough for SEQUENCE of INTEGERs and OCTET STRINGs ---

def der_len(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der_tlv(tag, body):
    return bytes([tag]) + der_len(len(body)) + body


def der_int(v):
    """Minimal two's complement: a non-negative value whose top bit is set gets a 00 in front."""
    body = v.to_bytes(v.bit_length() // 8 + 1, "big", signed=True) if v >= 0 else \
        v.to_bytes((v + 1).bit_length() // 8 + 1, "big", signed=True)
    return der_tlv(0x02, body)


def der_seq(*items):
    return der_tlv(0x30, b"".join(items))


def der_read(buf, pos=0):
    """Returns (tag, body, next position)."""
    tag, first = buf[pos], buf[pos + 1]
    pos += 2
    if first < 0x80:
        length = first
    else:
        k = first & 0x7F
        length = int.from_bytes(buf[pos:pos + k], "big")
        pos += k
    return tag, buf[pos:pos + length], pos + length


def der_items(seq):
    tag, body, end = der_read(seq)
    assert tag == 0x30 and end == len(seq), "not one DER SEQUENCE"
    items, pos = [], 0
    while pos < len(body):
        t, b, pos = der_read(body, pos)
        items.append((t, b))
    return items


def der_signature(r, s):
    return der_seq(der_int(r), der_int(s)).hex()


def der_read_signature(text):
    (t1, r), (t2, s) = der_items(bytes.fromhex(text))[:2]
    assert t1 == t2 == 0x02
    return int.from_bytes(r, "big", signed=True), int.from_bytes(s, "big", signed=True)


# --- curve helpers in plain affine arithmetic, independent of the walk ---

def table_ints(table):
    return {k: int(table[k], 16) for k in "npab"}, (int(table["g"][:len(table["n"])], 16),
                                                     int(table["g"][len(table["n"]):], 16))


def on_curve(table, x, y):
    p, a, b = (int(table[k], 16) for k in "pab")
    return x < p and y < p and (y * y - x * x * x - a * x - b) % p == 0


def affine_mul(table, k, point):
    """k * point by affine double-and-add; None stands for the point at infinity."""
    c, _ = table_ints(table)
    p, a = c["p"], c["a"]

    def add(P, Q):
        if P is None:
            return Q
        if Q is None:
            return P
        (x1, y1), (x2, y2) = P, Q
        if x1 == x2 and (y1 + y2) % p == 0:
            return None
        if P == Q:
            lam = (3 * x1 * x1 + a) * pow(2 * y1, -1, p) % p
        else:
            lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
        x3 = (lam * lam - x1 - x2) % p
        return x3, (lam * (x1 - x3) - y1) % p

    result = None
    for bit in bin(k)[2:] if k > 0 else "":
        result = add(result, result)
        if bit == "1":
            result = add(result, point)
    return result


class ModelSM2:
    def __init__(self, private_key, public_key, ecc_table=RECOMMENDED, mode=0, asn1=False):
        self.private_key = private_key
        if public_key and public_key.startswith("04") and len(public_key) == 130:
            public_key = public_key[2:]
        self.public_key = public_key
        self.para_len = len(ecc_table["n"])
        self.ecc_a3 = (int(ecc_table["a"], base=16) + 3) % int(ecc_table["p"], base=16)
        self.ecc_table = ecc_table
        assert mode in (0, 1), "mode must be one of (0, 1)"
        self.mode = mode
        self.asn1 = asn1

    # --- point arithmetic: texts in, texts out ---

    def _fmt(self, count):
        return ("%%0%dx" % self.para_len) * count

    def _kg(self, k, Point):
        Point = "%s%s" % (Point, "1")
        mask = int("8" + "0" * (self.para_len - 1), 16)
        Temp = Point
        flag = False
        for _ in range(self.para_len * 4):
            if flag:
                Temp = self._double_point(Temp)
            if k & mask != 0:
                if flag:
                    Temp = self._add_point(Temp, Point)
                else:
                    flag = True
                    Temp = Point
            k = k << 1
        if not flag:
            return None  # no bit read: the point at infinity
        return self._convert_jacb_to_nor(Temp)

    def _double_point(self, Point):
        pl = self.para_len
        length = len(Point)
        if length < 2 * pl:
            return None
        x1 = int(Point[0:pl], 16)
        y1 = int(Point[pl:2 * pl], 16)
        z1 = 1 if length == 2 * pl else int(Point[2 * pl:], 16)
        p = int(self.ecc_table["p"], base=16)
        T6 = (z1 * z1) % p
        T2 = (y1 * y1) % p
        T3 = (x1 + T6) % p
        T4 = (x1 - T6) % p
        T1 = (T3 * T4) % p
        T3 = (y1 * z1) % p
        T4 = (T2 * 8) % p
        T5 = (x1 * T4) % p
        T1 = (T1 * 3) % p
        T6 = (T6 * T6) % p
        T6 = (self.ecc_a3 * T6) % p
        T1 = (T1 + T6) % p
        z3 = (T3 + T3) % p
        T3 = (T1 * T1) % p
        T2 = (T2 * T4) % p
        x3 = (T3 - T5) % p
        h = (T5 + p) >> 1 if T5 % 2 == 1 else T5 >> 1
        T4 = (T5 + h - T3) % p
        T1 = (T1 * T4) % p
        y3 = (T1 - T2) % p
        return self._fmt(3) % (x3, y3, z3)

    def _add_point(self, P1, P2):
        pl = self.para_len
        if len(P1) < 2 * pl or len(P2) < 2 * pl:
            return None
        X1 = int(P1[0:pl], 16)
        Y1 = int(P1[pl:2 * pl], 16)
        Z1 = 1 if len(P1) == 2 * pl else int(P1[2 * pl:], 16)
        x2 = int(P2[0:pl], 16)
        y2 = int(P2[pl:2 * pl], 16)
        p = int(self.ecc_table["p"], base=16)
        T1 = (Z1 * Z1) % p
        T2 = (y2 * Z1) % p
        T3 = (x2 * T1) % p
        T1 = (T1 * T2) % p
        T2 = (T3 - X1) % p
        T3 = (T3 + X1) % p
        T4 = (T2 * T2) % p
        T1 = (T1 - Y1) % p
        Z3 = (Z1 * T2) % p
        T2 = (T2 * T4) % p
        T3 = (T3 * T4) % p
        T5 = (T1 * T1) % p
        T4 = (X1 * T4) % p
        X3 = (T5 - T3) % p
        T2 = (Y1 * T2) % p
        T3 = (T4 - X3) % p
        T1 = (T1 * T3) % p
        Y3 = (T1 - T2) % p
        return self._fmt(3) % (X3, Y3, Z3)

    def _convert_jacb_to_nor(self, Point):
        pl = self.para_len
        x = int(Point[0:pl], 16)
        y = int(Point[pl:2 * pl], 16)
        z = int(Point[2 * pl:], 16)
        p = int(self.ecc_table["p"], base=16)
        z_inv = pow(z, p - 2, p)
        z_inv2 = (z_inv * z_inv) % p
        z_inv3 = (z_inv2 * z_inv) % p
        x_new = (x * z_inv2) % p
        y_new = (y * z_inv3) % p
        z_new = (z * z_inv) % p
        if z_new == 1:
            return self._fmt(2) % (x_new, y_new)
        return None

    # --- signatures ---

    def sign(self, data, K):
        pl = self.para_len
        e = int(data.hex(), 16)
        d = int(self.private_key, 16)
        k = int(K, 16)
        n = int(self.ecc_table["n"], base=16)
        P1 = self._kg(k, self.ecc_table["g"])
        if P1 is None:
            return None
        x = int(P1[0:pl], 16)
        R = (e + x) % n
        if R == 0 or R + k == n:
            return None
        d_1 = pow(d + 1, n - 2, n)
        S = (d_1 * (k + R) - R) % n
        if S == 0:
            return None
        if self.asn1:
            return der_signature(R, S)
        return "%064x%064x" % (R, S)

    def verify(self, Sign, data):
        pl = self.para_len
        if self.asn1:
            seq = DerSequence().decode(binascii.unhexlify(Sign.encode("utf-8")))
            r, s = seq[0], seq[1]
        else:
            r = int(Sign[0:pl], 16)
            s = int(Sign[pl:2 * pl], 16)
        e = int(data.hex(), 16)
        n = int(self.ecc_table["n"], base=16)
        if not (0 < r < n and 0 < s < n):
            return False
        t = (r + s) % n
        if t == 0:
            return 0
        P1 = self._kg(s, self.ecc_table["g"])
        P2 = self._kg(t, self.public_key)
        if P1 is None or P2 is None:
            return False
        if P1 == P2:
            S = self._double_point(P1 + "1")
        else:
            S = self._add_point(P1 + "1", P2)
        S = self._convert_jacb_to_nor(S)
        if S is None:
            return False
        x = int(S[0:pl], 16)
        return r == (e + x) % n

    def _sm3_z(self, data):
        t = self.ecc_table
        z = binascii.a2b_hex(IDENTITY_BLOCK_PREFIX + t["a"] + t["b"] + t["g"] + self.public_key)
        za = sm3(z)
        return sm3(binascii.a2b_hex((za + data.hex()).encode("utf-8")))

    def sign_with_sm3(self, data, random_hex_str):
        return self.sign(bytes.fromhex(self._sm3_z(data)), random_hex_str)

    def verify_with_sm3(self, sign, data):
        return self.verify(sign, bytes.fromhex(self._sm3_z(data)))

    # --- encryption (the nonce is an argument here) ---

    def encrypt(self, data, K):
        pl = self.para_len
        msg = data.hex()
        k = int(K, 16)
        C1 = self._kg(k, self.ecc_table["g"])
        xy = self._kg(k, self.public_key)
        x2, y2 = xy[0:pl], xy[pl:2 * pl]
        ml = len(msg)
        t = kdf(xy.encode("utf-8"), ml / 2)
        if int(t, 16) == 0:
            return None
        C2 = ("%%0%dx" % ml) % (int(msg, 16) ^ int(t, 16))
        C3 = sm3(bytes.fromhex(x2 + msg + y2))
        return bytes.fromhex(C1 + C3 + C2 if self.mode else C1 + C2 + C3)

    def decrypt(self, data):
        pl = self.para_len
        h = data.hex()
        len_2, len_3 = 2 * pl, 2 * pl + 64
        C1 = h[0:len_2]
        if self.mode:
            C3, C2 = h[len_2:len_3], h[len_3:]
        else:
            C2, C3 = h[len_2:len(h) - 64], h[-64:]
        # A C1 too short to be a point fails in the walk, as before; a whole one must be on the curve.
        if len(C1) == len_2 and not on_curve(self.ecc_table, int(C1[:pl], 16), int(C1[pl:], 16)):
            return None
        xy = self._kg(int(self.private_key, 16), C1)
        x2, y2 = xy[0:pl], xy[pl:len_2]
        cl = len(C2)
        t = kdf(xy.encode("utf-8"), cl / 2)
        if int(t, 16) == 0:
            return None
        M = ("%%0%dx" % cl) % (int(C2, 16) ^ int(t, 16))
        if sm3(bytes.fromhex(x2 + M + y2)) != C3:
            return None
        return bytes.fromhex(M)

    # --- recovery ---

    def recover_public_keys(self, sign, data, v=None):
        pl = self.para_len
        r = int(sign[0:pl], 16)
        s = int(sign[pl:2 * pl], 16)
        if len(sign) > 2 * pl:
            v = int(sign[2 * pl:2 * pl + 2], 16)
        c, _ = table_ints(self.ecc_table)
        n, p = c["n"], c["p"]
        e = int(data.hex(), 16)
        x = (r - e) % n
        g = (x ** 3 + c["a"] * x + c["b"]) % p
        y = pow(g, (p - 3) // 4 + 1, p)
        if y * y % p != g:
            raise ValueError("y*y == g (mod p) 验证失败")
        results = set()
        for value in ((v,) if v else (27, 28)):
            w = value - 27
            if y & 1 != w:
                y = p - y
            m = n - pow((s + r) % n, n - 2, n)
            y = p - y
            Q = self._fmt(3) % (x, y, 1)
            P = self._kg(s, self.ecc_table["g"])
            P = self._convert_jacb_to_nor(self._add_point(Q, P))
            results.add(self._kg(m, P))
        return results
