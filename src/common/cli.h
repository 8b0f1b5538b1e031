// The conventions that timtex-preview and timtex-tile share as ordinary Unix
// programs: silent on success, "program: path: reason" on standard error
// with exit status 1 on failure, the usage line with exit status 2 on bad
// usage, and --help or --version failing when their text cannot be written.
#ifndef TIMTEX_COMMON_CLI_H
#define TIMTEX_COMMON_CLI_H

#include <cstddef>

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What the messages say of the standard streams given as "-".
constexpr const char* kStdinName = "(standard input)";
constexpr const char* kStdoutName = "(standard output)";

// A program's name and usage line (ending in a line feed).
struct Program {
  const char* name;
  const char* usage;
};

// Prints "name: path: reason" on standard error; returns kExitFailure.
int ReportFailure(const Program& program, const char* path, const char* reason);

// Prints "name: what", with 'argument' after it when given, then the usage
// line, on standard error; returns kExitUsage. `what` is the program's own
// text.
int ReportUsageError(const Program& program, const char* what, const char* argument = nullptr);

// What --help and --version end with: 0 when their text reached standard
// output, else the failure, reported.
int FinishInformation(const Program& program);

// A whole decimal number from `least` to `most`, or 0 for anything else.
std::size_t ParseWholeNumber(const char* text, std::size_t least, std::size_t most);

#endif  // TIMTEX_COMMON_CLI_H
