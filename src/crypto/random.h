// The operating system's cryptographically secure random source, behind one function.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorka::random {

// Fills `buf` with `len` random bytes. Returns false only if the OS source fails.
bool fill(uint8_t* buf, size_t len) noexcept;

}  // namespace vorka::random
