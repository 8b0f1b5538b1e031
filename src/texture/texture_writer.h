// Texture writer: the converter's step that turns a loaded 4-bit or 8-bit
// CLUT TIM image into the 544-byte texture file (tim_texture.h has the
// rules, texture_format.h the layout, docs/format.md both in full).
//
// Images that cannot convert are refused after the header report and before
// the output is opened; docs/timtex.1 lists every message and exit status.
#ifndef TIMTEX_TEXTURE_TEXTURE_WRITER_H
#define TIMTEX_TEXTURE_TEXTURE_WRITER_H

#include "texture/tim_texture.h"
#include "tim/tim_core.h"

// Prints the header report, converts `image` and writes the texture file at
// `outputPath`. Never returns on failure: prints the message and exits with
// status -1.
void WriteTexture(const char* outputPath, const TimImage& image);

#endif  // TIMTEX_TEXTURE_TEXTURE_WRITER_H
