// An ARGB4444 colour as its four channels, alpha first, each 0..15: the
// space in which tiles' palettes are fitted and measured.
#ifndef TIMTEX_QUANTIZE_COLOUR4_H
#define TIMTEX_QUANTIZE_COLOUR4_H

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kChannels = 4;
constexpr int kChannelMax = 15;
constexpr std::uint16_t kTransparent = 0x0000;

using Colour4 = std::array<int, kChannels>;

inline Colour4 Unpack(std::uint16_t c) {
  return {(c >> 12) & 0xF, (c >> 8) & 0xF, (c >> 4) & 0xF, c & 0xF};
}

inline std::uint16_t Pack(const Colour4& c) {
  return static_cast<std::uint16_t>((c[0] << 12) | (c[1] << 8) | (c[2] << 4) | c[3]);
}

// Four compares in line: std::array's == calls memcmp, which costs more
// than the comparison.
inline bool Same(const Colour4& a, const Colour4& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

#endif  // TIMTEX_QUANTIZE_COLOUR4_H
