// For measuring the quantizer only: what libimagequant alone makes of a
// tile, which the quality bench sets beside QuantizeTile's result to show
// what the refinement gains. No program calls it.
#ifndef TIMTEX_QUANTIZE_QUANTIZE_UNREFINED_H
#define TIMTEX_QUANTIZE_QUANTIZE_UNREFINED_H

#include <cstddef>
#include <cstdint>

#include "quantize/quantize.h"

// The same tile through libimagequant alone, with the settings QuantizeTile starts from and
// without refinement or dither: its palette rounded to 4 bits per channel, each pixel remapped by
// libimagequant. The quality measurement reports it to show what the refinement gains.
bool QuantizeTileUnrefined(const std::uint16_t* colours, std::size_t width, std::size_t height,
                           QuantizedTile& out);

#endif  // TIMTEX_QUANTIZE_QUANTIZE_UNREFINED_H
