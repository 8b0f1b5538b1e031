// Little-endian fields, assembled from bytes one at a time so that neither
// the host's byte order nor its alignment rules matter.
#ifndef TIMTEX_COMMON_BYTES_H
#define TIMTEX_COMMON_BYTES_H

#include <cstdint>

inline std::uint16_t ReadLe16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8U));
}

inline std::uint32_t ReadLe32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
         (static_cast<std::uint32_t>(bytes[2]) << 16U) |
         (static_cast<std::uint32_t>(bytes[3]) << 24U);
}

inline void WriteLe16(std::uint16_t value, std::uint8_t* bytes) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFFU);
  bytes[1] = static_cast<std::uint8_t>(value >> 8U);
}

// The 16 bits of `value` read as a two's-complement number, without relying
// on how the compiler converts an out-of-range value to a signed type.
inline std::int16_t AsSigned16(std::uint16_t value) {
  return static_cast<std::int16_t>(value < 0x8000U ? static_cast<int>(value)
                                                   : static_cast<int>(value) - 0x10000);
}

#endif  // TIMTEX_COMMON_BYTES_H
