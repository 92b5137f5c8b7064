"""The taint check's driver, run by scripts/taint-check.sh under valgrind's memcheck against a
library built with VORKA_CT_TAINT (secrets from the OS random source are born undefined).

Each operation gets its secret inputs (private key and nonce texts, SM4 keys, IVs and plaintexts)
marked undefined, so memcheck reports every branch and memory address that depends on them;
its results are then marked defined (they are public outputs or, from decryption, handed to the
caller) and checked against the same call on untainted inputs, a known answer or a round trip, so
the run also proves the operations still work.

    python tests/taint/driver.py LIBMARK.so                 # every operation
    python tests/taint/driver.py LIBMARK.so --only sign     # those whose name contains "sign"
    python tests/taint/driver.py LIBMARK.so --op NAME       # the one called NAME
    python tests/taint/driver.py LIBMARK.so --list
    python tests/taint/driver.py LIBMARK.so --control       # the negative control (must be caught)

Before each operation a line `taint-op: NAME` goes into valgrind's log (between its error
reports, in order), after it `taint-op-end: NAME errors=N`; stdout gets one line per operation
with memcheck's count of errors found during it. Memcheck reports each error site once (later
hits of the same stack only count), so the log shows a site under the first operation that
reached it: run one operation alone (`--only`) to see all of its sites. Outside valgrind the
marks do nothing and the driver only checks the results.

Rules the driver keeps so that every report comes from the library, not from itself: a secret
text or bytes object is a fresh copy made for one call and never read by Python code after it is
marked (no hashing, comparing or printing), and a result is released (header first, then its
bytes) before anything looks at it.
"""
import ctypes
import sys

# ---- marking ------------------------------------------------------------------------------------

# A compact ASCII str keeps its characters right after its header, a bytes object its bytes:
# the header sizes are the sizes of the empty objects less the terminating NUL.
STR_DATA = sys.getsizeof("") - 1
BYTES_DATA = sys.getsizeof(b"") - 1
VAR_HEAD = 24  # ob_refcnt, ob_type, then ob_size (an int's lv_tag from 3.12): 64-bit builds


class Marks:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        for name in ("secret", "public"):
            getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_size_t]
            getattr(lib, name).restype = None
        lib.note.argtypes = [ctypes.c_char_p]
        lib.note.restype = None
        lib.errors.argtypes = []
        lib.errors.restype = ctypes.c_uint
        lib.quiet.argtypes = [ctypes.c_int]
        lib.quiet.restype = None
        self.lib = lib
        self._check_layout()

    @staticmethod
    def _check_layout():
        s = bytes(range(0x30, 0x30 + 40)).decode("ascii")
        b = bytes(range(1, 41))
        if ctypes.string_at(id(s) + STR_DATA, len(s) + 1) != s.encode() + b"\0":
            raise SystemExit("taint driver: a compact ASCII str does not keep its text at id + %d" % STR_DATA)
        if ctypes.string_at(id(b) + BYTES_DATA, len(b) + 1) != b + b"\0":
            raise SystemExit("taint driver: bytes do not keep their data at id + %d" % BYTES_DATA)

    def secret(self, obj):
        """Marks the characters of an ASCII str or the bytes of a bytes object undefined; returns it."""
        if type(obj) is str:
            assert obj.isascii() and len(obj) > 1
            self.lib.secret(id(obj) + STR_DATA, len(obj))
        elif type(obj) is bytes:
            assert len(obj) > 1
            self.lib.secret(id(obj) + BYTES_DATA, len(obj))
        else:
            raise TypeError(type(obj))
        return obj

    def public(self, obj):
        """Marks a result defined: its header first (so its length can be read), then all of it."""
        if obj is None or type(obj) is bool:
            return obj
        if type(obj) in (str, bytes, int):
            self.lib.public(id(obj), VAR_HEAD)
            self.lib.public(id(obj), sys.getsizeof(obj))
        elif type(obj) in (list, tuple):
            for item in obj:
                self.public(item)
        else:
            raise TypeError(type(obj))
        return obj

    def released_copy(self, text):
        """A defined copy of a secret ASCII text, read without branching on it (a memory copy)."""
        raw = ctypes.string_at(id(text) + STR_DATA, len(text))
        self.public(raw)
        return raw.decode("ascii")

    def quiet(self, on):
        self.lib.quiet(1 if on else 0)

    def note(self, line):
        self.lib.note(line.encode())

    def errors(self):
        return self.lib.errors()


def fresh_str(text):
    """A new str object with the same characters, not interned and with no hash computed."""
    copy = text.encode("ascii").decode("ascii")
    assert copy is not text
    return copy


def fresh_bytes(data):
    copy = bytes(bytearray(data))
    assert copy is not data
    return copy


# ---- the operations -------------------------------------------------------------------------------

# The recommended-curve sample (identity 1234567812345678, M = "message digest"):
# private key, public key, the digest e, the nonce and the signature they give.
REC_D = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8"
REC_PA = ("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
          "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13").lower()
REC_E = "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640"
REC_K = "59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21"
REC_SIG = ("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
           "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA").lower()
MESSAGE = b"message digest"
TEXT = "taint check: signed text, \u4e2d\u6587 too"
SM4_KEY = bytes.fromhex("0123456789abcdeffedcba9876543210")
SM4_IV = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
SM4_PLAIN = b"taint check: 37 bytes of plaintext.."

OPS = []  # (name, function); each function returns None or a failure message


def op(name):
    def register(fn):
        OPS.append((name, fn))
        return fn
    return register


def sm2_ops(m):
    from vorka.core import cryptor
    from vorka.core.gmssl import sm2, sm4

    CryptSM2 = sm2.CryptSM2

    def plain(asn1=False, mode=0):
        return CryptSM2(REC_D, REC_PA, mode=mode, asn1=asn1)

    def keyed(asn1=False, mode=0):
        return CryptSM2(m.secret(fresh_str(REC_D)), REC_PA, mode=mode, asn1=asn1)

    digest = bytes.fromhex(REC_E)
    for asn1 in (False, True):
        want_sign = plain(asn1).sign(digest, REC_K)
        want_sm3 = plain(asn1).sign_with_sm3(MESSAGE, REC_K)
        if not asn1 and want_sign != REC_SIG:
            raise SystemExit("taint driver: the untainted signature is not the standard's sample")

        @op("CryptSM2.sign(data, K) asn1=%s" % asn1)
        def _(asn1=asn1, want=want_sign):
            c = keyed(asn1)
            got = m.public(c.sign(digest, m.secret(fresh_str(REC_K))))
            return None if got == want else "signature %r, want %r" % (got, want)

        # The other forms of data, key and nonce that int(x, 16) and hex() accept are read
        # natively too (the step-by-step path would compute on Python ints).
        forms = (("memoryview data", lambda d: memoryview(d), lambda t: t),
                 ("bytes-subclass data", lambda d: type("B", (bytes,), {})(d), lambda t: t),
                 ("0x-prefixed key and nonce", lambda d: d, lambda t: "0x" + t))

        for form, wrap_data, wrap_text in forms:
            @op("CryptSM2.sign(data, K) %s asn1=%s" % (form, asn1))
            def _(asn1=asn1, want=want_sign, wrap_data=wrap_data, wrap_text=wrap_text):
                c = CryptSM2(m.secret(fresh_str(wrap_text(REC_D))), REC_PA, asn1=asn1)
                got = m.public(c.sign(wrap_data(digest), m.secret(fresh_str(wrap_text(REC_K)))))
                return None if got == want else "signature %r, want %r" % (got, want)

        @op("CryptSM2.sign_with_sm3(data, K) asn1=%s" % asn1)
        def _(asn1=asn1, want=want_sm3):
            c = keyed(asn1)
            got = m.public(c.sign_with_sm3(MESSAGE, m.secret(fresh_str(REC_K))))
            return None if got == want else "signature %r, want %r" % (got, want)

        @op("CryptSM2.sign_with_sm3(data) asn1=%s" % asn1)
        def _(asn1=asn1):
            c = keyed(asn1)
            got = m.public(c.sign_with_sm3(MESSAGE))
            return None if plain(asn1).verify_with_sm3(got, MESSAGE) is True else "%r does not verify" % got

    # Encryption with the plaintext secret; decryption of that ciphertext with the key secret.
    plaintext = b"taint check: a 40-byte SM2 plaintext..."
    ciphertexts = {}
    for mode in (0, 1):
        @op("CryptSM2.encrypt(data) mode=%d" % mode)
        def _(mode=mode):
            got = m.public(CryptSM2(None, REC_PA, mode=mode).encrypt(m.secret(fresh_bytes(plaintext))))
            if type(got) is not bytes or len(got) != 96 + len(plaintext):
                return "ciphertext %r" % got
            ciphertexts[mode] = got
            back = plain(mode=mode).decrypt(got)
            return None if back == plaintext else "decrypts to %r" % back

        @op("CryptSM2.decrypt(ciphertext) mode=%d" % mode)
        def _(mode=mode):
            ct = ciphertexts.get(mode)
            if ct is None:  # run alone: encrypted here, the encryption's reports left out
                m.quiet(True)
                ct = plain(mode=mode).encrypt(plaintext)
                m.quiet(False)
            m.public(ct)  # public by design (the nonce behind it is secret from birth)
            got = m.public(keyed(mode=mode).decrypt(ct))
            return None if got == plaintext else "plaintext %r" % got

    # The text class: keys born from the OS random source, and a key given as secret text.
    SM2 = cryptor.SM2
    fresh = {}

    @op("cryptor.SM2().get_private_key() fresh")
    def _():
        key = m.public(SM2().get_private_key())
        return None if len(key) == 64 and int(key, 16) > 0 else "private key %r" % key

    @op("cryptor.SM2().get_public_key() fresh")
    def _():
        c = SM2()
        got = m.public(c.get_public_key())
        fresh["signer"] = c  # its private key stays secret: signature() below uses it
        fresh["public"] = got
        key = m.released_copy(c.get_private_key())  # for the check only
        want = SM2(private_key=key).get_public_key()
        return None if got == want else "public key %r, want %r" % (got, want)

    for asn1 in (False, True):
        @op("cryptor.SM2().signature(text) fresh key asn1=%s" % asn1)
        def _(asn1=asn1):
            c = fresh.get("signer")
            if c is None:  # run alone: the key pair is made here, its reports left out
                m.quiet(True)
                c = SM2()
                fresh["public"] = m.public(c.get_public_key())
                m.quiet(False)
            c.asn1 = asn1
            got = m.public(c.signature(TEXT))
            ok = SM2(public_key=fresh["public"], asn1=asn1).validate(got, TEXT)
            return None if ok is True else "%r does not validate" % got

    @op("cryptor.SM2(key).get_private_key()")
    def _():
        got = m.public(SM2(private_key=m.secret(fresh_str(REC_D))).get_private_key())
        return None if got == REC_D else "private key %r" % got

    @op("cryptor.SM2(key).get_public_key()")
    def _():
        got = m.public(SM2(private_key=m.secret(fresh_str(REC_D))).get_public_key())
        return None if got == REC_PA else "public key %r, want %r" % (got, REC_PA)

    for asn1 in (False, True):
        @op("cryptor.SM2(key, pub).signature(text) asn1=%s" % asn1)
        def _(asn1=asn1):
            got = m.public(SM2(m.secret(fresh_str(REC_D)), REC_PA, asn1=asn1).signature(TEXT))
            ok = SM2(public_key=REC_PA, asn1=asn1).validate(got, TEXT)
            return None if ok is True else "%r does not validate" % got

    # SM4: the key schedule with the key secret, then ECB and CBC both ways with key, IV and
    # plaintext secret (the ciphertext being deciphered is public). The ECB and CBC operations
    # get their key through set_key with the key secret; set_key's own reports are left out of
    # them (they are the set_key operations').
    CryptSM4 = sm4.CryptSM4

    def keyed_sm4(padding, direction):
        c = CryptSM4(padding_mode=padding)
        m.quiet(True)
        c.set_key(m.secret(fresh_bytes(SM4_KEY)), direction)
        m.quiet(False)
        return c

    for direction in (sm4.SM4_ENCRYPT, sm4.SM4_DECRYPT):
        ref = CryptSM4()
        ref.set_key(SM4_KEY, direction)
        want_sk = list(ref.sk)

        @op("CryptSM4.set_key(key, %d)" % direction)
        def _(direction=direction, want=want_sk):
            c = CryptSM4()
            c.set_key(m.secret(fresh_bytes(SM4_KEY)), direction)
            got = m.public(list(c.sk))  # the round keys are a plain attribute, as the API has them
            return None if got == want else "round keys %r, want %r" % (got, want)

    paddings = [("PKCS7", sm4.PKCS7, SM4_PLAIN), ("ISO9797M2", sm4.ISO9797M2, SM4_PLAIN),
                ("NoPadding", sm4.NoPadding, SM4_PLAIN[:32])]
    for name, padding, data in paddings:
        for how in ("ecb", "cbc"):
            def run(c, text, iv, how=how):
                return c.crypt_ecb(text) if how == "ecb" else c.crypt_cbc(iv, text)

            enc = CryptSM4(padding_mode=padding)
            enc.set_key(SM4_KEY, sm4.SM4_ENCRYPT)
            want_ct = run(enc, data, SM4_IV)

            @op("CryptSM4.crypt_%s encrypt %s" % (how, name))
            def _(padding=padding, data=data, want=want_ct, run=run):
                c = keyed_sm4(padding, sm4.SM4_ENCRYPT)
                got = m.public(run(c, m.secret(fresh_bytes(data)), m.secret(fresh_bytes(SM4_IV))))
                return None if got == want else "ciphertext %r, want %r" % (got, want)

            @op("CryptSM4.crypt_%s decrypt %s" % (how, name))
            def _(padding=padding, data=data, ct=want_ct, run=run):
                c = keyed_sm4(padding, sm4.SM4_DECRYPT)
                got = m.public(run(c, ct, m.secret(fresh_bytes(SM4_IV))))
                return None if got == data else "plaintext %r, want %r" % (got, data)


def bytes_sm3_ops(m):
    """vorka.sm3 with secret inputs: HMAC keys (a short one, and one longer than a block, which is
    hashed first), the shared secret z of the key derivation, and data streamed through a hash
    object (the HMAC of the standard library runs its key pads through these)."""
    import hashlib
    import hmac
    import vorka.sm3 as bytes_sm3

    msg = b"taint check: a public message of 53 bytes, or so...."
    for key in (SM4_KEY, bytes(range(100))):
        want = hmac.digest(key, msg, "sm3")

        @op("vorka.sm3.hmac_digest(key, msg) key %d B" % len(key))
        def _(key=key, want=want):
            got = m.public(bytes_sm3.hmac_digest(m.secret(fresh_bytes(key)), msg))
            return None if got == want else "mac %r, want %r" % (got, want)

    z = bytes.fromhex(REC_D + REC_K)
    want_kdf = b"".join(hashlib.new("sm3", z + ct.to_bytes(4, "big")).digest() for ct in range(1, 5))[:100]

    @op("vorka.sm3.kdf(z, 100)")
    def _():
        got = m.public(bytes_sm3.kdf(m.secret(fresh_bytes(z)), 100))
        return None if got == want_kdf else "key %r, want %r" % (got, want_kdf)

    head, tail = SM4_PLAIN, bytes(range(2, 130))
    want_hash = hashlib.new("sm3", head + tail).hexdigest()

    @op("vorka.sm3.new(secret).update(secret).copy().hexdigest()")
    def _():
        h = bytes_sm3.new(m.secret(fresh_bytes(head)))
        h.update(m.secret(fresh_bytes(tail)))
        got = m.public(h.copy().hexdigest())
        return None if got == want_hash else "digest %r, want %r" % (got, want_hash)


def sm4_gcm_ops(m):
    """vorka.sm4.SM4GCM: the key schedule and hash key with the key secret; encryption with key
    and plaintext secret (the nonce and associated data are public); decryption with the key
    secret of a public ciphertext, accepted and rejected; fresh keys from the OS source."""
    from vorka.sm4 import SM4GCM, InvalidTag

    aad = b"taint check: associated data"
    cases = [("12-byte nonce", bytes(range(12)), SM4_PLAIN),
             ("5-byte nonce", b"nonce", SM4_PLAIN),
             ("12-byte nonce, 70000 bytes", bytes(range(12)), bytes(range(256)) * 273 + b"tail")]
    for label, nonce, data in cases:
        want = SM4GCM(SM4_KEY).encrypt(nonce, data, aad)

        @op("SM4GCM(key).encrypt %s" % label)
        def _(nonce=nonce, data=data, want=want):
            got = m.public(SM4GCM(m.secret(fresh_bytes(SM4_KEY))).encrypt(nonce, m.secret(fresh_bytes(data)), aad))
            return None if got == want else "sealed %r..., want %r..." % (got[:16], want[:16])

        @op("SM4GCM(key).decrypt %s" % label)
        def _(nonce=nonce, data=data, sealed=want):
            got = m.public(SM4GCM(m.secret(fresh_bytes(SM4_KEY))).decrypt(nonce, sealed, aad))
            return None if got == data else "opened %r..." % got[:16]

    sealed = SM4GCM(SM4_KEY).encrypt(bytes(12), SM4_PLAIN, aad)
    tampered = sealed[:-1] + bytes([sealed[-1] ^ 1])

    @op("SM4GCM(key).decrypt rejected tag")
    def _():
        try:
            got = SM4GCM(m.secret(fresh_bytes(SM4_KEY))).decrypt(bytes(12), tampered, aad)
        except InvalidTag:
            return None
        m.public(got)
        return "a changed tag was accepted"

    @op("SM4GCM.generate_key() then encrypt")
    def _():
        g = SM4GCM(SM4GCM.generate_key())  # the key stays secret: born undefined, never released
        got = m.public(g.encrypt(bytes(12), m.secret(fresh_bytes(SM4_PLAIN)), None))
        back = m.public(g.decrypt(bytes(12), got, None))
        return None if back == SM4_PLAIN else "round trip gave %r" % back


def bytes_sm2_ops(m):
    """vorka.sm2: private keys read from PEM (bytes and str) and DER, and written, with the whole
    key file or key text secret. Only tags, lengths, armour and line breaks may steer the code."""
    import base64

    import vorka.sm2 as fmt

    d = REC_D.lower()
    pkcs8_der = fmt.dump_private_key(REC_D, encoding="DER")
    pkcs8_pem = fmt.dump_private_key(REC_D)
    # SEC 1 with the curve and the public key, as OpenSSL's traditional form has them.
    sec1_der = bytes.fromhex("30770201010420" + d + "a00a06082a811ccf5501822d" + "a144034200" + "04" + REC_PA)
    body = base64.b64encode(sec1_der).decode()
    sec1_pem = ("-----BEGIN SM2 PRIVATE KEY-----\n%s\n-----END SM2 PRIVATE KEY-----\n"
                % "\n".join(body[i:i + 64] for i in range(0, len(body), 64))).encode()
    if fmt.load_private_key(sec1_pem) != d or fmt.load_private_key(pkcs8_pem) != d:
        raise SystemExit("taint driver: the untainted key files do not load")

    for name, data in [("PKCS#8 PEM bytes", pkcs8_pem), ("PKCS#8 DER", pkcs8_der), ("SEC1 PEM bytes", sec1_pem),
                       ("SEC1 DER", sec1_der)]:
        @op("sm2.load_private_key(%s)" % name)
        def _(data=data):
            got = m.public(fmt.load_private_key(m.secret(fresh_bytes(data))))
            return None if got == d else "private key %r" % got

    @op("sm2.load_private_key(PKCS#8 PEM str)")
    def _():
        got = m.public(fmt.load_private_key(m.secret(fresh_str(pkcs8_pem.decode()))))
        return None if got == d else "private key %r" % got

    for encoding, want in (("PEM", pkcs8_pem), ("DER", pkcs8_der)):
        @op("sm2.dump_private_key(key, %s)" % encoding)
        def _(encoding=encoding, want=want):
            got = m.public(fmt.dump_private_key(m.secret(fresh_str(REC_D)), encoding))
            return None if got == want else "key file %r" % got


# ---- the negative control ------------------------------------------------------------------------

def control(m):
    """Secrets sent on purpose through the interpreter's variable-time conversions: memcheck must
    report both, or the harness (offsets, marks, valgrind options) is not seeing anything."""
    failures = 0
    for name, call in [("int(secret_text, 16)", lambda: int(m.secret(fresh_str(REC_D)), 16)),
                       ("secret_bytes.hex()", lambda: m.secret(fresh_bytes(SM4_KEY)).hex())]:
        m.note("taint-op: control %s" % name)
        before = m.errors()
        m.public(call())
        found = m.errors() - before
        m.note("taint-op-end: control %s errors=%d" % (name, found))
        print("control %s: %d errors" % (name, found), flush=True)
        failures += found == 0
    if failures:
        print("taint control: a deliberate leak went unreported", flush=True)
        return 2
    print("taint control: every deliberate leak was reported", flush=True)
    return 0


def main(argv):
    if not argv or argv[0].startswith("-"):
        raise SystemExit(__doc__)
    m = Marks(argv[0])
    args = argv[1:]
    if args == ["--control"]:
        return control(m)
    sm2_ops(m)  # registers the operations; the untainted reference results are made here
    bytes_sm3_ops(m)
    sm4_gcm_ops(m)
    bytes_sm2_ops(m)
    if args == ["--list"]:
        for name, _ in OPS:
            print(name)
        return 0
    if args and (len(args) != 2 or args[0] not in ("--only", "--op")):
        raise SystemExit(__doc__)
    selected = [(name, fn) for name, fn in OPS
                if not args or (args[1] in name if args[0] == "--only" else args[1] == name)]
    if not selected:
        raise SystemExit("taint driver: no operation %s %r" % ("matches" if args[0] == "--only" else "is", args[1]))
    failures = 0
    total = 0
    for name, fn in selected:
        m.note("taint-op: %s" % name)
        before = m.errors()
        try:
            problem = fn()
        except Exception as e:  # a failing operation is a finding like a wrong result
            problem = "raised %s: %s" % (type(e).__name__, e)
        found = m.errors() - before
        total += found
        m.note("taint-op-end: %s errors=%d" % (name, found))
        print("%-52s %s, %d errors" % (name, "ok" if problem is None else "FAILED: " + problem, found),
              flush=True)
        failures += problem is not None
    print("taint driver: %d operations failed their check, %d memcheck errors during them"
          % (failures, total), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
