// The conventions that timtex-preview and timtex-tile share as ordinary Unix
// programs: silent on success, "program: path: reason" on standard error
// with exit status 1 on failure, the usage line with exit status 2 on bad
// usage, and --help or --version failing when their text cannot be written.
#ifndef TIMTEX_COMMON_CLI_H
#define TIMTEX_COMMON_CLI_H

#include <cstddef>
#include <vector>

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

// The usage error of an option whose value is not a whole number from
// `least` to `most`: "name: OPTION takes a whole number from LEAST to MOST,
// not 'VALUE'"; returns kExitUsage.
int ReportNumberError(const Program& program, const char* option, std::size_t least,
                      std::size_t most, const char* value);

// What --help and --version end with: 0 when their text reached standard
// output, else the failure, reported.
int FinishInformation(const Program& program);

// A whole decimal number from `least` to `most`, or 0 for anything else.
std::size_t ParseWholeNumber(const char* text, std::size_t least, std::size_t most);

// One option a program takes: its long name (without "--") or nullptr, its
// short letter or '\0', and whether it takes a value.
struct OptionDef {
  const char* name;
  char letter;
  bool takesValue;
};

// One option as given: the index of its definition, and its value or nullptr.
struct GivenOption {
  std::size_t def;
  const char* value;
};

// The command line, read once: the options in the order given, then the
// operands, in their order.
struct CommandLine {
  std::vector<GivenOption> options;
  std::vector<const char*> operands;
};

// What ReadCommandLine returns when the command line is good.
constexpr int kCommandLineRead = -1;

// Reads argv through getopt_long, as users of Unix tools expect: short
// options bundled (-vj4) and with their value attached or apart, long ones
// with "=value" or the next argument, options and operands in any order, and
// "--" ending the options ("-" is an operand). Returns kCommandLineRead, or,
// after the usage message, kExitUsage for an unknown option or a missing
// value.
int ReadCommandLine(const Program& program, int argc, char** argv, const OptionDef* defs,
                    std::size_t count, CommandLine& line);

#endif  // TIMTEX_COMMON_CLI_H
