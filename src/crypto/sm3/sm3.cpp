// SM3 driver: padding, one-shot and incremental hashing, key derivation, and the choice of
// compression code path. This file is built with the library's baseline flags; code that needs
// wider instruction sets lives in its own files and is only reached through the pointers chosen
// here.
#include "crypto/sm3/sm3.h"

#include <cstring>

#include "crypto/common.h"
#include "crypto/cpu.h"
#include "crypto/dispatch.h"
#include "crypto/sm3/sm3_internal.h"
#include "crypto/sm3/sm3_rounds.h"

namespace vorka::sm3 {
namespace {

void compress_scalar(uint32_t* state, const uint8_t* blocks, size_t nblocks) noexcept {
  compress_portable(state, blocks, nblocks);
}

// A compression path. A vector path compresses through its VectorPath (compress is null).
struct Path {
  const char* name;
  bool (*supported)(const cpu::Features&);
  detail::CompressFn compress;
  const detail::VectorPath* vector;  // for multi-lane key derivation, if any
  // Below this many digests a whole group of lanes costs more than compressing them one by one
  // (measured: a 16-lane group takes about 1.7 single compressions, an 8-lane AVX2 group about 2).
  size_t kdf_lane_min;
};

// In order of preference: the first one the CPU supports is the default.
constexpr Path kPaths[] = {
#if defined(__x86_64__) || defined(_M_X64)
    {"avx512", [](const cpu::Features& f) { return f.avx512f && f.avx512vl && f.avx2 && f.bmi2; },
     nullptr, &detail::kAvx512, 2},
    {"avx2", [](const cpu::Features& f) { return f.avx2 && f.bmi2; }, nullptr, &detail::kAvx2, 3},
#elif defined(VORKA_SM3_ARM64)
    // No multi-lane path: the key derivation runs one counter at a time through these
    // instructions.
    {"armv8-sm3", [](const cpu::Features& f) { return f.sm3; }, detail::compress_armv8, nullptr,
     0},
#endif
    {"portable", [](const cpu::Features&) { return true; }, compress_scalar, nullptr, 0},
};

// What the hashing code reads: the chosen path, with its compression function resolved.
struct Dispatch {
  detail::CompressFn compress;
  const detail::VectorPath* vector;
  size_t kdf_lane_min;
  const char* name;
};

// A name this CPU cannot run leaves the default in place: implementation_name() shows which ran,
// and the modules refuse to import (path_refusal()).
const vorka::dispatch::Choice<Path>& path_choice() noexcept {
  static const vorka::dispatch::Choice<Path> chosen = vorka::dispatch::choose(kPaths, "sm3");
  return chosen;
}

Dispatch choose() noexcept {
  const Path& p = *path_choice().impl;
  return {p.vector ? p.vector->compress : p.compress, p.vector, p.kdf_lane_min, p.name};
}

const Dispatch& dispatch() noexcept {
  static const Dispatch d = choose();
  return d;
}

void store_digest(const uint32_t state[8], uint8_t* out) noexcept {
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, state[i]);
}

// Writes the padding for a message of `total_len` bytes whose last `used` bytes are already at the
// start of `buf`; returns how many blocks (1 or 2) `buf` now holds.
size_t pad(uint8_t buf[2 * kBlockSize], size_t used, uint64_t total_len) noexcept {
  const size_t nblocks = used + 1 + 8 <= kBlockSize ? 1 : 2;
  const size_t end = nblocks * kBlockSize;
  buf[used] = 0x80;
  std::memset(buf + used + 1, 0, end - 8 - used - 1);
  const uint64_t bits = total_len << 3;
  store_be32(buf + end - 8, static_cast<uint32_t>(bits >> 32));
  store_be32(buf + end - 4, static_cast<uint32_t>(bits));
  return nblocks;
}

}  // namespace

void compress(uint32_t state[8], const uint8_t* blocks, size_t nblocks) noexcept {
  dispatch().compress(state, blocks, nblocks);
}

void hash(const uint8_t* msg, size_t len, uint8_t digest[kDigestSize]) noexcept {
  const detail::CompressFn fn = dispatch().compress;
  uint32_t state[8];
  std::memcpy(state, kIV, sizeof state);
  const size_t full = len / kBlockSize;
  if (full != 0) fn(state, msg, full);
  uint8_t buf[2 * kBlockSize];
  const size_t rest = len % kBlockSize;
  if (rest != 0) std::memcpy(buf, msg + full * kBlockSize, rest);
  fn(state, buf, pad(buf, rest, len));
  store_digest(state, digest);
}

void kdf(const uint8_t* z, size_t zlen, uint8_t* out, size_t outlen) noexcept {
  if (outlen == 0) return;
  const Dispatch& d = dispatch();
  // Every counter shares the full blocks of z: compress them once. Only the tail (the rest of z,
  // the counter and the padding) is compressed per counter.
  detail::KdfTail tail;
  std::memcpy(tail.state, kIV, sizeof tail.state);
  const size_t full = zlen / kBlockSize;
  if (full != 0) d.compress(tail.state, z, full);
  const size_t rest = zlen % kBlockSize;
  if (rest != 0) std::memcpy(tail.bytes, z + full * kBlockSize, rest);
  std::memset(tail.bytes + rest, 0, 4);
  tail.ct_offset = rest;
  tail.nblocks = pad(tail.bytes, rest + 4, uint64_t{zlen} + 4);

  size_t remaining = outlen;
  uint32_t ct = 1;
  if (d.vector != nullptr) {
    const size_t lanes = d.vector->lanes;
    const size_t whole = outlen / kDigestSize;
    const size_t bulk = whole - whole % lanes;
    if (bulk != 0) {
      d.vector->kdf_digests(tail, ct, bulk, out);
      out += bulk * kDigestSize;
      remaining -= bulk * kDigestSize;
      ct += static_cast<uint32_t>(bulk);
    }
    // The rest is less than one group; if it is enough digests, one more group (partly wasted)
    // is still quicker than computing them one at a time.
    if ((remaining + kDigestSize - 1) / kDigestSize >= d.kdf_lane_min) {
      alignas(64) uint8_t group[16 * kDigestSize];
      d.vector->kdf_digests(tail, ct, lanes, group);
      std::memcpy(out, group, remaining);
      return;
    }
  }
  alignas(16) uint8_t block[2 * kBlockSize];
  std::memcpy(block, tail.bytes, tail.nblocks * kBlockSize);
  while (remaining != 0) {
    store_be32(block + tail.ct_offset, ct++);
    uint32_t state[8];
    std::memcpy(state, tail.state, sizeof state);
    d.compress(state, block, tail.nblocks);
    if (remaining >= kDigestSize) {
      store_digest(state, out);
      out += kDigestSize;
      remaining -= kDigestSize;
    } else {
      uint8_t last[kDigestSize];
      store_digest(state, last);
      std::memcpy(out, last, remaining);
      remaining = 0;
    }
  }
}

Hasher::Hasher() noexcept { std::memcpy(state_, kIV, sizeof state_); }

void Hasher::update(const uint8_t* data, size_t len) noexcept {
  if (len == 0) return;
  const detail::CompressFn fn = dispatch().compress;
  length_ += len;
  if (used_ != 0) {
    const size_t take = len < kBlockSize - used_ ? len : kBlockSize - used_;
    std::memcpy(pending_ + used_, data, take);
    used_ += take;
    data += take;
    len -= take;
    if (used_ < kBlockSize) return;
    fn(state_, pending_, 1);
    used_ = 0;
  }
  const size_t full = len / kBlockSize;
  if (full != 0) fn(state_, data, full);
  used_ = len % kBlockSize;
  if (used_ != 0) std::memcpy(pending_, data + full * kBlockSize, used_);
}

void Hasher::digest(uint8_t out[kDigestSize]) const noexcept {
  uint32_t state[8];
  std::memcpy(state, state_, sizeof state);
  uint8_t buf[2 * kBlockSize];
  std::memcpy(buf, pending_, used_);
  dispatch().compress(state, buf, pad(buf, used_, length_));
  store_digest(state, out);
  crypto::wipe(buf, sizeof buf);  // the message's tail, which may be a key's
}

const char* implementation_name() noexcept { return dispatch().name; }

vorka::dispatch::Refusal path_refusal() noexcept {
  return vorka::dispatch::refusal<kPaths>(path_choice());
}

}  // namespace vorka::sm3
