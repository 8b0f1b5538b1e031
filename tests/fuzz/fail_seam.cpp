// Linked in place of src/common/fail.cpp. It keeps the tool's contract for
// messages, then throws so that the harness regains control.
#include <cstdlib>
#include <cstring>

#include "common/fail.h"
#include "fail_seam.h"

void Fail(const char* message, const char* path) {
  // A message takes the path exactly when it has a "%s" for it; anything
  // else would hand printf a missing or unused argument.
  const bool takesPath = std::strstr(message, "%s") != nullptr;
  if (takesPath != (path != nullptr)) {
    std::abort();
  }
  throw FuzzFailure{message};
}
