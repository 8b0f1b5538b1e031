/*
 * Builds the Error values that library code returns, each helper setting only the fields its kind
 * of failure needs.
 */
#include "common/error.h"

#include <cerrno>
#include <cstring>
#include <utility>

Error InputError(std::string text) {
  Error error;
  error.code = ErrorCode::kInput;
  error.text = std::move(text);
  return error;
}

Error SystemError(int number, std::string path) {
  Error error;
  // Even for ENOMEM, `number` and `text` are still filled from the errno.
  error.code = number == ENOMEM ? ErrorCode::kNoMemory : ErrorCode::kSystem;
  error.number = number;
  error.text = std::strerror(number);
  error.path = std::move(path);
  return error;
}

Error NoMemoryError() { return SystemError(ENOMEM); }

Error StoppedError() {
  Error error;
  error.code = ErrorCode::kStopped;
  error.text = "stopped by a signal";
  return error;
}
