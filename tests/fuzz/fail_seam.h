// The fuzz builds' replacement for the tool's Fail: instead of printing and
// exiting, it throws, so that one process can run input after input.
#ifndef TIMTEX_TESTS_FUZZ_FAIL_SEAM_H
#define TIMTEX_TESTS_FUZZ_FAIL_SEAM_H

struct FuzzFailure {
  const char* message;
};

#endif  // TIMTEX_TESTS_FUZZ_FAIL_SEAM_H
