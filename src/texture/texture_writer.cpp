#include "texture/texture_writer.h"

#include <cstdio>

#include "common/bytes.h"
#include "common/fail.h"
#include "common/output_file.h"

namespace {

// The upper four bits of the 5-bit channel at `shift`.
unsigned TopFourOfChannel(std::uint16_t colour, unsigned shift) {
  return ((static_cast<unsigned>(colour) >> shift) & 0x1FU) >> 1U;
}

// Refuses, with its message, any image that is not palettised, or whose
// conversion would read past its CLUT or image data, or write past the
// texel area.
void CheckConvertible(const TimImage& image) {
  const int mode = PixelMode(image);
  if (mode != kPixelMode4Bit && mode != kPixelMode8Bit) {
    Fail("Cannot convert texture: pixel mode is not 4-bit or 8-bit CLUT\n");
  }
  if (!HasClutSection(image) || image.clutSize < static_cast<int>(kPaletteBytes) ||
      image.clut.size() < kPaletteBytes) {
    Fail("Cannot convert texture: needs a CLUT of at least 16 colours\n");
  }
  if (TexelByteCount(image) > kTexelBytes) {
    Fail("Cannot convert texture: more than 1024 pixels\n");
  }
  if (image.pixels.size() / 2 < ImageUnits(image)) {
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

std::size_t ImageUnits(const TimImage& image) {
  if (image.width <= 0 || image.height <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

std::size_t TexelByteCount(const TimImage& image) {
  return PixelMode(image) == kPixelMode4Bit ? 2 * ImageUnits(image) : ImageUnits(image);
}

void PackTexels8(const std::uint8_t* source, std::size_t count, std::uint8_t* texels) {
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint8_t earlier = source[2 * t];
    const std::uint8_t later = source[2 * t + 1];
    texels[t] = static_cast<std::uint8_t>(((earlier & 0x0FU) << 4U) | (later & 0x0FU));
  }
}

void PackTexels4(const std::uint8_t* source, std::size_t count, std::uint8_t* texels) {
  for (std::size_t t = 0; t < count; ++t) {
    const unsigned pair = source[t];
    texels[t] = static_cast<std::uint8_t>(((pair & 0x0FU) << 4U) | (pair >> 4U));
  }
}

TextureFile BuildTexture(const TimImage& image) {
  CheckConvertible(image);
  TextureFile file{};  // zeroed, so the texel area beyond the image is zero
  for (std::size_t k = 0; k < kPaletteColours; ++k) {
    WriteLe16(ConvertColour(ReadLe16(image.clut.data() + 2 * k)), file.data() + 2 * k);
  }
  std::uint8_t* texels = file.data() + kPaletteBytes;
  if (PixelMode(image) == kPixelMode4Bit) {
    PackTexels4(image.pixels.data(), TexelByteCount(image), texels);
  } else {
    PackTexels8(image.pixels.data(), TexelByteCount(image), texels);
  }
  return file;
}

void WriteTexture(const char* outputPath, const TimImage& image) {
  PrintTimInfo(image);
  // The report is out before anything can block or fail on the output
  // (a FIFO's open waits for a reader). Whether it could be written does
  // not change the outcome of the conversion.
  static_cast<void>(std::fflush(stdout));
  const TextureFile file = BuildTexture(image);
  bool opened = false;
  const Error error = WriteOutputFile(outputPath, file.data(), file.size(), opened);
  if (Failed(error) && !opened) {
    Fail("Could not open Output file ->%s\n", outputPath);
  }
  if (Failed(error)) {
    Fail("Could not write Output file ->%s\n", outputPath);
  }
}
