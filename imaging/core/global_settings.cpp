#include "imaging/core/global_settings.h"

#include <unistd.h>

#include "imaging/core/pixel_conv.h"

namespace ardenvale {

TPxGlobalSettings::TPxGlobalSettings() : ConvertPixelRow(DefaultConvertPixelRow) {}

int64_t TPxGlobalSettings::EffectiveMinFileSize() const {
  if (MinFileSize >= 0) return MinFileSize;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 33554432;
  const double total = static_cast<double>(pages) * static_cast<double>(pageSize);
  return static_cast<int64_t>(total / 1.1);
}

TPxGlobalSettings& PxGlobalSettings() {
  static TPxGlobalSettings settings;
  return settings;
}

}  // namespace ardenvale
