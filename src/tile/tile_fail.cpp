// timtex-tile's Fail, linked in place of src/common/fail.cpp: it throws the
// message instead of printing it and ending the process. The message's
// "%s" is replaced by the path as plain text, never used as a format.
#include <string>

#include "common/fail.h"
#include "tile/tim_read_error.h"

void Fail(const char* message, const char* path) {
  std::string text = message;
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) {
    text.replace(at, 2, path != nullptr ? path : "");
  }
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  throw TimReadError{text};
}
