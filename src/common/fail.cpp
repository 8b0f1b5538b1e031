/*
 * Prints one message and exits; without a path, '%' prints literally.
 */
#include "common/fail.h"

#include <cstdio>
#include <cstdlib>

void Fail(const char* message, const char* path) {
  if (path != nullptr) {
    std::printf(message, path);
  } else {
    std::printf("%s", message);
  }
  std::exit(-1);
}
