// The six-line header report timtex prints for an image it has read, as
// the tests expect it.
#ifndef TIMTEX_TESTS_REPORT_TEXT_H
#define TIMTEX_TESTS_REPORT_TEXT_H

#include <string>

namespace timtest {

// The line of 58 dashes that opens and closes the report.
inline constexpr char kRule[] = "----------------------------------------------------------\n";

// The six-line header report, from its Id line and the numbers it shows.
inline std::string ReportText(const std::string& idLine, int width, int height, int clutSize) {
  return std::string(kRule) + idLine + "Width       ->" + std::to_string(width) + "\n" +
         "Height      ->" + std::to_string(height) + "\n" + "Clut size   ->" +
         std::to_string(clutSize) + "\n" + kRule;
}

inline constexpr char kEightBitClutLine[] = "Id          ->9 - 8 bit CLUT, Has CLUT section\n";
inline constexpr char kFourBitClutLine[] = "Id          ->8 - 4 bit CLUT, Has CLUT section\n";

}  // namespace timtest

#endif  // TIMTEX_TESTS_REPORT_TEXT_H
