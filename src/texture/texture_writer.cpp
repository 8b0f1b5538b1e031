#include "texture/texture_writer.h"

#include <cstdio>

#include "common/fail.h"
#include "common/output_file.h"
#include "tim/tim.h"

namespace {

// The message of each refusal.
[[noreturn]] void FailConversion(ConvertError error) {
  switch (error) {
    case ConvertError::kNotClutMode:
      Fail("Cannot convert texture: pixel mode is not 4-bit or 8-bit CLUT\n");
    case ConvertError::kShortClut:
      Fail("Cannot convert texture: needs a CLUT of at least 16 colours\n");
    case ConvertError::kTooLarge:
      Fail("Cannot convert texture: more than 1024 pixels\n");
    default:
      Fail("Cannot convert texture: image data shorter than its size\n");
  }
}

}  // namespace

void WriteTexture(const char* outputPath, const TimImage& image) {
  PrintTimInfo(image);
  // The report is out before anything can block or fail on the output
  // (a FIFO's open waits for a reader). Whether it could be written does
  // not change the outcome of the conversion.
  static_cast<void>(std::fflush(stdout));
  TextureFile file{};
  const ConvertError refused = BuildTexture(image, file);
  if (refused != ConvertError::kNone) {
    FailConversion(refused);
  }
  bool opened = false;
  const Error error = WriteOutputFile(outputPath, file.data(), file.size(), opened);
  if (Failed(error) && !opened) {
    Fail("Could not open Output file ->%s\n", outputPath);
  }
  if (Failed(error)) {
    Fail("Could not write Output file ->%s\n", outputPath);
  }
}
