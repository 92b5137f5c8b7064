/*
 * Reads and writes PEM armour around DER, and keeps decoded bodies in SecretBytes, which wipe
 * themselves. read walks the text with line_at. A dash-led line whose armour parses opens a block,
 * whose body runs to the next dash-led line, and that line must be the END with the same label.
 * Blocks with a label not asked for are skipped, and the first well-known one is noted for the
 * caller. An accepted block is checked for headers and stray characters before its base64 is
 * decoded. write base64-encodes DER into 64-character lines between the two armour lines.
 */
#include "crypto/pem.h"

#include <cstring>

#include "crypto/base64.h"
#include "crypto/common.h"

namespace vorka::pem {

void SecretBytes::clear() {
  // The wipe covers the whole allocation, not only the size_ bytes in use.
  if (!v_.empty()) crypto::wipe(v_.data(), v_.size());
  v_.clear();
  size_ = 0;
}

void SecretBytes::reset(size_t capacity) {
  clear();
  // Swapping with an empty vector releases the old, already wiped storage, so the resize below
  // gets new room instead of reusing or growing the old block.
  std::vector<uint8_t>().swap(v_);
  v_.resize(capacity);
}

namespace {

// Labels recognised in error messages, so a message can name what was found without quoting
// the input.
const char* const kKnownLabels[] = {
    "PRIVATE KEY", "ENCRYPTED PRIVATE KEY", "EC PRIVATE KEY", "SM2 PRIVATE KEY", "RSA PRIVATE KEY",
    "DSA PRIVATE KEY", "PUBLIC KEY", "RSA PUBLIC KEY", "CERTIFICATE", "CERTIFICATE REQUEST",
    "X509 CRL", "EC PARAMETERS", "SM2 PARAMETERS", "PKCS7", nullptr};

constexpr char kBegin[] = "-----BEGIN ";
constexpr char kEnd[] = "-----END ";
constexpr char kDashes[] = "-----";

// One line of the text: [begin, end) without its line break or trailing white space.
struct Line {
  size_t begin, end, next;
};

// The line starting at `pos`. Where lines end and which characters are white space is public
// (the classes of crypto/base64.h); nothing else is read.
Line line_at(const char* s, size_t n, size_t pos) {
  size_t end = pos;
  while (end < n) {
    int v;
    if (crypto::b64_classify(static_cast<unsigned char>(s[end]), v) == crypto::B64Class::Newline) break;
    ++end;
  }
  // Only the one newline character is stepped over; an empty line comes back as its own Line with
  // begin == end.
  const size_t next = end < n ? end + 1 : n;
  while (end > pos) {
    int v;
    if (crypto::b64_classify(static_cast<unsigned char>(s[end - 1]), v) != crypto::B64Class::Space) break;
    --end;
  }
  return {pos, end, next};
}

bool starts_with_dash(const char* s, const Line& l) {
  int v;
  return l.end > l.begin &&
         crypto::b64_classify(static_cast<unsigned char>(s[l.begin]), v) == crypto::B64Class::Dash;
}

// The label of an armour line "<prefix>LABEL-----" (the line is armour: public), or false.
bool armour_label(const char* s, const Line& l, const char* prefix, const char*& label, size_t& len) {
  // Example: "-----BEGIN X-----" has pn = 11 and dn = 5, so the 17-character line yields a label
  // of length 1 at offset 11.
  const size_t pn = std::strlen(prefix), dn = sizeof kDashes - 1;
  crypto::ct_public(s + l.begin, l.end - l.begin);
  // Checked first so that neither memcmp reads past the line and the prefix and the trailing
  // dashes cannot overlap.
  if (l.end - l.begin < pn + dn) return false;
  if (std::memcmp(s + l.begin, prefix, pn) != 0 || std::memcmp(s + l.end - dn, kDashes, dn) != 0) return false;
  label = s + l.begin + pn;
  len = l.end - l.begin - pn - dn;
  return true;
}

int label_index(const char* const* labels, const char* label, size_t len) {
  // Lengths must match exactly, so "PRIVATE KEY" does not match the tail of "EC PRIVATE KEY"; the
  // first equal entry wins.
  for (int i = 0; labels[i]; ++i)
    if (std::strlen(labels[i]) == len && std::memcmp(labels[i], label, len) == 0) return i;
  return -1;
}

}  // namespace

bool looks_like_pem(const uint8_t* data, size_t n) {
  // Empty input counts as PEM. Only the first byte is released as public, and it is compared with
  // the DER SEQUENCE tag 0x30.
  return n == 0 || crypto::ct_public_value(data[0]) != 0x30;
}

Found read(const char* s, size_t n, const char* const* labels, SecretBytes& out) {
  Found found;
  bool any_block = false;
  size_t pos = 0;
  while (pos < n) {
    const Line begin = line_at(s, n, pos);
    pos = begin.next;
    const char* label;
    size_t label_len;
    if (!starts_with_dash(s, begin) || !armour_label(s, begin, kBegin, label, label_len)) continue;
    any_block = true;
    // The body runs to the next armour line, which must be this block's END.
    size_t body_end = pos;
    Line end{};
    bool closed = false, header = false, other = false;
    while (body_end < n) {
      end = line_at(s, n, body_end);
      // Any dash-led line ends the body, whether or not it is this block's END; the loop below
      // checks which it is.
      if (starts_with_dash(s, end)) {
        closed = true;
        break;
      }
      for (size_t i = end.begin; i < end.end; ++i) {
        int v;
        const crypto::B64Class cls = crypto::b64_classify(static_cast<unsigned char>(s[i]), v);
        // A colon only marks the block here; it is refused after the label is known to be one
        // asked for, so unwanted blocks with headers are skipped.
        header |= cls == crypto::B64Class::Colon;
        other |= cls != crypto::B64Class::Digit && cls != crypto::B64Class::Pad &&
                 cls != crypto::B64Class::Space;
      }
      body_end = end.next;
    }
    const char* end_label;
    size_t end_len;
    if (!closed || !armour_label(s, end, kEnd, end_label, end_len) || end_len != label_len ||
        std::memcmp(end_label, label, label_len) != 0) {
      found.error = "PEM block without its matching END line";
      return found;
    }
    const int index = label_index(labels, label, label_len);
    if (index < 0) {
      const int known = label_index(kKnownLabels, label, label_len);
      if (known >= 0 && !found.other_label) found.other_label = kKnownLabels[known];
      // Scanning resumes after this block's END line, so nothing in an unwanted body is taken for
      // armour.
      pos = end.next;
      continue;
    }
    if (header) {
      found.error = "PEM headers (an encrypted traditional key) are not supported";
      return found;
    }
    if (other) {
      found.error = "bad base64 in the PEM body";
      return found;
    }
    const size_t body_len = body_end - pos;
    // Four base64 characters give at most three bytes, and the extra 3 cover a trailing short
    // group. Example: a 10-character body gets 2*3+3 = 9 bytes of room.
    out.reset(body_len / 4 * 3 + 3);
    const ptrdiff_t got = crypto::b64_decode(s + pos, body_len, out.data());
    // Both zero bytes and a failed (negative) decode are refused, and clear wipes whatever was
    // partly written.
    if (got <= 0) {
      out.clear();
      found.error = got == 0 ? "empty PEM body" : "bad base64 in the PEM body";
      return found;
    }
    out.set_size(static_cast<size_t>(got));
    found.label = index;
    return found;
  }
  // label_missing separates text that had armour but no wanted label from text that had no armour
  // at all.
  found.label_missing = any_block;
  found.error = any_block ? "no PEM block with the expected label" : "no PEM armour (-----BEGIN ...-----) found";
  return found;
}

std::string write(const char* label, const uint8_t* der, size_t n) {
  const size_t chars = crypto::b64_encoded_size(n);
  std::string b64(chars, '\0');
  crypto::b64_encode(der, n, b64.data());
  std::string out;
  // The reservation covers the base64, one newline per line and both armour lines, so the appends
  // do not reallocate and leave an unwiped copy behind.
  out.reserve(chars + chars / 64 + 2 * (std::strlen(label) + 20));
  out += kBegin;
  out += label;
  out += "-----\n";
  for (size_t i = 0; i < chars; i += 64) {
    // append clamps the count at the end of b64, so the last line takes what is left; empty DER
    // gives no body lines.
    out.append(b64, i, 64);
    out += '\n';
  }
  out += kEnd;
  out += label;
  out += "-----\n";
  crypto::wipe(b64.data(), b64.size());
  return out;
}

}  // namespace vorka::pem
