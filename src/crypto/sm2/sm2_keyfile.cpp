/*
 * Parses and writes SM2 keys in DER. The readers walk nested structures with der::Reader, send
 * every algorithm identifier through check_algorithm and every curve parameter through
 * check_curve, and end in decode_point for a public key or in finish_private_key for the scalar.
 * read_private_key picks a path from the shape of the outer SEQUENCE: an encrypted key, a bare
 * ECPrivateKey, or read_pkcs8, which passes any outer public key down so both copies are compared.
 * The writers join constant headers with d and x||y, so their output lengths match the size
 * constants in the header.
 */
#include "crypto/sm2/sm2_keyfile.h"

#include <cstring>

#include "crypto/common.h"
#include "crypto/der.h"

namespace vorka::sm2 {
namespace {

constexpr uint8_t kEcPublicKeyOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};  // 1.2.840.10045.2.1
constexpr uint8_t kSm2Oid[] = {0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d};   // 1.2.156.10197.1.301
// The AlgorithmIdentifier OpenSSL writes: id-ecPublicKey with the SM2 curve.
constexpr uint8_t kAlgorithm[] = {0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                  0x06, 0x08, 0x2a, 0x81, 0x1c, 0xcf, 0x55, 0x01, 0x82, 0x2d};

constexpr const char* kNotSm2 = "not an SM2 key: the curve is not SM2";

// A curve named by ECParameters (a namedCurve OID; explicit parameters are refused).
const char* check_curve(const der::Item& params) {
  // A SEQUENCE is a full ECParameters structure rather than a name, so it is refused before any
  // OID comparison.
  if (params.tag == der::kSequence) return "explicit curve parameters are not supported (name the curve)";
  if (params.tag != der::kOid) return "not an SM2 key: no named curve";
  return der::content_is(params, kSm2Oid, sizeof kSm2Oid) ? nullptr : kNotSm2;
}

// AlgorithmIdentifier { id-ecPublicKey, SM2 } or { SM2 [, NULL or SM2] }.
const char* check_algorithm(const der::Item& algorithm) {
  der::Reader r(algorithm);
  der::Item oid, params;
  if (!r.read(der::kOid, oid)) return r.error();
  // Parameters are optional: one element is read only when peek reports another, and finish() then
  // refuses anything after it.
  const bool has_params = r.peek() >= 0 && r.next(params);
  if (!r.finish()) return r.error();
  // Under id-ecPublicKey the parameters must name the curve, so having none, or a NULL, is
  // refused.
  if (der::content_is(oid, kEcPublicKeyOid, sizeof kEcPublicKeyOid)) {
    if (!has_params || params.tag == der::kNull) return "not an SM2 key: no named curve";
    return check_curve(params);
  }
  if (!der::content_is(oid, kSm2Oid, sizeof kSm2Oid)) return "not an SM2 key: the algorithm is not EC";
  // Under the SM2 OID, only an absent or empty NULL means the curve is implied; a NULL with
  // content goes to check_curve and is refused there.
  if (!has_params || (params.tag == der::kNull && params.len == 0)) return nullptr;
  return check_curve(params);
}

// A BIT STRING holding an encoded point (no unused bits).
const char* read_point_bits(const der::Item& bits, uint8_t point[2 * kBytes]) {
  der::reveal(bits);
  // The first content byte counts unused bits and must be 0; the length test comes first so that
  // an empty string is never indexed.
  if (bits.len < 1 || bits.data[0] != 0) return "bad public key BIT STRING";
  return decode_point(bits.data + 1, bits.len - 1, point);
}

// d from its OCTET STRING (1 to 32 bytes, right-aligned: the length is public structure), then
// the checks every private key gets.
const char* finish_private_key(const der::Item& scalar, const uint8_t* pub, uint8_t d[kBytes]) {
  if (scalar.len == 0 || scalar.len > kBytes) return "the private key is not a 256-bit scalar";
  std::memset(d, 0, kBytes);
  // Right-aligned: a 31-byte scalar fills d[1..31] and leaves d[0] zero, so short encodings keep
  // their numeric value.
  std::memcpy(d + kBytes - scalar.len, scalar.data, scalar.len);
  if (!private_key_in_range(d)) return "the private key is out of range (0, or n-1 and above)";
  if (!pub) return nullptr;
  uint8_t derived[2 * kBytes];
  // d*G is recomputed and compared byte for byte with the carried key; only the match or mismatch
  // matters, and the derived point is public.
  mul_base(d, derived);
  crypto::ct_public(derived, sizeof derived);  // the public key: public by design
  return std::memcmp(derived, pub, sizeof derived) == 0 ? nullptr
                                                         : "the public key in the file does not match the private key";
}

// ECPrivateKey { 1, d, [0] curve OPTIONAL, [1] public key OPTIONAL }. `curve_known` when an
// enclosing PKCS #8 has named the curve already; a public key found outside (PKCS #8 v2) is
// checked too.
const char* read_ec_private_key(const der::Item& seq, bool curve_known, const uint8_t* outer_pub,
                                uint8_t d[kBytes]) {
  static constexpr uint8_t kOne[] = {1};
  der::Reader r(seq);
  der::Item version, scalar, wrapped;
  // The version and the scalar are mandatory and come in this order, before the optional [0] and
  // [1].
  if (!r.read(der::kInteger, version) || !r.read(der::kOctetString, scalar)) return r.error();
  if (!der::content_is(version, kOne, 1)) return "unsupported EC private key version";
  // A curve named in [0] must pass check_curve, and it marks the curve as known even when no PKCS
  // #8 wrapper named one.
  if (r.optional(der::kContext0, wrapped)) {
    der::Reader inner(wrapped);
    der::Item params;
    if (!inner.next(params) || !inner.finish()) return inner.error();
    if (const char* e = check_curve(params)) return e;
    curve_known = true;
  }
  uint8_t pub[2 * kBytes];
  bool has_pub = false;
  if (r.optional(der::kContext1, wrapped)) {
    der::Reader inner(wrapped);
    der::Item bits;
    if (!inner.read(der::kBitString, bits) || !inner.finish()) return inner.error();
    if (const char* e = read_point_bits(bits, pub)) return e;
    has_pub = true;
  }
  if (!r.finish()) return r.error();
  // A bare ECPrivateKey comes in with curve_known false, so it must name its curve in [0].
  if (!curve_known) return "not an SM2 key: the key names no curve";
  // With both an inner [1] key and an outer PKCS #8 v2 key, they must agree; whichever is present
  // is then checked against d*G.
  if (has_pub && outer_pub && std::memcmp(pub, outer_pub, sizeof pub) != 0)
    return "the file carries two different public keys";
  return finish_private_key(scalar, has_pub ? pub : outer_pub, d);
}

// PrivateKeyInfo { version, algorithm, OCTET STRING ECPrivateKey, [0] attributes OPTIONAL,
// [1] public key OPTIONAL }, its version already read.
const char* read_pkcs8(der::Reader& r, const der::Item& version, uint8_t d[kBytes]) {
  static constexpr uint8_t kV1[] = {0}, kV2[] = {1};
  // Version content 0 is v1 and 1 is v2; only v2 may carry the outer [1] public key.
  const bool v2 = der::content_is(version, kV2, 1);
  if (!v2 && !der::content_is(version, kV1, 1)) return "unsupported PKCS #8 version";
  der::Item algorithm, wrapped, attributes, pub_bits;
  if (!r.read(der::kSequence, algorithm) || !r.read(der::kOctetString, wrapped)) return r.error();
  if (const char* e = check_algorithm(algorithm)) return e;
  // Attributes are accepted and skipped without inspection.
  r.optional(der::kContext0, attributes);
  uint8_t pub[2 * kBytes];
  const bool has_pub = v2 && r.optional(der::kContext1Primitive, pub_bits);
  if (!r.finish()) return r.error();
  if (has_pub) {
    // The [1] public key is implicitly tagged, so its contents are rewrapped as a BIT STRING item
    // to reuse read_point_bits.
    der::Item bits{der::kBitString, pub_bits.data, pub_bits.len};
    if (const char* e = read_point_bits(bits, pub)) return e;
  }
  der::Item ec_key;
  const char* error = nullptr;
  if (!der::read_single(wrapped.data, wrapped.len, der::kSequence, ec_key, error)) return error;
  // curve_known is true because check_algorithm has already accepted the SM2 curve in the outer
  // identifier.
  return read_ec_private_key(ec_key, true, has_pub ? pub : nullptr, d);
}

// Field helpers for decompression (public values only).
Fe fe_of(const uint8_t b[kBytes]) {
  Fe r;
  fe_from_bytes(r, b);
  return r;
}

// a^e for a public exponent e (big-endian), by squaring and multiplying.
Fe fe_pow(const Fe& a, const uint8_t e[kBytes]) {
  Fe r;
  fe_from_u64(r, 1);
  for (size_t i = 0; i < kBytes; ++i)
    for (int bit = 7; bit >= 0; --bit) {
      Fe t;
      fe_sqr(t, r);
      if ((e[i] >> bit) & 1)
        fe_mul(r, t, a);
      else
        r = t;
    }
  return r;
}

}  // namespace

bool private_key_in_range(const uint8_t d[kBytes]) {
  // d - (n - 1) borrows exactly when d <= n - 2; d is not zero when some byte is not.
  uint8_t n_minus_1[kBytes];
  std::memcpy(n_minus_1, kN, kBytes);
  n_minus_1[kBytes - 1] -= 1;  // n is odd: no borrow
  unsigned borrow = 0, any = 0;
  for (size_t i = kBytes; i-- > 0;) {
    // The unsigned subtraction wraps, so bit 8 of diff is set exactly when the byte underflowed;
    // for example 0x00 - 0x01 - 0 sets it, and the borrow moves to the next more significant byte.
    const unsigned diff = unsigned{d[i]} - n_minus_1[i] - borrow;
    borrow = (diff >> 8) & 1;
    any |= d[i];
  }
  // any is in 0..255: 0 gives 0xFF >> 8 = 0, and 1 gives 0x100 >> 8 = 1, as does any larger value
  // up to 0xFF.
  const unsigned nonzero = (any + 0xFF) >> 8;
  return crypto::ct_public_value(borrow & nonzero) != 0;
}

const char* decode_point(const uint8_t* enc, size_t n, uint8_t point[2 * kBytes]) {
  if (n == 0) return "empty point encoding";
  // For an uncompressed point, x||y is copied as it is; the on_curve test at the end does all the
  // checking.
  if (enc[0] == 0x04 && n == 1 + 2 * kBytes) {
    std::memcpy(point, enc + 1, 2 * kBytes);
  } else if ((enc[0] == 0x02 || enc[0] == 0x03) && n == 1 + kBytes) {
    // For equal-length big-endian bytes, memcmp orders them by value, so this refuses any x >= p
    // before field arithmetic.
    if (std::memcmp(enc + 1, kP, kBytes) >= 0) return "the point is not on the SM2 curve";
    // y = rhs^((p + 1) / 4), a square root whenever one exists (p = 3 mod 4).
    uint8_t e[kBytes];
    std::memcpy(e, kP, kBytes);
    // e = p + 1: the carry runs from the last, least significant byte toward byte 0.
    unsigned carry = 1;
    for (size_t i = kBytes; i-- > 0;) {
      const unsigned v = e[i] + carry;
      e[i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
    // Shifts right by 2 across bytes: each byte keeps its own top 6 bits and takes the low 2 bits
    // of the byte before it, so 0x01 after 0x03 becomes 0xC0.
    for (size_t i = kBytes; i-- > 0;) e[i] = static_cast<uint8_t>((e[i] >> 2) | ((i ? e[i - 1] : 0) << 6));
    // rhs = x^3 + a*x + b, the right-hand side of the curve equation.
    const Fe x = fe_of(enc + 1), a = fe_of(kA), b = fe_of(kB);
    Fe x2, x3, ax, sum, rhs;
    fe_sqr(x2, x);
    fe_mul(x3, x2, x);
    fe_mul(ax, a, x);
    fe_add(sum, x3, ax);
    fe_add(rhs, sum, b);
    Fe y = fe_pow(rhs, e);
    uint8_t y_bytes[kBytes];
    fe_to_bytes(y_bytes, y);
    // The prefix picks the parity of y, with 0x02 for even and 0x03 for odd; when the root found
    // has the other parity, p - y is used instead.
    if ((y_bytes[kBytes - 1] & 1) != (enc[0] & 1)) {
      Fe zero, minus_y;
      fe_from_u64(zero, 0);
      fe_sub(minus_y, zero, y);
      fe_to_bytes(y_bytes, minus_y);
      if ((y_bytes[kBytes - 1] & 1) != (enc[0] & 1)) return "the point is not on the SM2 curve";  // y = 0
    }
    std::memcpy(point, enc + 1, kBytes);
    std::memcpy(point + kBytes, y_bytes, kBytes);
  } else {
    return "unsupported point encoding (04 x y, or 02/03 x, expected)";
  }
  // When rhs has no square root, the computed y does not satisfy the equation; this final test
  // refuses that case.
  return on_curve(point) ? nullptr : "the point is not on the SM2 curve";
}

const char* read_private_key(const uint8_t* der, size_t n, uint8_t d[kBytes], bool& encrypted) {
  encrypted = false;
  der::Item seq;
  const char* error = nullptr;
  if (!der::read_single(der, n, der::kSequence, seq, error)) return error;
  der::Reader r(seq);
  // An EncryptedPrivateKeyInfo starts with a SEQUENCE. Only its two-element shape is checked, and
  // d is left untouched.
  if (r.peek() == der::kSequence) {  // EncryptedPrivateKeyInfo { algorithm, OCTET STRING }
    der::Item algorithm, data;
    if (!r.read(der::kSequence, algorithm) || !r.read(der::kOctetString, data) || !r.finish()) return r.error();
    encrypted = true;
    return nullptr;
  }
  der::Item version;
  if (!r.read(der::kInteger, version)) return r.error();
  // After the version INTEGER, an OCTET STRING means a SEC 1 ECPrivateKey, which is parsed again
  // from the start. Otherwise PKCS #8 continues from r.
  if (r.peek() == der::kOctetString) return read_ec_private_key(seq, false, nullptr, d);
  return read_pkcs8(r, version, d);
}

const char* read_unwrapped_key(const char* algorithm, const uint8_t* params, size_t params_len,
                               const uint8_t* key, size_t key_len, uint8_t d[kBytes]) {
  // The algorithm identifier rebuilt from its parts, so that one check covers both paths.
  uint8_t alg[64];
  const bool ec = std::strcmp(algorithm, "1.2.840.10045.2.1") == 0;
  // Dotted OID text is compared with the same two algorithms that the byte constants encode.
  if (!ec && std::strcmp(algorithm, "1.2.156.10197.1.301") != 0) return "not an SM2 key: the algorithm is not EC";
  // Capping the parameters at 48 bytes leaves 16 bytes of the 64-byte buffer for the two headers
  // and an OID of at most 8 bytes.
  if (params_len > sizeof alg - 16) return "not an SM2 key: the curve is not SM2";
  const uint8_t* oid = ec ? kEcPublicKeyOid : kSm2Oid;
  const size_t oid_len = ec ? sizeof kEcPublicKeyOid : sizeof kSm2Oid;
  // The content length counts the OID's 2 header bytes, the OID itself and the parameters.
  size_t n = der::put_header(alg, der::kSequence, 2 + oid_len + params_len);
  n += der::put_header(alg + n, der::kOid, oid_len);
  std::memcpy(alg + n, oid, oid_len);
  n += oid_len;
  if (params_len) std::memcpy(alg + n, params, params_len);
  n += params_len;
  der::Item algorithm_item, ec_key;
  const char* error = nullptr;
  if (!der::read_single(alg, n, der::kSequence, algorithm_item, error)) return error;
  if (const char* e = check_algorithm(algorithm_item)) return e;
  if (!der::read_single(key, key_len, der::kSequence, ec_key, error)) return error;
  return read_ec_private_key(ec_key, true, nullptr, d);
}

const char* read_public_key(const uint8_t* der, size_t n, uint8_t point[2 * kBytes]) {
  der::Item outer;
  const char* error = nullptr;
  if (!der::read_single(der, n, der::kSequence, outer, error)) return error;
  der::Reader r(outer);
  der::Item first, second, bits;
  if (!r.read(der::kSequence, first) || !r.next(second)) return r.error();
  der::Item spki;
  // After a leading SEQUENCE, a BIT STRING second means a SubjectPublicKeyInfo, and a SEQUENCE
  // second means a certificate.
  if (second.tag == der::kBitString) {  // SubjectPublicKeyInfo { algorithm, key }
    if (!r.finish()) return r.error();
    spki = outer;
  } else {  // Certificate { tbsCertificate, signatureAlgorithm, signature }
    der::Item signature;
    if (second.tag != der::kSequence || !r.read(der::kBitString, signature) || !r.finish()) {
      r.fail("neither a public key nor a certificate");
      return r.error();
    }
    // tbsCertificate { [0] version OPTIONAL, serial, signature, issuer, validity, subject, spki, ... }
    der::Reader tbs(first);
    der::Item skip;
    // The optional version is skipped, then the serial, then the signature algorithm, issuer,
    // validity and subject SEQUENCEs, which leaves the SubjectPublicKeyInfo next.
    tbs.optional(der::kContext0, skip);
    if (!tbs.read(der::kInteger, skip)) return tbs.error();
    for (int i = 0; i < 4; ++i)
      if (!tbs.read(der::kSequence, skip)) return tbs.error();
    if (!tbs.read(der::kSequence, spki)) return tbs.error();
  }
  der::Reader key(spki);
  der::Item algorithm;
  if (!key.read(der::kSequence, algorithm) || !key.read(der::kBitString, bits) || !key.finish()) return key.error();
  // The algorithm must name SM2 before the point is decoded.
  if (const char* e = check_algorithm(algorithm)) return e;
  return read_point_bits(bits, point);
}

void write_ec_private_key(const uint8_t d[kBytes], const uint8_t point[2 * kBytes],
                          uint8_t out[kEcPrivateKeySize]) {
  // SEQUENCE { INTEGER 1, OCTET STRING d, [1] { BIT STRING 00 04 x y } }: every length is fixed.
  static constexpr uint8_t kHead[] = {0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
  static constexpr uint8_t kPubHead[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
  // The lengths add up as 7 + 32 + 6 + 64 = 109 bytes, which is kEcPrivateKeySize.
  size_t n = 0;
  std::memcpy(out + n, kHead, sizeof kHead);
  n += sizeof kHead;
  std::memcpy(out + n, d, kBytes);
  n += kBytes;
  std::memcpy(out + n, kPubHead, sizeof kPubHead);
  n += sizeof kPubHead;
  std::memcpy(out + n, point, 2 * kBytes);
}

void write_pkcs8(const uint8_t d[kBytes], const uint8_t point[2 * kBytes], uint8_t out[kPkcs8Size]) {
  static constexpr uint8_t kHead[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00};
  // The lengths add up as 6 + 21 + 2 + 109 = 138 bytes, which is kPkcs8Size: a version 0
  // PrivateKeyInfo with no outer public key.
  size_t n = 0;
  std::memcpy(out + n, kHead, sizeof kHead);
  n += sizeof kHead;
  std::memcpy(out + n, kAlgorithm, sizeof kAlgorithm);
  n += sizeof kAlgorithm;
  out[n++] = der::kOctetString;
  out[n++] = kEcPrivateKeySize;
  write_ec_private_key(d, point, out + n);
}

void write_spki(const uint8_t point[2 * kBytes], uint8_t out[kSpkiSize]) {
  static constexpr uint8_t kHead[] = {0x30, 0x59};
  static constexpr uint8_t kBits[] = {0x03, 0x42, 0x00, 0x04};
  // The lengths add up as 2 + 21 + 4 + 64 = 91 bytes, which is kSpkiSize.
  size_t n = 0;
  std::memcpy(out + n, kHead, sizeof kHead);
  n += sizeof kHead;
  std::memcpy(out + n, kAlgorithm, sizeof kAlgorithm);
  n += sizeof kAlgorithm;
  std::memcpy(out + n, kBits, sizeof kBits);
  n += sizeof kBits;
  std::memcpy(out + n, point, 2 * kBytes);
}

}  // namespace vorka::sm2
