// What the TIM reader's Fail throws in timtex-tile: the reader's message
// with the path filled in, so that one bad input ends only its own
// conversion, not the whole batch.
#ifndef TIMTEX_TILE_TIM_READ_ERROR_H
#define TIMTEX_TILE_TIM_READ_ERROR_H

#include <string>

struct TimReadError {
  std::string message;  // without the trailing newline
};

#endif  // TIMTEX_TILE_TIM_READ_ERROR_H
