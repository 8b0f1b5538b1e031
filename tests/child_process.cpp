#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace timtest {

namespace {

// Both ends of a new pipe, closed on exec.
struct Pipe {
  int read = -1;
  int write = -1;
  void Open() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    read = ends[0];
    write = ends[1];
  }
};

void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Sets one resource limit when `bytes` is not negative; false when it fails.
bool Limit(int resource, long long bytes) {
  if (bytes < 0) {
    return true;
  }
  const auto limit = static_cast<rlim_t>(bytes);
  const rlimit value{limit, limit};
  return setrlimit(resource, &value) == 0;
}

// In the child: arranges its descriptors, limits and signals as `setup`
// says. False when any step fails. The limits come last, so that nothing
// before the exec needs the memory or file size they take away.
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
  for (const int fd : setup.closedFds) {
    close(fd);
  }
  // The test process ignores SIGPIPE, and ignored signals survive exec.
  if (std::signal(SIGPIPE, SIG_DFL) == SIG_ERR || std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR) {
    return false;
  }
  return Limit(RLIMIT_FSIZE, setup.fileSizeLimit) && Limit(RLIMIT_STACK, setup.stackLimit) &&
         Limit(RLIMIT_AS, setup.addressSpaceLimit);
}

// Reads what is waiting on `fd` into `sink` when poll saw an event on it,
// closing it at its end.
void DrainOnce(short events, int& fd, std::string& sink) {
  if (events == 0) {
    return;
  }
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    sink.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    CloseFd(fd);
  }
}

// Feeds `data` to `in` and collects `out` and `err` until the child has
// closed both; each descriptor is closed once done with. Any of them may
// be -1, for none.
void Exchange(const Bytes* data, int& in, int& out, int& err, RunResult& result) {
  std::size_t sent = 0;
  if (in >= 0) {
    static_cast<void>(fcntl(in, F_SETFL, O_NONBLOCK));
    if (data == nullptr || data->empty()) {
      CloseFd(in);
    }
  }
  while (in >= 0 || out >= 0 || err >= 0) {
    pollfd fds[3] = {{in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("poll failed");
    }
    if (fds[0].revents != 0 && data != nullptr) {
      const ssize_t put = write(in, data->data() + sent, data->size() - sent);
      if (put > 0) {
        sent += static_cast<std::size_t>(put);
      }
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || sent == data->size()) {
        CloseFd(in);  // all sent, or the child stopped reading
      }
    }
    DrainOnce(fds[1].revents, out, result.out);
    DrainOnce(fds[2].revents, err, result.err);
  }
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const ChildSetup& setup) {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));  // a child that stops reading is no error here
  Pipe inPipe;
  Pipe outPipe;
  Pipe errPipe;
  if (setup.stdinData != nullptr) {
    inPipe.Open();
  }
  if (setup.stdoutFd < 0) {
    outPipe.Open();
  }
  errPipe.Open();

  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argvStrings.size() + 1);
  for (std::string& arg : argvStrings) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  // The test's own environment, but for the variables the setup sets.
  std::vector<std::string> environmentStrings;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(
        setup.environment.begin(), setup.environment.end(),
        [&name](const std::string& set) { return set.compare(0, name.size(), name) == 0; });
    if (!replaced) {
      environmentStrings.push_back(entry);
    }
  }
  environmentStrings.insert(environmentStrings.end(), setup.environment.begin(),
                            setup.environment.end());
  std::vector<char*> environment;
  environment.reserve(environmentStrings.size() + 1);
  for (std::string& variable : environmentStrings) {
    environment.push_back(variable.data());
  }
  environment.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    int inFd = setup.stdinFd;
    if (setup.stdinData != nullptr) {
      inFd = inPipe.read;
    } else if (inFd < 0) {
      inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (chdir(workDir.c_str()) != 0 ||
        !SetUpChild(setup, inFd, setup.stdoutFd >= 0 ? setup.stdoutFd : outPipe.write,
                    setup.stderrFd >= 0 ? setup.stderrFd : errPipe.write)) {
      _exit(127);
    }
    execve(program.c_str(), argv.data(), environment.data());
    _exit(127);
  }
  CloseFd(inPipe.read);
  CloseFd(outPipe.write);
  CloseFd(errPipe.write);

  RunResult result;
  if (setup.whileRunning) {
    setup.whileRunning(static_cast<int>(pid));
  }
  Exchange(setup.stdinData, inPipe.write, outPipe.read, errPipe.read, result);

  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) == pid) {
    if (WIFEXITED(wstatus)) {
      result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
      result.signal = WTERMSIG(wstatus);
    }
  }
  return result;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir, const Bytes* stdinData) {
  ChildSetup setup;
  setup.stdinData = stdinData;
  return RunProgram(program, args, workDir, setup);
}

const char* ToolPath(const char* variable, const char* built) noexcept {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : built;
}

DeadPipe::DeadPipe() {
  Pipe ends;
  ends.Open();
  close(ends.read);
  write = ends.write;
}

DeadPipe::~DeadPipe() { close(write); }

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
