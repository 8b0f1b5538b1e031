// What the picture generators share: an RGBA picture encoded as PNG and
// written to a file, saying on standard output what failed.
#ifndef TIMTEX_EXAMPLES_PICTURE_FILE_H
#define TIMTEX_EXAMPLES_PICTURE_FILE_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "preview/preview.h"

// Writes `rgba`, `width` x `height` pixels, as a PNG at `path`; returns the
// program's exit status, 0 or 1.
inline int WritePicture(const char* program, const char* path,
                        const std::vector<std::uint8_t>& rgba, std::size_t width,
                        std::size_t height) {
  std::vector<std::uint8_t> png;
  if (Failed(EncodePng(rgba, width, height, png))) {
    std::printf("%s: cannot encode the picture\n", program);
    return 1;
  }
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::printf("%s: cannot open %s\n", program, path);
    return 1;
  }
  const bool wrote = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  if (std::fclose(file) != 0 || !wrote) {
    std::printf("%s: cannot write %s\n", program, path);
    return 1;
  }
  return 0;
}

#endif  // TIMTEX_EXAMPLES_PICTURE_FILE_H
