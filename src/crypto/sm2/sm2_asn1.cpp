/*
 * Converts SM2 signatures and ciphertexts between raw bytes and DER. A signature is a SEQUENCE of
 * the INTEGERs r and s. A ciphertext in DER is a SEQUENCE of C1's x and y as INTEGERs, then C3 and
 * C2 as OCTET STRINGs. Its raw form is C1, optionally led by 04, followed by C3 and C2 in the
 * order RawLayout gives. Both ciphertext directions refuse a C1 that is not on the curve.
 */
#include "crypto/sm2/sm2_asn1.h"

#include <cstring>

#include "crypto/der.h"

namespace vorka::sm2 {
namespace {

constexpr size_t kHash = 32;  // C3, an SM3 value

bool is_zero(const uint8_t v[kBytes]) {
  uint8_t any = 0;
  for (size_t i = 0; i < kBytes; ++i) any |= v[i];
  return any == 0;
}

}  // namespace

size_t encode_signature(const uint8_t r[kBytes], const uint8_t s[kBytes], uint8_t out[kSignatureDerMax]) {
  uint8_t ri[kBytes + 1], si[kBytes + 1];
  const size_t rn = der::integer_content(r, kBytes, ri), sn = der::integer_content(s, kBytes, si);
  // The SEQUENCE header needs the length of both INTEGERs with their headers, so both contents are
  // formed before anything is written.
  size_t n = der::put_header(out, der::kSequence, der::header_size(rn) + rn + der::header_size(sn) + sn);
  n += der::put_header(out + n, der::kInteger, rn);
  std::memcpy(out + n, ri, rn);
  n += rn;
  n += der::put_header(out + n, der::kInteger, sn);
  std::memcpy(out + n, si, sn);
  return n + sn;
}

const char* decode_signature(const uint8_t* der, size_t n, uint8_t r[kBytes], uint8_t s[kBytes]) {
  der::Item seq;
  const char* error = nullptr;
  if (!der::read_single(der, n, der::kSequence, seq, error)) return error;
  der::Reader values(seq);
  // Both integers must fit in kBytes and finish must succeed; the first failure's message is the
  // reader's error.
  if (!der::integer_to_bytes(values, r, kBytes) || !der::integer_to_bytes(values, s, kBytes) || !values.finish())
    return values.error();
  return nullptr;
}

bool in_signature_range(const uint8_t v[kBytes]) {
  // memcmp on equal-length big-endian arrays orders them as integers, so only 1..n-1 is accepted.
  return !is_zero(v) && std::memcmp(v, kN, kBytes) < 0;
}

const char* ciphertext_to_der(const uint8_t* ct, size_t n, RawLayout layout, std::vector<uint8_t>& out) {
  // C1 is 64 bytes, or 65 bytes with the 04 prefix.
  const size_t c1 = 2 * kBytes + (layout.prefix ? 1 : 0);
  // C2 may be empty: with the prefix, 97 bytes is the shortest accepted length, and 102 bytes give
  // a 5-byte C2.
  if (n < c1 + kHash) return "the ciphertext is shorter than C1 and C3";
  if (layout.prefix && ct[0] != 0x04) return "C1 does not start with 04";
  const uint8_t* point = ct + (layout.prefix ? 1 : 0);
  if (!on_curve(point)) return "C1 is not a point on the SM2 curve";
  const size_t c2_len = n - c1 - kHash;
  // With c3_first the raw order is C1 C3 C2, otherwise C1 C2 C3; the DER always puts C3 before C2.
  const uint8_t* c3 = layout.c3_first ? ct + c1 : ct + n - kHash;
  const uint8_t* c2 = layout.c3_first ? ct + c1 + kHash : ct + c1;
  uint8_t xi[kBytes + 1], yi[kBytes + 1];
  const size_t xn = der::integer_content(point, kBytes, xi);
  const size_t yn = der::integer_content(point + kBytes, kBytes, yi);
  const size_t body = der::header_size(xn) + xn + der::header_size(yn) + yn + der::header_size(kHash) + kHash +
                      der::header_size(c2_len) + c2_len;
  // Checked before out is resized, so nothing is written for an over-long C2.
  if (c2_len > 0xFFFFFFFFu - 128) return "the ciphertext is too long for DER here";
  // body is the exact content length, so out is sized once, and k runs to its end as the parts are
  // written.
  out.resize(der::header_size(body) + body);
  uint8_t* o = out.data();
  size_t k = der::put_header(o, der::kSequence, body);
  k += der::put_header(o + k, der::kInteger, xn);
  std::memcpy(o + k, xi, xn);
  k += xn;
  k += der::put_header(o + k, der::kInteger, yn);
  std::memcpy(o + k, yi, yn);
  k += yn;
  k += der::put_header(o + k, der::kOctetString, kHash);
  std::memcpy(o + k, c3, kHash);
  k += kHash;
  k += der::put_header(o + k, der::kOctetString, c2_len);
  if (c2_len) std::memcpy(o + k, c2, c2_len);
  return nullptr;
}

const char* ciphertext_from_der(const uint8_t* der, size_t n, RawLayout layout, std::vector<uint8_t>& out) {
  der::Item seq, c3, c2;
  const char* error = nullptr;
  if (!der::read_single(der, n, der::kSequence, seq, error)) return error;
  der::Reader r(seq);
  uint8_t point[2 * kBytes];
  if (!der::integer_to_bytes(r, point, kBytes) || !der::integer_to_bytes(r, point + kBytes, kBytes) ||
      !r.read(der::kOctetString, c3) || !r.read(der::kOctetString, c2) || !r.finish())
    return r.error();
  // read takes an OCTET STRING of any length. C3 must be 32 bytes, while C2 may have any length,
  // including zero.
  if (c3.len != kHash) return "C3 is not 32 bytes";
  if (!on_curve(point)) return "C1 is not a point on the SM2 curve";
  const size_t c1 = 2 * kBytes + (layout.prefix ? 1 : 0);
  out.resize(c1 + kHash + c2.len);
  uint8_t* o = out.data();
  if (layout.prefix) *o++ = 0x04;
  std::memcpy(o, point, 2 * kBytes);
  o += 2 * kBytes;
  // The raw form is rebuilt by choosing which of C3 and C2 comes first, so the copies below serve
  // both layouts.
  const uint8_t* first = layout.c3_first ? c3.data : c2.data;
  const uint8_t* second = layout.c3_first ? c2.data : c3.data;
  const size_t first_len = layout.c3_first ? kHash : c2.len;
  const size_t second_len = layout.c3_first ? c2.len : kHash;
  if (first_len) std::memcpy(o, first, first_len);
  if (second_len) std::memcpy(o + first_len, second, second_len);
  return nullptr;
}

}  // namespace vorka::sm2
