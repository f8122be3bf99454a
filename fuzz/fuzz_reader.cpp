// libFuzzer entry point for one reader, chosen at build time by the seed
// family ARDENVALE_FUZZ_FAMILY: the input goes through a stream load, a load of
// the second page, a parameter read, content detection and the page counter.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/register_formats.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"
#include "imaging/core/stream.h"
#include "imaging/io/format_module.h"
#include "imaging/io/image_io.h"
#include "imaging/io/registry.h"
#include "tests/imaging/robustness/robustness_mutate.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace {

using namespace ardenvale;

int32_t gFileType = 0;

// Reads the first, middle and last byte of every row, so a row outside its
// allocation shows up under the address sanitizer without the cost of
// reading a gigapixel image byte by byte.
uint64_t Touch(const TPxBitmap& image) {
  uint64_t sum = 0;
  if (image.IsEmpty()) return 0;
  const int64_t last = image.RowLen() - 1;
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.Scanline(y);
    sum += row[0] + row[last / 2] + row[last];
  }
  if (const TPxBitmap* alpha = image.AlphaChannelIfAny()) sum += Touch(*alpha);
  return sum;
}

void Load(const std::vector<uint8_t>& data, int32_t page) {
  TPxBitmap image;
  TImageIO io(&image);
  io.Params().SetImageIndex(page);
  TPxSpanStream stream(data.data(), static_cast<int64_t>(data.size()));
  if (io.LoadFromStream(stream, gFileType)) {
    volatile uint64_t sum = Touch(image);
    (void)sum;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  formats::RegisterBuiltinFormats();
  // A kilobyte of AV1 or G4 data can rightly declare a 20000 x 7000 picture;
  // decoding it is legal but takes seconds under the sanitizers and hides the
  // faults the fuzzer is after. The robustness sweep runs under the same
  // lowered limits.
  TPxGlobalSettings& limits = PxGlobalSettings();
  limits.MaxPixels = int64_t{64} << 20;
  limits.MaxImageBytes = int64_t{256} << 20;
  gFileType = robustness::SeedFamilyFileType(ARDENVALE_FUZZ_FAMILY);
  return gFileType != 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> data(bytes, bytes + size);
  // Checksums would stop nearly every mutant before the decoder.
  if (gFileType == ftPNG) robustness::FixPngCrcs(data);
  const auto length = static_cast<int64_t>(data.size());

  Load(data, 0);
  // Formats with pages are also read at their second page.
  if (const TFormatModule* m = FindFormat(gFileType); m && m->MultiPage) Load(data, 1);
  {
    TImageIO probe;
    TPxSpanStream stream(data.data(), length);
    probe.ReadParamsFromStream(stream, gFileType);
  }
  {
    TPxSpanStream stream(data.data(), length);
    FindStreamFormat(stream);
  }
  if (const TFormatModule* codec = FindFormat(gFileType); codec && codec->CountPages) {
    TPxSpanStream stream(data.data(), length);
    codec->CountPages(stream);
  }
  return 0;
}
