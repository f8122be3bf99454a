/*
 * Keeps the process-wide imaging settings and checks image sizes against them. The constructor
 * installs the built-in row converter, then lets two environment variables replace the pixel and
 * byte limits through ParseLimit. ImageLimitProblem reads those limits, and EffectiveMinFileSize
 * turns the file-storage threshold into bytes. Callers of PxGlobalSettings share one mutable
 * object.
 */
#include "imaging/core/global_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include "imaging/core/pixel_conv.h"

namespace ardenvale {

namespace {

// An unset variable, or text that ParseLimit rejects, leaves the default limit in place.
void LimitFromEnvironment(const char* name, bool binary, int64_t& limit) {
  const char* text = std::getenv(name);
  int64_t v = 0;
  if (text && ParseLimit(text, binary, v)) limit = v;
}

}  // namespace

TPxGlobalSettings::TPxGlobalSettings() : ConvertPixelRow(DefaultConvertPixelRow) {
  LimitFromEnvironment("ARDENVALE_LIMIT_PIXELS", false, MaxPixels);
  LimitFromEnvironment("ARDENVALE_LIMIT_MEMORY", true, MaxImageBytes);
}

std::string TPxGlobalSettings::ImageLimitProblem(int64_t width, int64_t height,
                                                 int bitsPerPixel) const {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width <= 0 || height <= 0) return size + " is not an image size";
  // Both sides fit 31 bits here, so the products cannot overflow.
  if (width > INT32_MAX || height > INT32_MAX || width * height > MaxPixels)
    return size + " exceeds the pixel limit of " + std::to_string(MaxPixels);
  // Each row is rounded up to whole bytes: 10 x 3 pixels at 1 bit take (10 + 7) / 8 = 2 bytes a
  // row, 6 in all.
  const int64_t bytes = (width * std::max(bitsPerPixel, 1) + 7) / 8 * height;
  if (bytes > MaxImageBytes)
    return size + " needs " + std::to_string(bytes) + " bytes, above the memory limit of " +
           std::to_string(MaxImageBytes);
  return {};
}

bool ParseLimit(const std::string& text, bool binary, int64_t& value) {
  if (text.empty()) return false;
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // Up to 15 digits fit int64_t, so stoll cannot throw here.
  if (digits == 0 || digits > 15) return false;
  int64_t v = std::stoll(text.substr(0, digits));
  const std::string suffix = text.substr(digits);
  const int64_t unit = binary ? 1024 : 1000;
  if (suffix.empty()) {
  } else if (suffix == "K" || suffix == "k") {
    v *= unit;
  } else if (suffix == "M" || suffix == "m") {
    v *= unit * unit;
  } else if (suffix == "G" || suffix == "g") {
    v *= unit * unit * unit;
  } else {
    return false;
  }
  if (v < 1) return false;
  value = v;
  return true;
}

int64_t TPxGlobalSettings::EffectiveMinFileSize() const {
  if (MinFileSize >= 0) return MinFileSize;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // Falls back to 32 MiB when the system does not report its memory.
  if (pages <= 0 || pageSize <= 0) return 33554432;
  const double total = static_cast<double>(pages) * static_cast<double>(pageSize);
  return static_cast<int64_t>(total / 1.1);
}

TPxGlobalSettings& PxGlobalSettings() {
  // Built on the first call, so the environment is read once, at that moment.
  static TPxGlobalSettings settings;
  return settings;
}

}  // namespace ardenvale
