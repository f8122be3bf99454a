/*
 * Runs pixel rows through LittleCMS by two routes. CmykColorTransforms hands out one process-wide
 * pair of transforms between CMYK and sRGB, replaced when the profile path setting changes, while
 * TransformWithProfiles takes raw profile bytes plus layout codes and finds its transform in a
 * small cache. Both routes compare colour spaces before creating a transform, and trouble comes
 * back as null or false rather than as an exception. Mutexes cover the cached state only: pixels
 * are converted outside them, on transforms held through shared pointers.
 */
#include "imaging/core/color_mgmt.h"

#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#include "imaging/core/global_settings.h"

namespace ardenvale {

static_assert(std::endian::native == std::endian::little,
              "16-bit pixel layouts are handed to LittleCMS in host order");

namespace {

struct ProfileCloser {
  void operator()(void* p) const {
    if (p) cmsCloseProfile(p);
  }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
  void operator()(void* t) const {
    if (t) cmsDeleteTransform(t);
  }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// Perceptual intent at the highest precalculation quality. No one-pixel cache,
// so one transform can serve several threads at once.
constexpr cmsUInt32Number kTransformFlags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_NOCACHE;

class TLcmsCmykTransforms final : public TPxCmykTransforms {
 public:
  TLcmsCmykTransforms(TransformPtr toCmyk, TransformPtr toRgb)
      : toCmyk_(std::move(toCmyk)), toRgb_(std::move(toRgb)) {}

  void BGRToCMYK(const uint8_t* bgr, uint8_t* cmyk, int32_t count) const override {
    // Fixed stack buffers, about 7 KB together, avoid an allocation per row; longer runs go
    // through in pieces, so 1300 pixels become 512, 512 and 276.
    uint16_t in[kChunk * 3];
    uint16_t out[kChunk * 4];
    while (count > 0) {
      const int32_t n = std::min(count, kChunk);
      for (int32_t i = 0; i < n * 3; ++i) in[i] = static_cast<uint16_t>(bgr[i] * 257);
      cmsDoTransform(toCmyk_.get(), in, out, static_cast<cmsUInt32Number>(n));
      // The shift truncates and the subtraction inverts: full ink 65535 is stored as 0, no ink as
      // 255, and 0x80FF becomes 128, then 127.
      for (int32_t i = 0; i < n * 4; ++i) cmyk[i] = static_cast<uint8_t>(255 - (out[i] >> 8));
      bgr += n * 3;
      cmyk += n * 4;
      count -= n;
    }
  }

  void CMYKToBGR(const uint8_t* cmyk, uint8_t* bgr, int32_t count, int stride) const override {
    uint16_t out[kChunk * 3];
    while (count > 0) {
      const int32_t n = std::min(count, kChunk);
      // The 8-bit reversed input format hands each byte v over as
      // (255 - v) x 257, the ink value.
      cmsDoTransform(toRgb_.get(), cmyk, out, static_cast<cmsUInt32Number>(n));
      for (int32_t i = 0; i < n; ++i) {
        bgr[0] = static_cast<uint8_t>(out[3 * i] >> 8);
        bgr[1] = static_cast<uint8_t>(out[3 * i + 1] >> 8);
        bgr[2] = static_cast<uint8_t>(out[3 * i + 2] >> 8);
        bgr += stride;
      }
      cmyk += n * 4;
      count -= n;
    }
  }

 private:
  static constexpr int32_t kChunk = 512;
  TransformPtr toCmyk_;
  TransformPtr toRgb_;
};

// Needs both directions: a profile that yields only one of the two transforms counts as unusable.
// The profile handles close on return, which LittleCMS permits because a finished transform no
// longer needs them.
std::shared_ptr<const TPxCmykTransforms> BuildCmykTransforms(const std::string& path) {
  ProfilePtr cmyk(cmsOpenProfileFromFile(path.c_str(), "r"));
  // An RGB or grey profile also opens without error, but its channel count would not fit the
  // four-channel formats used below.
  if (!cmyk || cmsGetColorSpace(cmyk.get()) != cmsSigCmykData) return nullptr;
  ProfilePtr srgb(cmsCreate_sRGBProfile());
  if (!srgb) return nullptr;
  TransformPtr toCmyk(cmsCreateTransform(srgb.get(), TYPE_BGR_16, cmyk.get(), TYPE_CMYK_16,
                                         INTENT_PERCEPTUAL, kTransformFlags));
  TransformPtr toRgb(cmsCreateTransform(cmyk.get(), TYPE_CMYK_8_REV, srgb.get(), TYPE_BGR_16,
                                        INTENT_PERCEPTUAL, kTransformFlags));
  if (!toCmyk || !toRgb) return nullptr;
  return std::make_shared<TLcmsCmykTransforms>(std::move(toCmyk), std::move(toRgb));
}

// Pixel layouts of the shared colour-conversion routine as LittleCMS formats.
struct LayoutInfo {
  cmsUInt32Number format;
  cmsColorSpaceSignature space;
  int bytes;
};

// Codes without a case, 3 among them, return false and leave info as it was.
bool LayoutOf(int layout, LayoutInfo& info) {
  switch (layout) {
    case 0:
      info = {TYPE_RGB_8, cmsSigRgbData, 3};
      return true;
    case 1:
      info = {TYPE_BGR_8, cmsSigRgbData, 3};
      return true;
    case 2:
      info = {TYPE_CMYK_8_REV, cmsSigCmykData, 4};
      return true;
    case 4:
      info = {TYPE_Lab_8, cmsSigLabData, 3};
      return true;
    case 5:
      info = {TYPE_GRAY_8, cmsSigGrayData, 1};
      return true;
    case 6:
      info = {TYPE_GRAY_16, cmsSigGrayData, 2};
      return true;
    case 7:
      info = {TYPE_RGB_16, cmsSigRgbData, 6};
      return true;
    case 8:
      // Byte-swapped samples, which means big-endian ones on the little-endian hosts admitted by
      // the assertion at the top.
      info = {TYPE_RGB_16_SE, cmsSigRgbData, 6};
      return true;
    case 9:
      info = {TYPE_YCbCr_8, cmsSigYCbCrData, 3};
      return true;
    default:
      return false;
  }
}

// Our Lab bytes keep a and b as signed values; LittleCMS's 8-bit Lab has
// them offset by 128.
void FlipLabSign(uint8_t* lab, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Flipping the top bit adds 128 modulo 256 and undoes itself, so one function serves both
    // directions: -5 (0xFB) becomes 123 (0x7B) and back. The L byte stays as it is.
    lab[3 * i + 1] ^= 0x80;
    lab[3 * i + 2] ^= 0x80;
  }
}

ProfilePtr OpenProfile(const std::vector<uint8_t>& data) {
  if (data.empty()) return nullptr;
  return ProfilePtr(cmsOpenProfileFromMem(data.data(), static_cast<cmsUInt32Number>(data.size())));
}

// File-profile transforms are built once per (profile pair, layouts) and
// kept in a small cache: readers call the routine once per row.
struct CachedTransform {
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
  int sourceLayout;
  int destinationLayout;
  std::shared_ptr<void> transform;  // null: the pair cannot be transformed
};

// Guards gFileCache, whose entries are ordered from most to least recently used.
std::mutex gFileCacheMutex;
std::vector<CachedTransform> gFileCache;
constexpr size_t kFileCacheSize = 8;

std::shared_ptr<void> BuildFileTransform(const std::vector<uint8_t>& input,
                                         const std::vector<uint8_t>& output, int sourceLayout,
                                         int destinationLayout) {
  LayoutInfo src{}, dst{};
  if (!LayoutOf(sourceLayout, src) || !LayoutOf(destinationLayout, dst)) return nullptr;
  ProfilePtr in = OpenProfile(input);
  // Only an empty output profile selects sRGB; one that has bytes but does not open makes the
  // build fail. With sRGB the destination must be an RGB layout (0, 1, 7 or 8), or the space check
  // below rejects it.
  ProfilePtr out = output.empty() ? ProfilePtr(cmsCreate_sRGBProfile()) : OpenProfile(output);
  if (!in || !out) return nullptr;
  if (cmsGetColorSpace(in.get()) != src.space) return nullptr;
  if (cmsGetColorSpace(out.get()) != dst.space) return nullptr;
  void* t = cmsCreateTransform(in.get(), src.format, out.get(), dst.format, INTENT_PERCEPTUAL,
                               kTransformFlags);
  if (!t) return nullptr;
  return std::shared_ptr<void>(t, TransformDeleter{});
}

std::shared_ptr<void> FileTransform(const std::vector<uint8_t>& input,
                                    const std::vector<uint8_t>& output, int sourceLayout,
                                    int destinationLayout) {
  // Held during a build as well, so threads that start on the same file together create its
  // transform once and the others wait for it.
  std::lock_guard lock(gFileCacheMutex);
  for (auto it = gFileCache.begin(); it != gFileCache.end(); ++it) {
    if (it->sourceLayout == sourceLayout && it->destinationLayout == destinationLayout &&
        it->input == input && it->output == output) {
      // Copied before the rotation, after which the iterator refers to a different entry: a hit on
      // C in A, B, C leaves C, A, B.
      auto t = it->transform;
      std::rotate(gFileCache.begin(), it, it + 1);  // most recent first
      return t;
    }
  }
  // A null result is stored too, so an unusable pair costs one attempt instead of one for each
  // row.
  CachedTransform entry{input, output, sourceLayout, destinationLayout,
                        BuildFileTransform(input, output, sourceLayout, destinationLayout)};
  auto t = entry.transform;
  gFileCache.insert(gFileCache.begin(), std::move(entry));
  // Dropping the oldest entry does not pull a transform from under a thread still converting with
  // it, since that thread holds its own shared pointer.
  if (gFileCache.size() > kFileCacheSize) gFileCache.pop_back();
  return t;
}

}  // namespace

const std::vector<std::string>& DefaultCmykProfileCandidates() {
  static const std::vector<std::string> candidates = {
      "/usr/share/color/icc/ghostscript/default_cmyk.icc",
  };
  return candidates;
}

std::shared_ptr<const TPxCmykTransforms> CmykColorTransforms() {
  const TPxGlobalSettings& g = PxGlobalSettings();
  if (!g.CmykColorManagement) return nullptr;
  static std::mutex mutex;
  static bool built = false;
  static std::string builtFor;
  static std::shared_ptr<const TPxCmykTransforms> transforms;
  std::lock_guard lock(mutex);
  // The separate flag is needed because builtFor starts out empty, which equals the setting for
  // the default search; without it the first such call would return null without looking. It also
  // makes a failure stick until the path changes.
  if (built && builtFor == g.CmykProfilePath) return transforms;
  transforms.reset();
  // A configured path that fails gives null and does not fall back to the default candidates.
  if (!g.CmykProfilePath.empty()) {
    transforms = BuildCmykTransforms(g.CmykProfilePath);
  } else {
    for (const std::string& path : DefaultCmykProfileCandidates())
      if ((transforms = BuildCmykTransforms(path))) break;
  }
  built = true;
  builtFor = g.CmykProfilePath;
  return transforms;
}

bool IsValidIccProfile(const std::vector<uint8_t>& profile) {
  if (profile.empty()) return false;
  // Callers ask once per row; the last few answers are kept.
  static std::mutex mutex;
  // Newest first, at most four. A hit does not move its entry, so answers leave in order of
  // arrival.
  static std::vector<std::pair<std::vector<uint8_t>, bool>> recent;
  {
    std::lock_guard lock(mutex);
    for (const auto& [data, valid] : recent)
      if (data == profile) return valid;
  }
  // Opened with the lock released, so a slow parse does not block other callers. Two threads may
  // then add the same profile twice, with the same answer.
  const bool valid = OpenProfile(profile) != nullptr;
  std::lock_guard lock(mutex);
  recent.insert(recent.begin(), {profile, valid});
  if (recent.size() > 4) recent.pop_back();
  return valid;
}

bool TransformWithProfiles(const std::vector<uint8_t>& input, const std::vector<uint8_t>& output,
                           const uint8_t* source, int sourceLayout, uint8_t* destination,
                           int destinationLayout, int32_t count) {
  // Zero pixels succeed before the profiles are even looked at; a negative count fails.
  if (count <= 0) return count == 0;
  const std::shared_ptr<void> t = FileTransform(input, output, sourceLayout, destinationLayout);
  if (!t) return false;
  std::vector<uint8_t> labIn;
  if (sourceLayout == 4) {
    // The caller's pixels are const, so the sign flip works on a copy; Lab output can be flipped
    // in place after the transform.
    labIn.assign(source, source + static_cast<size_t>(count) * 3);
    FlipLabSign(labIn.data(), count);
    source = labIn.data();
  }
  cmsDoTransform(t.get(), source, destination, static_cast<cmsUInt32Number>(count));
  if (destinationLayout == 4) FlipLabSign(destination, count);
  return true;
}

}  // namespace ardenvale
