// SM2 signatures and ciphertexts in DER, as OpenSSL and other peers exchange them:
//   signature  SEQUENCE { INTEGER r, INTEGER s }
//   ciphertext SEQUENCE { INTEGER x, INTEGER y, OCTET STRING C3 (the 32-byte SM3 check value),
//                         OCTET STRING C2 }
// and the raw ciphertext layouts C1 C2 C3 and C1 C3 C2, C1 being x||y with or without the 04
// prefix of an uncompressed point. All of it is public data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/sm2/sm2.h"

namespace vorka::sm2 {

inline constexpr size_t kSignatureDerMax = 6 + 2 * (kBytes + 1);

// The DER of (r, s), any values below 2^256; returns its length.
size_t encode_signature(const uint8_t r[kBytes], const uint8_t s[kBytes], uint8_t out[kSignatureDerMax]);
// Exactly one SEQUENCE of two minimal non-negative INTEGERs below 2^256: null, or what is wrong.
const char* decode_signature(const uint8_t* der, size_t n, uint8_t r[kBytes], uint8_t s[kBytes]);
// 1 <= v <= n - 1: the range of r and s.
bool in_signature_range(const uint8_t v[kBytes]);

// The raw layout of a ciphertext.
struct RawLayout {
  bool c3_first;  // C1 C3 C2 (else C1 C2 C3)
  bool prefix;    // C1 starts with 04
};

// Raw ciphertext to DER and back; C1 must be on the curve. Null, or what is wrong.
const char* ciphertext_to_der(const uint8_t* ct, size_t n, RawLayout layout, std::vector<uint8_t>& out);
const char* ciphertext_from_der(const uint8_t* der, size_t n, RawLayout layout, std::vector<uint8_t>& out);

}  // namespace vorka::sm2
