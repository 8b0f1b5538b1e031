#include "common/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int ReportFailure(const Program& program, const char* path, const char* reason) {
  static_cast<void>(std::fprintf(stderr, "%s: %s: %s\n", program.name, path, reason));
  return kExitFailure;
}

int ReportUsageError(const Program& program, const char* what, const char* argument) {
  if (argument != nullptr) {
    static_cast<void>(
        std::fprintf(stderr, "%s: %s '%s'\n%s", program.name, what, argument, program.usage));
  } else {
    static_cast<void>(std::fprintf(stderr, "%s: %s\n%s", program.name, what, program.usage));
  }
  return kExitUsage;
}

int FinishInformation(const Program& program) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    return ReportFailure(program, kStdoutName, std::strerror(errno != 0 ? errno : EIO));
  }
  return 0;
}

std::size_t ParseWholeNumber(const char* text, std::size_t least, std::size_t most) {
  std::size_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || value > most) {
      return 0;
    }
    value = value * 10 + static_cast<std::size_t>(*c - '0');
  }
  return value >= least && value <= most ? value : 0;
}
