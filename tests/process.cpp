/*
 * Starts a program as a child process for the tests, gathers its exit status and output, and reads
 * and writes whole files. The parent makes the capture files and the stdin pipe, forks, feeds the
 * pipe, waits for the child and only then reads the captures. Output goes to temporary files, not
 * pipes, so a child can print a lot while the parent is still feeding it without the two blocking
 * each other.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace timtest {

namespace {

// Rewinds first, because the child wrote through a duplicate of this descriptor and so moved the
// shared offset to the end. A read error ends the text just as end of file does.
std::string Slurp(int fd) {
  std::string text;
  static_cast<void>(lseek(fd, 0, SEEK_SET));
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

int TempFile() {
  char name[] = "/tmp/timtex-capture-XXXXXX";
  const int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  // With the name gone, the file lives only as long as a descriptor to it is open, so nothing is
  // left in /tmp.
  unlink(name);
  return fd;
}

// In the child: arranges its descriptors, limits and signals as `setup`
// says. False when any step fails.
bool SetUpChild(const ChildSetup& setup, int inFd, int outFd, int errFd) {
  if (inFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
    return false;
  }
  if (setup.fd3 >= 0) {
    // dup2 onto itself keeps close-on-exec, so clear it explicitly.
    if ((setup.fd3 == 3 ? fcntl(3, F_SETFD, 0) : dup2(setup.fd3, 3)) < 0) {
      return false;
    }
  }
  // Comes after the dup2 calls, so a listed 0, 1, 2 or 3 really is closed when the program starts.
  for (const int fd : setup.closedFds) {
    close(fd);
  }
  if (setup.fileSizeLimit >= 0) {
    const auto limit = static_cast<rlim_t>(setup.fileSizeLimit);
    const rlimit fileSize{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
      return false;
    }
  }
  // The test process ignores SIGPIPE, and ignored signals survive exec.
  return std::signal(SIGPIPE, SIG_DFL) != SIG_ERR && std::signal(SIGXFSZ, SIG_DFL) != SIG_ERR;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const ChildSetup& setup) {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));  // a child that stops reading is no error here
  const int outFd = TempFile();
  const int errFd = TempFile();
  int inPipe[2] = {-1, -1};
  if (setup.stdinData != nullptr && pipe2(inPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argvStrings.size() + 1);
  for (std::string& arg : argvStrings) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    int inFd = setup.stdinFd;
    if (setup.stdinData != nullptr) {
      inFd = inPipe[0];
    } else if (inFd < 0) {
      inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // The directory changes before execv, so a relative program path is looked up from workDir.
    // When stdoutFd is given, outFd receives nothing and the result's out is empty.
    if (chdir(workDir.c_str()) != 0 ||
        !SetUpChild(setup, inFd, setup.stdoutFd >= 0 ? setup.stdoutFd : outFd, errFd)) {
      _exit(127);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  if (setup.stdinData != nullptr) {
    // Once the parent drops its copy of the read end, a write fails with EPIPE as soon as the
    // child has gone, instead of blocking on a full pipe.
    close(inPipe[0]);
    const Bytes& data = *setup.stdinData;
    std::size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t put = write(inPipe[1], data.data() + sent, data.size() - sent);
      if (put <= 0) {
        break;  // the child stopped reading
      }
      sent += static_cast<std::size_t>(put);
    }
    // Gives the child end of file on its standard input; waiting before this could hang on a child
    // that reads to the end.
    close(inPipe[1]);
  }

  int wstatus = 0;
  RunResult result;
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  result.out = Slurp(outFd);
  result.err = Slurp(errFd);
  close(outFd);
  close(errFd);
  return result;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const Bytes* stdinData) {
  ChildSetup setup;
  setup.stdinData = stdinData;
  return RunProgram(program, args, workDir, setup);
}

bool ReadFile(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace timtest
