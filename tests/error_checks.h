// Checks of the Error record that library code returns (common/error.h).
#ifndef TIMTEX_TESTS_ERROR_CHECKS_H
#define TIMTEX_TESTS_ERROR_CHECKS_H

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "common/error.h"

namespace timtest {

// Whether `error` is a failed system call of errno `number`, in the
// system's own words, about `path` (empty for the input itself).
inline testing::AssertionResult IsSystemError(const Error& error, int number,
                                              const std::string& path) {
  if (error.code == ErrorCode::kSystem && error.number == number &&
      error.text == std::strerror(number) && error.path == path) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "code " << static_cast<int>(error.code) << ", errno " << error.number << " ("
         << error.text << "), path '" << error.path << "'";
}

// A row of a table of calls that fail with a system error: the path the
// call is given, in the test's folder, and the errno it must report.
struct FailingPath {
  std::string name;
  std::string path;
  int number;
};

// Test names show the row's name.
inline void PrintTo(const FailingPath& row, std::ostream* out) { *out << row.name; }

inline std::string RowName(const testing::TestParamInfo<FailingPath>& param) {
  return param.param.name;
}

}  // namespace timtest

#endif  // TIMTEX_TESTS_ERROR_CHECKS_H
