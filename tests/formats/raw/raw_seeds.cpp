// Seeds of the camera raw family for the robustness sweep and the fuzz
// harness: small DNG files laid out here (there is no raw writer), with the
// mosaic in the first directory or behind an embedded preview, turned, and
// with a 16-bit white level.

#include <string>
#include <vector>

#include "imaging/core/file_types.h"
#include "tests/formats/raw/dng_builder.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::robustness {

namespace {

std::vector<TSeed> RawSeeds() {
  std::vector<TSeed> seeds;
  auto add = [&](const std::string& name, const test::TDngLayout& layout) {
    TSeed s = MakeSeed("raw/" + name, ftRAW, ".dng", test::TDngBuilder::Build(layout));
    // The TIFF header and the first directory's entries (tags, types,
    // counts and values).
    AddRange(s, 0, 8);
    for (size_t e = 10; e + 12 <= s.Data.size() && e < 10 + 12 * 30; e += 12)
      AddRange(s, e + 4, e + 12);
    seeds.push_back(std::move(s));
  };
  test::TDngLayout plain;
  plain.Width = 24;
  plain.Height = 24;
  add("plain", plain);
  test::TDngLayout preview = plain;
  preview.Width = 30;
  preview.PreviewWidth = 8;
  preview.PreviewHeight = 6;
  preview.Orientation = 6;
  add("preview-turned", preview);
  test::TDngLayout deep = plain;
  deep.Height = 26;
  deep.WhiteLevel = 65535;
  deep.ExifDirectory = false;
  add("16-bit", deep);
  return seeds;
}

}  // namespace

const bool kRegistered = RegisterSeedFamily("raw", ftRAW, RawSeeds);

}  // namespace ardenvale::robustness
