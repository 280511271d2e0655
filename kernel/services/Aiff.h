// AIFF sound files: the writer of the current context's output, the 80-bit
// extended numbers in which AIFF stores its sample rate, and the text chunk
// that outside callers append and look up.
//
// A saved file is the 54-byte header (FORM, COMM of 18 bytes, SSND with
// offset and block size 0) and the interleaved big-endian samples; nothing
// follows the samples (no pad byte after an odd number of bytes).
#ifndef PHERIN_SERVICES_AIFF_H
#define PHERIN_SERVICES_AIFF_H

#include <cstdint>

#include "pherin.h"

// Writes `frames` frames of the current context's output, from frame 0, as
// an AIFF file of `channels` channels at `bitDepth` bits (8, 16, 24 or 32):
// each sample multiplier × s, truncated toward zero (saturated at the
// width's limits, a value that is not a number written as 0). Frames past
// the computed output are written as zeros, so the data always matches the
// header. The file is written beside path and moved over it once complete:
// a failed save leaves an earlier file of that name as it was. 0, or -1
// (an unopenable path reported as "error with filename %s\n").
PHERIN_API int save_aiff(const char* path, std::uint32_t frames, short channels, double rate, unsigned bitDepth,
                         float multiplier);

// The 10-byte big-endian extended-precision form of value (ten zero bytes
// for 0 and for a NaN; exponent 0x7FFF and a zero mantissa for infinities
// and values beyond the range), and back (0, with the sign, for an
// exponent of 0x7FFF).
PHERIN_API void ConvertToIeeeExtended(double value, char* bytes);
PHERIN_API double ConvertFromIeeeExtended(const char* bytes);

// add_text_to_aiff_file and get_text_from_aiff_file are declared in
// pherin.h: the text chunk is appended behind whatever the file holds, and
// the search walks the chunks at the top level of the file (the FORM chunk
// stepped over whole); a chunk that runs past the end of the file is
// reported and refused.

#endif
