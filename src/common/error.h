// How library code reports a failure: it returns an Error, and never prints
// or exits. The program that called it decides what to say and how to end.
// `text` is what follows the path in a message ("prog: path: text"), and
// `path` names the file the failure is about when that is not the input
// itself (an output that could not be written, say).
#ifndef TIMTEX_COMMON_ERROR_H
#define TIMTEX_COMMON_ERROR_H

#include <string>

enum class ErrorCode {
  kNone,      // success
  kInput,     // the input cannot be used as it is; `text` says why
  kNoMemory,  // memory ran out
  kSystem,    // a system call failed; `number` is its errno
  kStopped,   // a stop signal arrived; nothing was changed
};

struct Error {
  ErrorCode code = ErrorCode::kNone;
  int number = 0;  // the errno of a kSystem error
  std::string text;
  std::string path;  // empty when the failure is about the input itself
};

inline bool Failed(const Error& error) { return error.code != ErrorCode::kNone; }

// An input that cannot be used, for the reason `text`.
Error InputError(std::string text);

// A failed system call: `number` is its errno, the text the system's own
// wording of it. ENOMEM is kNoMemory. `path`, when given, is the file.
Error SystemError(int number, std::string path = std::string());

// Memory ran out ("Cannot allocate memory").
Error NoMemoryError();

// The work was stopped by a signal before it changed anything.
Error StoppedError();

#endif  // TIMTEX_COMMON_ERROR_H
