#pragma once

// A deterministic mutation engine: from a seed file it makes truncated copies
// and copies with flipped bytes and bits, inserted or removed runs, copied
// blocks and boundary values written over header fields. The same generator
// seed always gives the same mutants, so a failure names its reproducer.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::robustness {

struct TMutant {
  std::vector<uint8_t> Data;
  std::string What;  // "flip@12 insert@40+7 ..."
};

// Every length up to a small header size, then lengths spread over the rest
// of the file, ending just short of it. Sorted, without the full size.
std::vector<size_t> TruncationLengths(size_t size, size_t spread);

class TMutator {
 public:
  explicit TMutator(uint32_t seed) : rng_(seed) {}
  // One to four stacked mutations of Seed.
  TMutant Next(const TSeed& seed);

 private:
  size_t Below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }
  size_t AnyPosition(const TSeed& seed, size_t size);
  size_t FieldPosition(const TSeed& seed, size_t size);
  void MutateOnce(const TSeed& seed, std::vector<uint8_t>& d, std::string& what);

  std::mt19937 rng_;
};

// Recomputes the CRC of every complete PNG chunk, so a mutant reaches the
// decoder instead of stopping at the first checksum.
void FixPngCrcs(std::vector<uint8_t>& data);

}  // namespace ardenvale::robustness
