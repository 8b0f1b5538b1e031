// Runs the built timtex as a child process and collects what it did.
#ifndef TIMTEX_TESTS_PROCESS_H
#define TIMTEX_TESTS_PROCESS_H

#include <string>
#include <vector>

#include "tim_builder.h"

namespace timtest {

struct RunResult {
  int status = -1;  // exit status as a shell sees it; -1 when it did not exit
  std::string out;
  std::string err;
};

// Runs `program` with `args` (argv[1] onwards) in the directory `workDir`.
// When `stdinData` is given, the child's standard input is a pipe fed with
// those bytes; otherwise it is /dev/null.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const Bytes* stdinData = nullptr);

// Reads a whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, Bytes& out);

// Writes a whole file, replacing it.
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace timtest

#endif  // TIMTEX_TESTS_PROCESS_H
