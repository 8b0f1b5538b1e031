#include "texture/texture_writer.h"

#include <cstdio>

#include "common/bytes.h"
#include "common/fail.h"

namespace {

// The upper four bits of the 5-bit channel at `shift`.
unsigned TopFourOfChannel(std::uint16_t colour, unsigned shift) {
  return ((static_cast<unsigned>(colour) >> shift) & 0x1FU) >> 1U;
}

// Refuses, with its message, any image whose conversion would read past its
// CLUT or image data, or write past the texel area.
void CheckConvertible(const TimImage& image, std::size_t texelBytes) {
  if (!HasClutSection(image) || image.clutSize < static_cast<int>(kPaletteBytes) ||
      image.clut.size() < kPaletteBytes) {
    Fail("Cannot convert texture: needs a CLUT of at least 16 colours\n");
  }
  if (texelBytes > kTexelBytes) {
    Fail("Cannot convert texture: more than 1024 pixels\n");
  }
  if (image.pixels.size() / kSourceBytesPerTexelByte < texelBytes) {
    Fail("Cannot convert texture: image data shorter than its size\n");
  }
}

}  // namespace

std::uint16_t ConvertColour(std::uint16_t timColour) {
  const unsigned red = TopFourOfChannel(timColour, 0);
  const unsigned green = TopFourOfChannel(timColour, 5);
  const unsigned blue = TopFourOfChannel(timColour, 10);
  return static_cast<std::uint16_t>(0xF000U | (red << 8U) | (green << 4U) | blue);
}

std::size_t TexelByteCount(const TimImage& image) {
  if (image.width <= 0 || image.height <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

void PackTexels(const std::uint8_t* source, std::size_t count, std::uint8_t* texels) {
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint8_t earlier = source[kSourceBytesPerTexelByte * t];
    const std::uint8_t later = source[kSourceBytesPerTexelByte * t + 1];
    texels[t] = static_cast<std::uint8_t>(((earlier & 0x0FU) << 4U) | (later & 0x0FU));
  }
}

TextureFile BuildTexture(const TimImage& image) {
  const std::size_t texelBytes = TexelByteCount(image);
  CheckConvertible(image, texelBytes);
  TextureFile file{};  // zeroed, so the texel area beyond n is zero
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    WriteLe16(ConvertColour(ReadLe16(image.clut.data() + 2 * k)), file.data() + 2 * k);
  }
  PackTexels(image.pixels.data(), texelBytes, file.data() + kPaletteBytes);
  return file;
}

void WriteTexture(const char* outputPath, const TimImage& image) {
  PrintTimInfo(image);
  const TextureFile file = BuildTexture(image);
  std::FILE* stream = std::fopen(outputPath, "wb");
  if (stream == nullptr) {
    Fail("Could not open Output file ->%s\n", outputPath);
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), stream) == file.size();
  // The close flushes the data, so a full disk often shows only here.
  const bool closed = std::fclose(stream) == 0;
  if (!written || !closed) {
    Fail("Could not write Output file ->%s\n", outputPath);
  }
}
