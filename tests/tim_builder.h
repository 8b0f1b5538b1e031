// Builds TIM files byte by byte, so that each test shows the bytes it feeds
// the tool, including the malformed ones.
#ifndef TIMTEX_TESTS_TIM_BUILDER_H
#define TIMTEX_TESTS_TIM_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace timtest {

using Bytes = std::vector<std::uint8_t>;

inline void PutLe16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>((value >> 8U) & 0xFFU));
}

inline void PutLe32(Bytes& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFFU);
  PutLe16(out, value >> 16U);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The 8-byte file header: identifier, version byte, two reserved bytes, flag word.
inline Bytes FileHeader(std::uint32_t flagWord, std::uint8_t id = 0x10) {
  Bytes out{id, 0, 0, 0};
  PutLe32(out, flagWord);
  return out;
}

// A 12-byte clut defn or texture defn with an explicit block length.
inline Bytes BlockHeader(std::uint32_t length, std::uint16_t w, std::uint16_t h) {
  Bytes out;
  PutLe32(out, length);
  PutLe16(out, 0);  // frame-buffer x
  PutLe16(out, 0);  // frame-buffer y
  PutLe16(out, w);
  PutLe16(out, h);
  return out;
}

// A CLUT block of one row holding `colours`, with its true length.
inline Bytes ClutBlock(const std::vector<std::uint16_t>& colours) {
  Bytes data;
  for (std::uint16_t colour : colours) {
    PutLe16(data, colour);
  }
  const auto count = static_cast<std::uint16_t>(colours.size());
  return Cat({BlockHeader(static_cast<std::uint32_t>(12 + data.size()), count, 1), data});
}

// An image block of W = `width` 16-bit units by `height` rows holding
// `data`, with its true length.
inline Bytes ImageBlock(std::uint16_t width, std::uint16_t height, const Bytes& data) {
  return Cat({BlockHeader(static_cast<std::uint32_t>(12 + data.size()), width, height), data});
}

// `count` colours, 0x0000 upwards in steps of 0x0421 (one step per channel).
inline std::vector<std::uint16_t> Greys(std::size_t count) {
  std::vector<std::uint16_t> colours;
  for (std::size_t k = 0; k < count; ++k) {
    colours.push_back(static_cast<std::uint16_t>((k % 32) * 0x0421U));
  }
  return colours;
}

// An 8-bit CLUT TIM (flag word 0x09) with the given CLUT and image.
inline Bytes Tim8(const std::vector<std::uint16_t>& colours, std::uint16_t width,
                  std::uint16_t height, const Bytes& pixels) {
  return Cat({FileHeader(0x09), ClutBlock(colours), ImageBlock(width, height, pixels)});
}

// `count` bytes repeating `pattern`.
inline Bytes Repeat(const Bytes& pattern, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(pattern[i % pattern.size()]);
  }
  return out;
}

}  // namespace timtest

#endif  // TIMTEX_TESTS_TIM_BUILDER_H
