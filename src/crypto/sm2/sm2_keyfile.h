// SM2 keys in the DER structures other software exchanges: PKCS #8 PrivateKeyInfo and the SEC 1
// ECPrivateKey it wraps, SubjectPublicKeyInfo, and the subject key of an X.509 certificate. The
// curve is named either as id-ecPublicKey with the SM2 curve as its parameters (what OpenSSL 3
// writes) or by the SM2 OID as the algorithm itself.
//
// Each reader returns null when it succeeds, else a short text saying what is wrong -- never
// anything taken from the input. The private-key readers run in constant time in the scalar:
// only tags, lengths, OIDs and the accept/refuse outcome of each check are public.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/sm2/sm2.h"

namespace vorka::sm2 {

// Sizes of what the writers below produce.
inline constexpr size_t kPkcs8Size = 138;
inline constexpr size_t kEcPrivateKeySize = 109;  // the SEC 1 structure inside kPkcs8Size
inline constexpr size_t kSpkiSize = 91;

// A PKCS #8 PrivateKeyInfo (version 0 or 1) or a SEC 1 ECPrivateKey naming the SM2 curve, into
// the scalar d, which must lie in 1..n-2; a public key the structure carries must be d*G. When
// `der` is an EncryptedPrivateKeyInfo instead, `encrypted` is set and d is left alone: the caller
// decrypts it and passes the result to read_unwrapped_key.
const char* read_private_key(const uint8_t* der, size_t n, uint8_t d[kBytes], bool& encrypted);

// The contents of a decrypted PKCS #8: its algorithm OID as dotted text, the DER of the
// algorithm's parameters (null when there are none) and the ECPrivateKey.
const char* read_unwrapped_key(const char* algorithm, const uint8_t* params, size_t params_len,
                               const uint8_t* key, size_t key_len, uint8_t d[kBytes]);

// A SubjectPublicKeyInfo, or an X.509 certificate's subject key (the certificate is not
// verified), as the affine point x||y, which is on the curve.
const char* read_public_key(const uint8_t* der, size_t n, uint8_t point[2 * kBytes]);

// An encoded point (04 x y, or 02/03 x) into x||y on the curve.
const char* decode_point(const uint8_t* enc, size_t n, uint8_t point[2 * kBytes]);

// PKCS #8 of d (1..n-2) with the public key d*G, as OpenSSL writes it; and the ECPrivateKey alone.
void write_pkcs8(const uint8_t d[kBytes], const uint8_t point[2 * kBytes], uint8_t out[kPkcs8Size]);
void write_ec_private_key(const uint8_t d[kBytes], const uint8_t point[2 * kBytes],
                          uint8_t out[kEcPrivateKeySize]);
// SubjectPublicKeyInfo of a point on the curve.
void write_spki(const uint8_t point[2 * kBytes], uint8_t out[kSpkiSize]);

// Whether d lies in 1..n-2, the range of private keys (constant time; the answer is public).
bool private_key_in_range(const uint8_t d[kBytes]);

}  // namespace vorka::sm2
