// timtex: converts a TIM image into a raw 544-byte 4-bit palettised texture.
//
//   timtex input.tim output.tex
//
// The input is read completely and closed before the output path is used, so
// both may name the same file. Arguments after the second are ignored.
#include "common/fail.h"
#include "texture/texture_writer.h"
#include "tim/tim.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    Fail("Usage: timtex input.tim output.tex\n");
  }
  const TimImage image = LoadTim(argv[1]);
  WriteTexture(argv[2], image);
  return 0;
}
