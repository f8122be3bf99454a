#pragma once

// The byte coders that the PDF and PostScript writers share: run-length data
// for the RunLengthDecode filter, ASCII85 text for ASCII85Decode, and the
// fitting of an image into a page area.

#include <cstdint>
#include <string>
#include <vector>

namespace ardenvale::documents {

// Appends the run-length codes of Data (PackBits codes over the whole buffer)
// and the end-of-data byte 128 to Out.
void RunLengthEncode(const uint8_t* data, int64_t length, std::vector<uint8_t>& out);

// Appends Adobe ASCII85 text of Data to Out: groups of four bytes as five
// characters ("z" for four zero bytes, n + 1 characters for a last group of
// n bytes), a CR LF once a line holds more than 74 characters, and "~>" CR LF
// at the end. Counter grows by the group characters only.
void Ascii85Encode(const uint8_t* data, int64_t length, std::string& out, int64_t& counter);

// Drawn size of an image of ImageWidth x ImageHeight scaled by the largest
// factor that fits AreaWidth x AreaHeight: each side is the exact product
// truncated, at least 1. Small images are enlarged.
struct TFittedSize {
  int64_t Width = 1;
  int64_t Height = 1;
};
TFittedSize FitImage(int64_t imageWidth, int64_t imageHeight, int64_t areaWidth,
                     int64_t areaHeight);

// Numbers with two decimals and a point, whatever the locale ("297.50").
std::string FormatFixed2(double value);

}  // namespace ardenvale::documents
