#pragma once

// Small valid files of every readable format, made at run time with our own
// writers (and a few hand-built layouts the writers never produce). They are
// the starting points of the mutation sweep and of the fuzz corpora.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ardenvale::robustness {

// Half-open byte range [Begin, End).
struct TByteRange {
  size_t Begin = 0;
  size_t End = 0;
};

struct TSeed {
  std::string Name;  // "png/rgba-interlaced"
  int32_t FileType = 0;
  std::string Extension;  // ".png"
  // Pages or frames; the sweep also loads the last one.
  int32_t PageCount = 1;
  // The data carries the driver's 12-byte stream header.
  bool StreamHeader = false;
  // A file of this data loads by its extension or content (stream headers
  // and header-less resources load only from a stream of their type).
  bool FileForm = true;
  std::vector<uint8_t> Data;
  // Where header fields live: the sweep writes boundary values there.
  std::vector<TByteRange> Fields;
};

// The format families of the sweep: "bmp", "wbmp", "pnm", "png", "gif",
// "tiff", "jpeg", then the families registered by the formats' own seed files
// (tests/formats/<name>/<name>_seeds.cpp), in name order.
std::vector<std::string> SeedFamilies();

// Every seed of one family. Throws std::runtime_error when one of our writers
// fails to produce a seed, so a writer fault never shrinks the sweep silently.
std::vector<TSeed> BuildSeeds(const std::string& family);

// The file type whose reader a family's seeds exercise; 0 for an unknown
// family.
int32_t SeedFamilyFileType(const std::string& family);

// A format's seed file registers its family at namespace scope:
//   const bool kRegistered = RegisterSeedFamily("tga", ftTGA, TgaSeeds);
// Every *_seeds.cpp under tests/formats is built into the sweep and the fuzz
// harnesses.
using TSeedBuilder = std::vector<TSeed> (*)();
bool RegisterSeedFamily(const std::string& name, int32_t fileType, TSeedBuilder build);

// Helpers for seed builders.
TSeed MakeSeed(std::string name, int32_t fileType, std::string extension,
               std::vector<uint8_t> data);
// Marks [Begin, End) as a header field (clipped to the data).
void AddRange(TSeed& seed, size_t begin, size_t end);

}  // namespace ardenvale::robustness
