// Fail-fast error reporting shared by the reader and the writer.
//
// Every failure in timtex ends the run where it is found: one message on
// standard output, then exit status -1 through the normal exit so that
// buffered output (the header report) is flushed first. Nothing is returned
// to the caller and nothing goes to standard error.
//
// `Fail` is defined in its own translation unit (fail.cpp) so that a harness
// that must survive a failure, such as the fuzzer, can link its own
// definition in its place without any change to the tool's code.
#ifndef TIMTEX_COMMON_FAIL_H
#define TIMTEX_COMMON_FAIL_H

// Prints `message` on standard output and ends the process with status -1.
// `message` is one of the tool's own fixed texts. When `path` is given, the
// message holds exactly one "%s" and `path` is printed in its place, as data:
// a path is never used as a format.
[[noreturn]] void Fail(const char* message, const char* path = nullptr);

#endif  // TIMTEX_COMMON_FAIL_H
