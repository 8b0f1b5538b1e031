#include "texture/tim_texture.h"

#include "common/bytes.h"

namespace {

// The upper four bits of the 5-bit channel at `shift`.
unsigned TopFourOfChannel(std::uint16_t colour, unsigned shift) {
  return ((static_cast<unsigned>(colour) >> shift) & 0x1FU) >> 1U;
}

// Refuses any image that is not palettised, or whose conversion would read
// past its CLUT or image data, or write past the texel area.
ConvertError CheckConvertible(const TimImage& image) {
  if (!IsClutMode(PixelMode(image))) {
    return ConvertError::kNotClutMode;
  }
  if (!HasClutSection(image) || image.clutSize < static_cast<int>(kPaletteBytes) ||
      image.clut.size() < kPaletteBytes) {
    return ConvertError::kShortClut;
  }
  if (TexelByteCount(image) > kTexelBytes) {
    return ConvertError::kTooLarge;
  }
  if (!HoldsItsPixels(image)) {
    return ConvertError::kShortData;
  }
  return ConvertError::kNone;
}

}  // namespace

std::uint16_t ConvertColour(std::uint16_t timColour) {
  const unsigned red = TopFourOfChannel(timColour, 0);
  const unsigned green = TopFourOfChannel(timColour, 5);
  const unsigned blue = TopFourOfChannel(timColour, 10);
  return static_cast<std::uint16_t>(0xF000U | (red << 8U) | (green << 4U) | blue);
}

std::uint16_t TimWordColour(std::uint16_t word, bool transparent) {
  return transparent && word == 0 ? std::uint16_t{0} : ConvertColour(word);
}

std::size_t TexelByteCount(const TimImage& image) {
  return PixelMode(image) == kPixelMode4Bit ? 2 * ImageUnits(image) : ImageUnits(image);
}

ConvertError BuildTexture(const TimImage& image, TextureFile& file) {
  const ConvertError refused = CheckConvertible(image);
  if (refused != ConvertError::kNone) {
    return refused;
  }
  TextureFile built{};  // zeroed, so the texel area beyond the image is zero
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    WriteLe16(ConvertColour(ReadLe16(image.clut.data() + 2 * k)), built.data() + 2 * k);
  }
  std::uint8_t indices[kTexels];
  const std::size_t count = 2 * TexelByteCount(image);
  UnpackTimIndices(PixelMode(image), image.pixels.data(), count, indices);
  PackTexels(indices, count, built.data() + kPaletteBytes);
  file = built;
  return ConvertError::kNone;
}
