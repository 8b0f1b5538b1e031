// timtex: converts a TIM image into a raw 544-byte 4-bit palettised texture.
//
//   timtex input.tim output.tex
//
// The input is read completely and closed before the output path is used, so
// both may name the same file. Arguments after the second are ignored.
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/fail.h"
#include "common/output_file.h"
#include "common/process.h"
#include "texture/texture_writer.h"
#include "tim/tim.h"

int main(int argc, char** argv) {
  ClosedAtStart closed;
  if (!PrepareProcess(closed)) {
    std::_Exit(-1);  // no /dev/null: nowhere safe to print, so no message
  }
  if (argc < 3) {
    Fail("Usage: timtex input.tim output.tex\n");
  }
  // The buffers that can grow with the input report their own exhaustion;
  // this catches what is left (the record itself), so that no exception
  // ends the process without its message.
  try {
    const TimImage image = LoadTim(argv[1]);
    // A standard output that was closed at start now leads to /dev/null: a
    // texture sent there would go nowhere. ("-" is an ordinary file name.)
    if (closed.output && std::strcmp(argv[2], "-") != 0 && NamesStandardOutput(argv[2])) {
      Fail("Could not open Output file ->%s\n", argv[2]);
    }
    WriteTexture(argv[2], image);
  } catch (const std::bad_alloc&) {
    Fail("Cannot alloc mem for tim....\n");
  }
  return 0;
}
