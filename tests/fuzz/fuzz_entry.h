// One entry point for every fuzz input: the libFuzzer target and the replay
// driver both run inputs through it.
#ifndef TIMTEX_TESTS_FUZZ_FUZZ_ENTRY_H
#define TIMTEX_TESTS_FUZZ_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>

// Sends standard output, where the header report goes, to /dev/null.
void SilenceReport();

// Reads `data` as a TIM file and converts it, exactly as timtex does up to
// the output file, through the same functions, which return their errors.
// A refusal ends the input quietly; a broken invariant of an accepted input
// aborts.
void RunFuzzInput(const std::uint8_t* data, std::size_t size);

#endif  // TIMTEX_TESTS_FUZZ_FUZZ_ENTRY_H
