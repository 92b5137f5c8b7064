// PEM armour: "-----BEGIN LABEL-----", base64 lines, "-----END LABEL-----". Reading finds the
// first block whose label the caller accepts (OpenSSL writes parameter blocks before keys, and
// text before certificates) and decodes its body in constant time (crypto/base64.h); the armour
// lines themselves are public. Writing wraps DER in 64-character lines as OpenSSL does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorka::pem {

// Bytes that are wiped when they go away (decoded private keys). Sized once, never grown, so no
// copy is left behind by a reallocation.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { clear(); }
  // Wipes what it held and makes room for `capacity` bytes (size 0).
  void reset(size_t capacity);
  void clear();
  uint8_t* data() { return v_.data(); }
  const uint8_t* data() const { return v_.data(); }
  size_t size() const { return size_; }
  void set_size(size_t n) { size_ = n; }  // n <= the capacity given at construction

 private:
  std::vector<uint8_t> v_;
  size_t size_ = 0;
};

// Where a PEM reading stopped: found (the block's label is labels[label]), or what is wrong.
struct Found {
  int label = -1;
  const char* error = nullptr;       // null when a block was decoded
  bool label_missing = false;        // blocks were found, none with a label asked for
  const char* other_label = nullptr;  // a well-known label seen instead of the ones asked for
};

// Decodes the first block of `text` labelled one of `labels` (null-terminated list) into `out`.
Found read(const char* text, size_t n, const char* const* labels, SecretBytes& out);

// True when `data` looks like PEM text rather than DER (its first byte is not a SEQUENCE tag).
bool looks_like_pem(const uint8_t* data, size_t n);

// The PEM text of `der` under `label`, lines of 64 characters, each ending in "\n". The result
// holds the base64 of `der`: callers wipe it when `der` is secret.
std::string write(const char* label, const uint8_t* der, size_t n);

}  // namespace vorka::pem
