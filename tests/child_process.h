// Runs a built program as a child process and collects what it did.
#ifndef TIMTEX_TESTS_CHILD_PROCESS_H
#define TIMTEX_TESTS_CHILD_PROCESS_H

#include <functional>
#include <string>
#include <vector>

#include "tim_builder.h"

namespace timtest {

struct RunResult {
  int status = -1;  // exit status as a shell sees it; -1 when it did not exit
  int signal = 0;   // the signal that ended it, when it did not exit
  std::string out;
  std::string err;
};

// How the child's process is set up before it runs the program. By default
// its standard input is /dev/null and its standard output and error are
// pipes captured into the RunResult (pipes, so that a file-size limit does
// not apply to them).
struct ChildSetup {
  const Bytes* stdinData = nullptr;  // fed to standard input through a pipe
  int stdinFd = -1;                  // standard input, when >= 0
  int stdoutFd = -1;                 // standard output instead of the capture, when >= 0
  int stderrFd = -1;                 // standard error instead of the capture, when >= 0
  int fd3 = -1;                      // given to the child as descriptor 3, when >= 0
  std::vector<int> closedFds;        // standard descriptors closed before the program starts
  long long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes, when >= 0
  long long addressSpaceLimit = -1;  // RLIMIT_AS in bytes, when >= 0
  long long stackLimit = -1;         // RLIMIT_STACK in bytes, when >= 0
  // "NAME=value" entries added to the test's own environment; a name given
  // there too takes this value.
  std::vector<std::string> environment;
  // Called in the test process once the child has started, before its
  // output is collected, with the child's process id; what the child writes
  // to standard output and error meanwhile must fit in a pipe.
  std::function<void(int)> whileRunning;
};

// Runs `program` with `args` (argv[1] onwards) in the directory `workDir`.
// SIGPIPE and SIGXFSZ have their default actions in the child.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const ChildSetup& setup);

// The same with standard input fed from `stdinData` when given.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const Bytes* stdinData = nullptr);

// Whether the tools were built with the sanitizers: their shadow memory
// and instrumented frames do not fit the address-space and stack limits
// that the tests of the tools' own use set, so those tests are skipped.
inline constexpr bool kSanitizedTools = TIMTEX_SANITIZED_TOOLS != 0;

// The program a test runs: the value of the environment variable
// `variable` when it is set and not empty (to run the tests against other
// builds of the tools), else `built`, the one this build made.
const char* ToolPath(const char* variable, const char* built) noexcept;

// A pipe whose reading end is already closed: a write to `write` fails
// with EPIPE (or raises SIGPIPE, in a child).
struct DeadPipe {
  int write = -1;
  DeadPipe();
  ~DeadPipe();
  DeadPipe(const DeadPipe&) = delete;
  DeadPipe& operator=(const DeadPipe&) = delete;
};

// Reads a whole file; false when it cannot be opened.
bool ReadFile(const std::string& path, Bytes& out);

// Writes a whole file, replacing it.
void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace timtest

#endif  // TIMTEX_TESTS_CHILD_PROCESS_H
