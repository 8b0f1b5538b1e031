#include "common/cli.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

int ReportNumberError(const Program& program, const char* option, std::size_t least,
                      std::size_t most, const char* value) {
  char what[96];
  static_cast<void>(std::snprintf(what, sizeof what, "%s takes a whole number from %zu to %zu, not",
                                  option, least, most));
  return ReportUsageError(program, what, value);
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

namespace {

// getopt_long reports the option it found by this value: the definition's index
// above any byte, so that no letter is taken for it.
constexpr int kFirstOption = 256;

// The spelling of the option that getopt_long could not take, for the
// message: "-x" for a short option, the argument as given for a long one.
std::string OptionShown(char** argv) {
  if (optopt > 0 && optopt < kFirstOption) {
    return std::string("-") + static_cast<char>(optopt);
  }
  const char* arg = argv[optind - 1];
  const char* equals = std::strchr(arg, '=');
  return equals != nullptr ? std::string(arg, equals) : std::string(arg);
}

// The getopt_long tables of `defs`: the short option letters, and the long
// options, which report the definition's index above any byte.
void OptionTables(const OptionDef* defs, std::size_t count, std::string& letters,
                  std::vector<option>& longOptions) {
  // ':' first: a missing value is told apart from an unknown option, and
  // getopt_long prints nothing itself.
  letters = ":";
  for (std::size_t i = 0; i < count; ++i) {
    if (defs[i].letter != '\0') {
      letters += defs[i].letter;
      if (defs[i].takesValue) {
        letters += ':';
      }
    }
    if (defs[i].name != nullptr) {
      longOptions.push_back(option{defs[i].name,
                                   defs[i].takesValue ? required_argument : no_argument, nullptr,
                                   kFirstOption + static_cast<int>(i)});
    }
  }
  longOptions.push_back(option{nullptr, 0, nullptr, 0});
}

// The definition of what getopt_long returned for a good option.
std::size_t DefFound(int found, const OptionDef* defs, std::size_t count) {
  if (found >= kFirstOption) {
    return static_cast<std::size_t>(found - kFirstOption);
  }
  std::size_t def = 0;
  while (def + 1 < count && defs[def].letter != found) {
    ++def;
  }
  return def;
}

}  // namespace

int ReadCommandLine(const Program& program, int argc, char** argv, const OptionDef* defs,
                    std::size_t count, CommandLine& line) {
  std::string letters;
  std::vector<option> longOptions;
  OptionTables(defs, count, letters, longOptions);
  opterr = 0;
  optind = 0;  // starts getopt_long afresh, as GNU's does for 0
  for (;;) {
    optopt = 0;
    const int found = getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr);
    if (found == -1) {
      break;
    }
    if (found == '?' && optopt >= kFirstOption) {
      return ReportUsageError(program, "option takes no value:", OptionShown(argv).c_str());
    }
    if (found == '?') {
      return ReportUsageError(program, "unknown option", OptionShown(argv).c_str());
    }
    if (found == ':') {
      return ReportUsageError(program, "option needs a value:", OptionShown(argv).c_str());
    }
    const std::size_t def = DefFound(found, defs, count);
    line.options.push_back(GivenOption{def, defs[def].takesValue ? optarg : nullptr});
  }
  for (int i = optind; i < argc; ++i) {
    line.operands.push_back(argv[i]);
  }
  return kCommandLineRead;
}
