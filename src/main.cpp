// timtex: converts a TIM image into a raw 544-byte 4-bit palettised texture.
//
//   timtex input.tim output.tex
//
// The input is read completely and closed before the output path is used, so
// both may name the same file. Arguments after the second are ignored.
#include <csignal>
#include <cstdlib>

#include "common/fail.h"
#include "common/process.h"
#include "texture/texture_writer.h"
#include "tim/tim.h"

namespace {

// Makes the process safe for the files it opens, before it opens any.
void PrepareProcess() {
  // A write that fails because a pipe's reader has gone or a file-size limit
  // is reached must take the normal path, with its message and exit status,
  // instead of killing the process with no word.
#ifdef SIGPIPE
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
#ifdef SIGXFSZ
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
  // A closed standard descriptor would be reused by the input or output
  // file, and the report written into it. Without /dev/null there is
  // nowhere safe to say anything: the run fails before opening a file.
  if (!ReopenClosedStandardDescriptors()) {
    std::_Exit(-1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  if (argc < 3) {
    Fail("Usage: timtex input.tim output.tex\n");
  }
  const TimImage image = LoadTim(argv[1]);
  WriteTexture(argv[2], image);
  return 0;
}
