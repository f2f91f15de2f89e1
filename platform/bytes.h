// Integers in file layouts, byte by byte, so neither the host's byte order
// nor alignment matters. Callers check that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline std::uint32_t load_le(const char* at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

inline void store_le(char* at, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i, value >>= 8) at[i] = static_cast<char>(value & 0xFF);
}

inline std::uint32_t load_be32(const char* at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

inline void store_be32(char* at, std::uint32_t value) {
  for (std::size_t i = 4; i-- > 0; value >>= 8) at[i] = static_cast<char>(value & 0xFF);
}

}  // namespace platform
