#include "process.h"

#include <fcntl.h>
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
  const int fd = mkstemp(name);
  if (fd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  unlink(name);
  return fd;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const Bytes* stdinData) {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));  // a child that stops reading is no error here
  const int outFd = TempFile();
  const int errFd = TempFile();
  int inPipe[2] = {-1, -1};
  if (stdinData != nullptr && pipe(inPipe) != 0) {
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
    int inFd = inPipe[0];
    if (stdinData == nullptr) {
      inFd = open("/dev/null", O_RDONLY);
    } else {
      close(inPipe[1]);
    }
    if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
        chdir(workDir.c_str()) != 0) {
      _exit(127);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  if (stdinData != nullptr) {
    close(inPipe[0]);
    std::size_t sent = 0;
    while (sent < stdinData->size()) {
      const ssize_t put = write(inPipe[1], stdinData->data() + sent, stdinData->size() - sent);
      if (put <= 0) {
        break;  // the child stopped reading
      }
      sent += static_cast<std::size_t>(put);
    }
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
