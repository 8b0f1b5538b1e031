// Process set-up, shared by every program.
#ifndef TIMTEX_COMMON_PROCESS_H
#define TIMTEX_COMMON_PROCESS_H

// Which of the standard descriptors were closed when the process started.
struct ClosedAtStart {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Makes the process safe for the files it opens, before it opens any:
// - SIGPIPE and SIGXFSZ are ignored, so that a write to a pipe whose reader
//   has gone, or past a file-size limit, fails with EPIPE or EFBIG and takes
//   the program's own error path (a message, an exit status) instead of
//   killing the process without a word;
// - each standard descriptor 0-2 that is closed gets a descriptor on
//   /dev/null, so that no file opened later takes its number and receives
//   what is printed. `closed` says which ones were closed, so that a program
//   can refuse to write its result to a standard output that is not there.
// False when /dev/null cannot be opened: there is then nowhere safe to say
// anything, and the caller ends the run before opening any file.
bool PrepareProcess(ClosedAtStart& closed);

// The signals that ask a run to stop: SIGINT, SIGTERM and SIGHUP. A
// program that must finish what it has started before it stops holds them
// back (HoldStopSignals, before it starts any thread, which inherit it) and
// looks for them where it can stop (StopRequested); at its end it exits
// with 128 + the signal (StopSignal).

// Holds the stop signals back in this thread and the threads it starts.
// False when the system refuses.
bool HoldStopSignals();

// Whether a stop signal has arrived and is held back.
bool StopRequested();

// The stop signal that has arrived, or 0.
int StopSignal();

#endif  // TIMTEX_COMMON_PROCESS_H
