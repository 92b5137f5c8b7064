// Line-oriented calculator over the SM2 core, for tests that compare it with an independent
// big-integer reference. Each input line is an operation name and hex arguments; each output line
// is the result in hex (points as x||y), with "1 " or "0 " in front for operations that return a
// bool. Field operations take and return canonical residues, converting through Fe.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/sm2/sm2.h"
#include "crypto/sm2/sm2_field.h"  // internal: the small-multiple shortcut of the point formulas

namespace {

using namespace vorka::sm2;

// Left-pads the hex with zeros to 2 * len digits, then reads each pair as one byte, most
// significant first: "abc" with len 2 becomes "0abc" and gives {0x0a, 0xbc}; digits beyond the
// first 2 * len are not read.
std::vector<uint8_t> unhex(const std::string& s, size_t len) {
  std::string t = s;
  if (t.size() < 2 * len) t.insert(0, 2 * len - t.size(), '0');
  std::vector<uint8_t> out(len);
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(std::stoul(t.substr(2 * i, 2), nullptr, 16));
  return out;
}

// Lowercase, two digits a byte, high nibble first, so the output matches the input form that unhex
// reads.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// The argument is read as exactly kBytes bytes, so shorter hex names the same residue with leading
// zeros.
Fe fe(const std::string& s) {
  Fe r;
  fe_from_bytes(r, unhex(s, kBytes).data());
  return r;
}

std::string fe_hex(const Fe& a) {
  uint8_t b[kBytes];
  fe_to_bytes(b, a);
  return hex(b, kBytes);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op, a, b, c;
    in >> op >> a >> b >> c;
    std::string out;
    // Sized for a point (x||y); scalar results fill only the first kBytes of it.
    uint8_t r[2 * kBytes];
    if (op == "impl") {
      out = implementation_name();
    } else if (op == "fe_io") {
      out = fe_hex(fe(a));
    } else if (op == "fe_u64") {
      Fe x;
      // The argument is hex here too, parsed into one 64-bit value.
      fe_from_u64(x, std::stoull(a, nullptr, 16));
      out = fe_hex(x);
    } else if (op == "fe_add" || op == "fe_sub" || op == "fe_mul" || op == "fe_sub2") {
      Fe x = fe(a), y = fe(b), z;
      // Each test is separate, but op is exactly one of the four names, so only one call writes z.
      if (op == "fe_sub2") detail::sub_twice(z, x, y);
      if (op == "fe_add") fe_add(z, x, y);
      if (op == "fe_sub") fe_sub(z, x, y);
      if (op == "fe_mul") fe_mul(z, x, y);
      out = fe_hex(z);
    } else if (op == "fe_sqr" || op == "fe_half" || op == "fe_inv") {
      Fe x = fe(a), z;
      if (op == "fe_sqr") fe_sqr(z, x);
      if (op == "fe_half") fe_half(z, x);
      if (op == "fe_inv") fe_inv(z, x);
      out = fe_hex(z);
    } else if (op == "fe_mul3" || op == "fe_mul4" || op == "fe_mul8" || op == "fe_3half") {
      Fe x = fe(a), z;
      if (op == "fe_3half") detail::three_halves(z, x);
      if (op == "fe_mul3") detail::mul_small<3>(z, x);
      if (op == "fe_mul4") detail::mul_small<4>(z, x);
      if (op == "fe_mul8") detail::mul_small<8>(z, x);
      out = fe_hex(z);
    } else if (op == "fe_is_zero") {
      out = fe_is_zero(fe(a)) ? "1" : "0";
    } else if (op == "fe_equal") {
      out = fe_equal(fe(a), fe(b)) ? "1" : "0";
    } else if (op == "sc_reduce" || op == "sc_inv") {
      auto x = unhex(a, kBytes);
      (op == "sc_reduce" ? sc_reduce : sc_inv)(r, x.data());
      out = hex(r, kBytes);
    } else if (op == "sc_add" || op == "sc_sub" || op == "sc_mul") {
      auto x = unhex(a, kBytes), y = unhex(b, kBytes);
      (op == "sc_add" ? sc_add : op == "sc_sub" ? sc_sub : sc_mul)(r, x.data(), y.data());
      out = hex(r, kBytes);
    } else if (op == "on_curve") {
      out = on_curve(unhex(a, 2 * kBytes).data()) ? "1" : "0";
    } else if (op == "mul_base" || op == "mul_base_public") {
      // Preset to a known pattern, so bytes the call leaves unwritten when it returns false print
      // as repeated "aa" rather than leftover stack contents, and runs can be compared.
      std::memset(r, 0xAA, sizeof r);
      auto k = unhex(a, kBytes);
      const bool ok = (op == "mul_base" ? mul_base : mul_base_public)(k.data(), r);
      out = std::string(ok ? "1 " : "0 ") + hex(r, 2 * kBytes);
    } else if (op == "mul_point" || op == "mul_point_public") {
      std::memset(r, 0xAA, sizeof r);
      auto k = unhex(a, kBytes), p = unhex(b, 2 * kBytes);
      const bool ok = (op == "mul_point" ? mul_point : mul_point_public)(k.data(), p.data(), r);
      out = std::string(ok ? "1 " : "0 ") + hex(r, 2 * kBytes);
    } else if (op == "mul_double_public") {
      std::memset(r, 0xAA, sizeof r);
      auto u = unhex(a, kBytes), v = unhex(b, kBytes), p = unhex(c, 2 * kBytes);
      const bool ok = mul_double_public(u.data(), v.data(), p.data(), r);
      out = std::string(ok ? "1 " : "0 ") + hex(r, 2 * kBytes);
    } else if (op == "verify_public") {
      // The fourth hex argument, read from the same line after a, b and c.
      std::string d;
      in >> d;
      auto u = unhex(a, kBytes), v = unhex(b, kBytes), p = unhex(c, 2 * kBytes),
           x = unhex(d, kBytes);
      out = verify_public(u.data(), v.data(), p.data(), x.data()) ? "1" : "0";
    } else {
      // Ends the whole run with status 2, after the results already printed; an empty input line
      // lands here too, since op is then empty.
      std::fprintf(stderr, "unknown operation: %s\n", op.c_str());
      return 2;
    }
    // One output line for each input line, in order, so a caller can pair them by position.
    std::cout << out << '\n';
  }
  return 0;
}
