#pragma once

// Colour management through LittleCMS 2: the two process-wide CMYK transforms
// used by the pixel-format conversions, and the file-profile step of the
// shared colour-conversion routine.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ardenvale {

// The CMYK <-> sRGB transform pair. LittleCMS works on 16-bit values here:
// stored CMYK bytes are inverted, so a byte v is widened to the ink
// 257 * (255 - v), an RGB byte c to 257 * c; results keep their high byte,
// CMYK ones inverted again for storage. Safe for concurrent use.
class TPxCmykTransforms {
 public:
  virtual ~TPxCmykTransforms() = default;
  // Count B,G,R pixels (3 bytes each) into inverted C,M,Y,K bytes.
  virtual void BGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int32_t count) const = 0;
  // Count inverted C,M,Y,K pixels into B,G,R bytes; Stride is the byte step
  // between destination pixels (3 for px24RGB, 4 for px32RGB, whose fourth
  // byte is left alone).
  virtual void CMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int32_t count,
                         int stride = 3) const = 0;
};

// The transforms when CmykColorManagement is on and both profiles open; null
// otherwise, in which case the conversion formulas apply. Built once per
// profile path on first use and kept for the life of the process.
std::shared_ptr<const TPxCmykTransforms> CmykColorTransforms();

// Where the CMYK press profile is looked for when the global setting
// CmykProfilePath is empty: the coated web-offset press profile that Debian's
// Ghostscript data package installs.
const std::vector<std::string>& DefaultCmykProfileCandidates();

// True when Profile holds an ICC profile that LittleCMS can open.
bool IsValidIccProfile(const std::vector<uint8_t>& profile);

// File-profile step: transforms Count pixels from the Input profile to the
// Output profile (the built-in sRGB profile when Output is empty). Layout
// codes are those of the shared colour-conversion routine. Fails (returns
// false, Destination untouched) when either profile is not valid, when the
// input profile's colour space does not match SourceLayout, or when the
// output profile's colour space does not match DestinationLayout.
bool TransformWithProfiles(const std::vector<uint8_t>& input, const std::vector<uint8_t>& output,
                           const uint8_t* source, int sourceLayout, uint8_t* destination,
                           int destinationLayout, int32_t count);

}  // namespace ardenvale
