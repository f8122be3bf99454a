/*
 * Converts the 18-byte TGA header to and from THeader, and dates to and from text. Header numbers
 * are put together byte by byte, low byte first, so the host's byte order and alignment do not
 * matter. ParseDate passes its result through ValidDate, while DateText formats whatever it is
 * given.
 */
#include <cstdio>
#include <ctime>

#include "formats/tga/tga_internal.h"

namespace ardenvale::tga_detail {

namespace {

uint16_t LE16(const uint8_t* p) {
  // Bytes 34 12 (hex) give 0x1234.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool LeapYear(int y) {
  // 2000 is a leap year, 1900 is not.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

THeader ParseHeader(const uint8_t* h) {
  THeader r;
  r.idLength = h[0];
  r.mapType = h[1];
  r.imageType = h[2];
  r.mapFirst = LE16(h + 3);
  r.mapLength = LE16(h + 5);
  r.mapEntryBits = h[7];
  r.xOrigin = LE16(h + 8);
  r.yOrigin = LE16(h + 10);
  r.width = LE16(h + 12);
  r.height = LE16(h + 14);
  r.depth = h[16];
  r.descriptor = h[17];
  return r;
}

// The caller provides room for 18 bytes; the offsets must mirror those in ParseHeader.
void FormatHeader(const THeader& r, uint8_t* h) {
  h[0] = r.idLength;
  h[1] = r.mapType;
  h[2] = r.imageType;
  PutLE16(h + 3, r.mapFirst);
  PutLE16(h + 5, r.mapLength);
  h[7] = r.mapEntryBits;
  PutLE16(h + 8, r.xOrigin);
  PutLE16(h + 10, r.yOrigin);
  PutLE16(h + 12, r.width);
  PutLE16(h + 14, r.height);
  h[16] = r.depth;
  h[17] = r.descriptor;
}

bool ValidDate(const TDateParts& d) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.year < 1 || d.year > 2499 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  // The month was checked above, so the index stays within the table.
  const int days = kDays[d.month - 1] + (d.month == 2 && LeapYear(d.year) ? 1 : 0);
  return d.day <= days && d.hour >= 0 && d.hour < 24 && d.minute >= 0 && d.minute < 60 &&
         d.second >= 0 && d.second < 60;
}

std::string DateText(const TDateParts& d) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return text;
}

bool ParseDate(const std::string& text, TDateParts& d) {
  TDateParts p;
  // %n stores the characters consumed and is not counted in the 6, so comparing it with the length
  // rejects trailing text.
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &p.year, &p.month, &p.day, &p.hour,
                  &p.minute, &p.second, &used) != 6 ||
      static_cast<size_t>(used) != text.size() || !ValidDate(p))
    return false;
  // Assigned only on success; "2023-02-29 10:00:00" scans but fails ValidDate, leaving d as it
  // was.
  d = p;
  return true;
}

TDateParts CurrentDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  TDateParts d;
  d.year = local.tm_year + 1900;
  d.month = local.tm_mon + 1;
  d.day = local.tm_mday;
  return d;
}

}  // namespace ardenvale::tga_detail
