/*
 * Builds a palette of a requested size for an image and maps 24-bit colours to its entries.
 * Construction does all the work: the pixel format, the colours present and the global settings
 * decide the method, and the tables that method needs are kept for Map. Palette images keep their
 * own entries, grey images get an even ramp, and images with few enough colours get exactly those.
 * The others go to a neural net or to box splitting. Map then looks up according to the stored
 * method.
 */
#include "imaging/proc/quantizer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "imaging/core/arith.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

bool IsGreyFormat(TPxPixelFormat f) {
  return f == px1g || f == px8g || f == px16g || f == px32f;
}

// Needs 3-byte pixels. An image without pixels counts as grey.
bool IsGreyRGBImage(const TPxBitmap& rgb) {
  for (int32_t y = 0; y < rgb.Height(); ++y) {
    const uint8_t* p = rgb.Scanline(y);
    for (int32_t x = 0; x < rgb.Width(); ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

bool IsGreyPalette(const std::vector<TRGB>& palette) {
  return std::all_of(palette.begin(), palette.end(),
                     [](const TRGB& c) { return c.r == c.g && c.g == c.b; });
}

// The caller must keep used within the palette size. Equal distances keep the lowest index.
int NearestEntry(const std::vector<TRGB>& palette, int used, TRGB c) {
  int best = 0;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < used; ++i) {
    const TRGB& p = palette[static_cast<size_t>(i)];
    const int dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exact palette: the distinct colours in order of first appearance.

struct TPxQuantizer::TExactTable {
  // Maps a 24-bit colour to its position in colours; the two grow together, so the position is
  // also the palette index.
  std::unordered_map<uint32_t, int> index;
  std::vector<TRGB> colours;

  // False as soon as more than Limit distinct colours appear.
  bool Collect(const TPxBitmap& rgb, int limit) {
    for (int32_t y = 0; y < rgb.Height(); ++y) {
      const uint8_t* p = rgb.Scanline(y);
      // No 24-bit key can equal this value, so the first pixel of a row is not skipped. Runs of
      // one colour then avoid the hash lookup.
      uint32_t last = 0xFFFFFFFF;
      for (int32_t x = 0; x < rgb.Width(); ++x, p += 3) {
        const uint32_t key = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        if (key == last) continue;
        last = key;
        if (index.contains(key)) continue;
        // Tested only for a new colour, so an image with exactly Limit colours succeeds. After a
        // failure the table is only partly filled and must not be used for mapping.
        if (static_cast<int>(colours.size()) >= limit) return false;
        index.emplace(key, static_cast<int>(colours.size()));
        colours.push_back(TRGB{p[0], p[1], p[2]});
      }
    }
    return true;
  }
};

// ---------------------------------------------------------------------------
// Variance box split on 32 levels per channel.

struct TPxQuantizer::TBoxTable {
  // Five bits per channel: 8-bit values are shifted right by 3, which gives 32768 cells.
  static constexpr int kLevels = 32;
  static constexpr int kCells = kLevels * kLevels * kLevels;

  struct TBox {
    std::array<int, 3> lo{0, 0, 0};                    // per channel red, green, blue
    std::array<int, 3> hi{kLevels, kLevels, kLevels};  // exclusive
    std::array<std::array<int64_t, kLevels>, 3> hist{};
    int64_t count = 0;
    std::array<double, 3> mean{0.0, 0.0, 0.0};
    double error = 0.0;
  };

  // Pixels per cell; labels holds the box number of each cell once Run has finished.
  std::vector<int64_t> cells = std::vector<int64_t>(kCells, 0);
  std::vector<int32_t> labels = std::vector<int32_t>(kCells, 0);
  std::vector<TBox> boxes;
  int64_t pixels = 0;

  // Blue varies fastest, so Measure can fix red and green and walk along blue in adjacent memory.
  static int CellIndex(int r, int g, int b) { return (r * kLevels + g) * kLevels + b; }

  void CountPixels(const TPxBitmap& rgb) {
    for (int32_t y = 0; y < rgb.Height(); ++y) {
      const uint8_t* p = rgb.Scanline(y);
      for (int32_t x = 0; x < rgb.Width(); ++x, p += 3)
        ++cells[static_cast<size_t>(CellIndex(p[2] >> 3, p[1] >> 3, p[0] >> 3))];
    }
    pixels = static_cast<int64_t>(rgb.Width()) * rgb.Height();
  }

  // Marginal histograms, count, means and error of Box from the 3-D table.
  void Measure(TBox& box) const {
    // Split measures copies of a parent box, so the inherited histogram has to be cleared first.
    box.hist = {};
    box.count = 0;
    for (int r = box.lo[0]; r < box.hi[0]; ++r)
      for (int g = box.lo[1]; g < box.hi[1]; ++g) {
        const int64_t* row = &cells[static_cast<size_t>(CellIndex(r, g, 0))];
        for (int b = box.lo[2]; b < box.hi[2]; ++b) {
          const int64_t n = row[b];
          if (n == 0) continue;
          box.hist[0][r] += n;
          box.hist[1][g] += n;
          box.hist[2][b] += n;
          box.count += n;
        }
      }
    box.error = 0.0;
    box.mean = {0.0, 0.0, 0.0};
    // An empty box keeps error 0 and is therefore not chosen for splitting.
    if (box.count == 0 || pixels == 0) return;
    double squares = 0.0;
    for (int c = 0; c < 3; ++c) {
      int64_t sum = 0;
      for (int v = box.lo[c]; v < box.hi[c]; ++v) sum += box.hist[c][v] * v;
      const double mean = static_cast<double>(sum) / static_cast<double>(box.count);
      box.mean[c] = mean;
      for (int v = box.lo[c]; v < box.hi[c]; ++v) {
        const double d = v - mean;
        squares += static_cast<double>(box.hist[c][v]) * d * d;
      }
    }
    // Divided by the pixels of the whole image, not of the box, so errors of different boxes can
    // be compared and added. Example: two pixels at level 0 and two at level 4 in one channel have
    // mean 2 and squares 16; in an image of 16 pixels the error is 1.
    box.error = squares / static_cast<double>(pixels);
  }

  // The cut of Box in Channel with the best score, as the last bin of the
  // first part; -1 when the channel cannot be split.
  static int FindCut(const TBox& box, int channel) {
    const int lo = box.lo[channel], hi = box.hi[channel];
    if (lo + 1 == hi) return -1;
    const auto& count = box.hist[channel];
    const int64_t m = box.count;
    const double mean = box.mean[channel];
    // Only cuts between the midpoints on either side of the mean are tried. Example: lo = 0, hi =
    // 32 and mean = 10 give candidates 5 to 21, with bins 0 to 4 counted beforehand.
    const int first = static_cast<int>(RoundHalfEven((lo + mean) / 2.0));
    const int last = std::min(static_cast<int>(RoundHalfEven((mean + hi) / 2.0)), hi - 1);
    int64_t s = 0;
    for (int v = lo; v < first; ++v) s += count[v];
    double t = 0.0;
    int cut = -1;
    int64_t cutCount = 0;
    double bestScore = 0.0;
    for (int candidate = first; candidate <= last; ++candidate) {
      s += count[candidate];
      // All pixels are in the first part now; going on would divide by m - s = 0.
      if (s == m) break;
      t += static_cast<double>(count[candidate]) * candidate / static_cast<double>(m);
      const double score =
          static_cast<double>(s) / static_cast<double>(m - s) * (mean - t) * (mean - t);
      // The first candidate is taken whatever its score; later ones must be strictly better, so
      // ties keep the earlier cut.
      if (cut < 0 || score > bestScore) {
        bestScore = score;
        cut = candidate;
        cutCount = s;
      }
    }
    if (cut < 0 || cutCount == 0 || cutCount == m) return -1;
    return cut;
  }

  // Splits the box at Index in the channel that leaves the smallest error;
  // false when no channel can be split.
  bool Split(size_t index) {
    // This reference may dangle once push_back grows the vector, so it must not be read after
    // that.
    const TBox& box = boxes[index];
    bool found = false;
    double bestError = 0.0;
    TBox bestFirst, bestSecond;
    for (int c = 0; c < 3; ++c) {
      const int cut = FindCut(box, c);
      if (cut < 0) continue;
      TBox first = box, second = box;
      // The cut bin belongs to the first part; as hi is exclusive and lo inclusive, both become
      // cut + 1.
      first.hi[c] = cut + 1;
      second.lo[c] = cut + 1;
      Measure(first);
      Measure(second);
      if (first.count == 0 || second.count == 0) continue;
      const double error = first.error + second.error;
      if (!found || error < bestError) {
        found = true;
        bestError = error;
        bestFirst = first;
        bestSecond = second;
      }
    }
    if (!found) return false;
    // The first part takes over the old index and the second goes to the end, so the other boxes
    // keep their numbers.
    boxes[index] = bestFirst;
    boxes.push_back(bestSecond);
    return true;
  }

  // Runs once per table, since the cell counts and boxes only accumulate. The box with the largest
  // error is split until there are enough boxes or none has an error left.
  void Run(const TPxBitmap& rgb, int count) {
    CountPixels(rgb);
    boxes.emplace_back();
    Measure(boxes.back());
    while (static_cast<int>(boxes.size()) < count) {
      size_t worst = 0;
      for (size_t i = 1; i < boxes.size(); ++i)
        if (boxes[i].error > boxes[worst].error) worst = i;
      if (!(boxes[worst].error > 0.0)) break;
      // A box that cannot be split gets error 0 so that it is not picked again; otherwise the loop
      // would choose it forever.
      if (!Split(worst)) boxes[worst].error = 0.0;
    }
    // The boxes divide the cube without gaps or overlaps, so cells that held no pixel are labelled
    // as well and Map has an answer for colours not in the image.
    for (size_t i = 0; i < boxes.size(); ++i) {
      const TBox& box = boxes[i];
      for (int r = box.lo[0]; r < box.hi[0]; ++r)
        for (int g = box.lo[1]; g < box.hi[1]; ++g)
          for (int b = box.lo[2]; b < box.hi[2]; ++b)
            labels[static_cast<size_t>(CellIndex(r, g, b))] = static_cast<int32_t>(i);
    }
  }

  // Back from 0..31 to 8 bits: a mean of 15.6 rounds to 16 and gives 128. The largest result is 31
  // * 8 = 248.
  static uint8_t Level(double mean) { return static_cast<uint8_t>(RoundHalfEven(mean) * 8); }
  TRGB Colour(size_t i) const {
    const TBox& box = boxes[i];
    return MakeRGB(Level(box.mean[0]), Level(box.mean[1]), Level(box.mean[2]));
  }

  // Example: 0xFF8040 has levels 31, 16 and 8, which is cell (31 * 32 + 16) * 32 + 8 = 32264.
  int Map(uint32_t rgb24) const {
    const int r = static_cast<int>((rgb24 >> 16) & 0xFF) >> 3;
    const int g = static_cast<int>((rgb24 >> 8) & 0xFF) >> 3;
    const int b = static_cast<int>(rgb24 & 0xFF) >> 3;
    return labels[static_cast<size_t>(CellIndex(r, g, b))];
  }
};

// ---------------------------------------------------------------------------
// NeuQuant: a one-dimensional self-organising map of N neurons over the
// colour cube, with values scaled by 16 while learning.

class TPxQuantizer::TNeuralNet {
 public:
  // The neurons start evenly spaced along the grey diagonal, in values scaled by 16: neuron 128 of
  // 256 starts at 2048 in each channel. Every neuron begins with the same share of the frequency
  // total.
  explicit TNeuralNet(int size)
      : size_(size),
        net_(static_cast<size_t>(size)),
        bias_(static_cast<size_t>(size), 0),
        freq_(static_cast<size_t>(size), kIntBias / size),
        radpower_(static_cast<size_t>(std::max(size >> 3, 1)), 0) {
    for (int i = 0; i < size_; ++i) {
      const int64_t v = (int64_t{i} << (kNetBiasShift + 8)) / size_;
      net_[static_cast<size_t>(i)] = {v, v, v, i};
    }
  }

  void Learn(const TPxBitmap& rgb, int samplingFactor) {
    const int64_t pixels = static_cast<int64_t>(rgb.Width()) * rgb.Height();
    if (pixels == 0) return;
    // The factor must be at least 1. Larger factors take fewer samples and let alpha fall more
    // slowly: the divisor is 30 for factor 1 and 39 for factor 30.
    const int64_t alphaDec = 30 + (samplingFactor - 1) / 3;
    const int64_t samples = (3 * pixels) / (3 * samplingFactor);
    // Samples between two decay steps, about a hundred steps in all. Example: 307200 pixels with
    // factor 10 give 30720 samples and delta 307. The minimum of 1 keeps the modulo below from
    // dividing by zero.
    const int64_t delta = std::max<int64_t>(samples / kCycles, 1);
    int64_t alpha = kInitAlpha;
    int64_t radius = int64_t{size_ >> 3} << kRadiusBiasShift;
    int rad = 0;
    UpdateRadPower(radius, alpha, rad);
    const int64_t step = PixelStep(pixels);
    int64_t position = 0;
    for (int64_t i = 0; i < samples;) {
      const int32_t y = static_cast<int32_t>(position / rgb.Width());
      const int32_t x = static_cast<int32_t>(position % rgb.Width());
      const uint8_t* p = rgb.Scanline(y) + 3 * static_cast<int64_t>(x);
      const int64_t b = int64_t{p[0]} << kNetBiasShift;
      const int64_t g = int64_t{p[1]} << kNetBiasShift;
      const int64_t r = int64_t{p[2]} << kNetBiasShift;
      const int winner = Contest(b, g, r);
      AlterSingle(alpha, winner, b, g, r);
      if (rad > 0) AlterNeighbours(rad, winner, b, g, r);
      position = (position + step) % pixels;
      ++i;
      // Learning cools down: alpha goes from 1024 to 990 at the first step. With 256 neurons the
      // radius goes from 2048 to 1980, so rad falls from 32 to 30.
      if (i % delta == 0) {
        alpha -= alpha / alphaDec;
        radius -= radius / kRadiusDec;
        UpdateRadPower(radius, alpha, rad);
      }
    }
  }

  // Brings the neurons back to 0..255 and writes them as the palette.
  void Unbias(std::vector<TRGB>& palette) {
    // Follows Learn and precedes BuildIndex, which uses green as an index into 256 entries. Adding
    // 8 before the shift rounds to nearest: 2040 becomes 128, 2039 becomes 127. The clamp guards
    // the byte casts.
    for (int i = 0; i < size_; ++i) {
      auto& n = net_[static_cast<size_t>(i)];
      for (int c = 0; c < 3; ++c)
        n[c] = std::clamp<int64_t>((n[c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255);
      // Remembers the palette position before BuildIndex reorders the neurons; Search returns this
      // number, not the sorted position.
      n[3] = i;
      palette[static_cast<size_t>(i)] =
          TRGB{static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2])};
    }
  }

  // Sorts the network by green and indexes the start position of each green.
  void BuildIndex() {
    // A green that occurs points to the middle of its group, a missing one to the first neuron
    // with a higher green, and those above the last to the last neuron. Example: greens 10, 10,
    // 10, 20 give index_[10] = 1, index_[11] to index_[19] = 3 and 3 from 20 on.
    const int maxPos = size_ - 1;
    int previous = 0, start = 0;
    for (int i = 0; i < size_; ++i) {
      int smallPos = i;
      int64_t smallVal = net_[static_cast<size_t>(i)][1];
      for (int j = i + 1; j < size_; ++j)
        if (net_[static_cast<size_t>(j)][1] < smallVal) {
          smallPos = j;
          smallVal = net_[static_cast<size_t>(j)][1];
        }
      if (i != smallPos)
        std::swap(net_[static_cast<size_t>(i)], net_[static_cast<size_t>(smallPos)]);
      if (smallVal != previous) {
        index_[static_cast<size_t>(previous)] = (start + i) >> 1;
        for (int64_t j = previous + 1; j < smallVal; ++j) index_[static_cast<size_t>(j)] = i;
        previous = static_cast<int>(smallVal);
        start = i;
      }
    }
    index_[static_cast<size_t>(previous)] = (start + maxPos) >> 1;
    for (int j = previous + 1; j < 256; ++j) index_[static_cast<size_t>(j)] = maxPos;
    // The search reads only 0..255 values: a compact copy keeps it in cache.
    sorted_.resize(net_.size());
    for (size_t i = 0; i < net_.size(); ++i)
      for (int c = 0; c < 4; ++c) sorted_[i][c] = static_cast<int32_t>(net_[i][c]);
  }

  // Search through a cache of recent answers: a photograph holds far fewer
  // distinct colours than pixels, and the search is the slow part of mapping.
  int CachedSearch(uint32_t rgb24) const {
    // Allocated at the first lookup, so a quantiser that maps nothing does not pay for the table.
    if (cache_.empty()) cache_.assign(kCacheSize, TCacheEntry{});
    // The multiplication spreads the colour over 32 bits and the top 18 select the slot. Colours
    // that share a slot overwrite each other, which costs a new search but gives no wrong answer,
    // because the key is compared.
    TCacheEntry& e = cache_[(rgb24 * 2654435761u) >> (32 - kCacheBits)];
    if (e.key != rgb24 + 1) {
      e.key = rgb24 + 1;
      e.index = Search(static_cast<int>(rgb24 & 0xFF), static_cast<int>((rgb24 >> 8) & 0xFF),
                       static_cast<int>((rgb24 >> 16) & 0xFF));
    }
    return e.index;
  }

  // Index of the neuron nearest to the colour, searching outward from the
  // colour's green entry.
  int Search(int b, int g, int r) const {
    // Above the largest possible distance, 3 * 255 = 765, so the first neuron examined is
    // accepted.
    int bestD = 1000;
    int best = 0;
    int i = index_[static_cast<size_t>(g)];
    int j = i - 1;
    while (i < size_ || j >= 0) {
      if (i < size_) {
        const auto& p = sorted_[static_cast<size_t>(i)];
        int dist = p[1] - g;
        // The green difference alone is a lower bound for the whole distance. As the neurons are
        // sorted by green, none further in this direction can be closer, so the direction is
        // closed.
        if (dist >= bestD) {
          i = size_;
        } else {
          ++i;
          // Negative only when no neuron has a green as high as the colour's, because index_ then
          // gives the last neuron.
          if (dist < 0) dist = -dist;
          dist += std::abs(p[0] - b);
          if (dist < bestD) {
            dist += std::abs(p[2] - r);
            if (dist < bestD) {
              bestD = dist;
              best = p[3];
            }
          }
        }
      }
      if (j >= 0) {
        const auto& p = sorted_[static_cast<size_t>(j)];
        int dist = g - p[1];
        if (dist >= bestD) {
          j = -1;
        } else {
          --j;
          if (dist < 0) dist = -dist;
          dist += std::abs(p[0] - b);
          if (dist < bestD) {
            dist += std::abs(p[2] - r);
            if (dist < bestD) {
              bestD = dist;
              best = p[3];
            }
          }
        }
      }
    }
    return best;
  }

 private:
  static constexpr int kNetBiasShift = 4;
  static constexpr int64_t kCycles = 100;
  static constexpr int kIntBiasShift = 16;
  static constexpr int64_t kIntBias = int64_t{1} << kIntBiasShift;
  static constexpr int kGammaShift = 10;
  static constexpr int kBetaShift = 10;
  static constexpr int64_t kBeta = kIntBias >> kBetaShift;
  static constexpr int64_t kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
  // The radius carries 6 fractional bits, so it can shrink by less than one neuron per step; alpha
  // likewise counts in 1/1024, with 1024 meaning a full move.
  static constexpr int kRadiusBiasShift = 6;
  static constexpr int64_t kRadiusDec = 30;
  static constexpr int kAlphaBiasShift = 10;
  static constexpr int64_t kInitAlpha = int64_t{1} << kAlphaBiasShift;
  static constexpr int kRadBiasShift = 8;
  static constexpr int64_t kRadBias = int64_t{1} << kRadBiasShift;
  static constexpr int64_t kAlphaRadBias = int64_t{1} << (kAlphaBiasShift + kRadBiasShift);

  static int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

  // A prime that does not divide the pixel count shares no factor with it, so the walk reaches
  // every pixel before repeating one. Example: 998 pixels are 2 * 499, so 499 is rejected and 491
  // is used.
  static int64_t PixelStep(int64_t pixels) {
    for (int64_t prime : {499, 491, 487}) {
      if ((3 * pixels) % prime != 0) return prime;
    }
    return 503;
  }

  void UpdateRadPower(int64_t radius, int64_t alpha, int& rad) {
    rad = static_cast<int>(radius >> kRadiusBiasShift);
    // A radius of one neuron or less means no neighbours; the loop below then does not run and
    // rad2 = 0 is never a divisor.
    if (rad <= 1) rad = 0;
    const int64_t rad2 = int64_t{rad} * rad;
    // Weights fall off with the square of the distance. With rad = 4 and alpha = 1024, distance 0
    // has 262144, which equals kAlphaRadBias, and distance 2 has 196608, three quarters of it.
    for (int i = 0; i < rad; ++i)
      radpower_[static_cast<size_t>(i)] = alpha * (((rad2 - int64_t{i} * i) * kRadBias) / rad2);
  }

  // Finds the closest neuron (updating every frequency and bias) and returns
  // the best one once the bias against often chosen neurons is applied.
  int Contest(int64_t b, int64_t g, int64_t r) {
    int64_t bestD = std::numeric_limits<int64_t>::max();
    int64_t bestBiasD = bestD;
    int bestPos = 0, bestBiasPos = 0;
    for (int i = 0; i < size_; ++i) {
      const auto& n = net_[static_cast<size_t>(i)];
      const int64_t dist = Abs(n[0] - b) + Abs(n[1] - g) + Abs(n[2] - r);
      if (dist < bestD) {
        bestD = dist;
        bestPos = i;
      }
      int64_t& bias = bias_[static_cast<size_t>(i)];
      const int64_t biasDist = dist - (bias >> (kIntBiasShift - kNetBiasShift));
      if (biasDist < bestBiasD) {
        bestBiasD = biasDist;
        bestBiasPos = i;
      }
      int64_t& freq = freq_[static_cast<size_t>(i)];
      // What a neuron loses in frequency comes back as bias, which shortens its biased distance
      // and helps neurons that seldom win.
      const int64_t betaFreq = freq >> kBetaShift;
      freq -= betaFreq;
      bias += betaFreq << kGammaShift;
    }
    // The truly closest neuron pays for the win, though another may be returned. Taking 65536 from
    // its bias adds 65536 >> 12 = 16 to its next biased distance, one step of a 0..255 channel.
    freq_[static_cast<size_t>(bestPos)] += kBeta;
    bias_[static_cast<size_t>(bestPos)] -= kBetaGamma;
    return bestBiasPos;
  }

  // Moves the neuron by alpha / 1024 of the way to the colour. At alpha = 512 a value of 2048 with
  // target 1024 becomes 1536; at 1024 it lands on the target.
  void AlterSingle(int64_t alpha, int i, int64_t b, int64_t g, int64_t r) {
    auto& n = net_[static_cast<size_t>(i)];
    n[0] -= Div(alpha * (n[0] - b), kInitAlpha);
    n[1] -= Div(alpha * (n[1] - g), kInitAlpha);
    n[2] -= Div(alpha * (n[2] - r), kInitAlpha);
  }

  void AlterNeighbours(int rad, int i, int64_t b, int64_t g, int64_t r) {
    // Both bounds are exclusive, so at most rad - 1 neurons move on each side and the weight index
    // stays below rad.
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, size_);
    int j = i + 1, k = i - 1;
    size_t q = 0;
    auto move = [&](std::array<int64_t, 4>& p, int64_t a) {
      p[0] -= Div(a * (p[0] - b), kAlphaRadBias);
      p[1] -= Div(a * (p[1] - g), kAlphaRadBias);
      p[2] -= Div(a * (p[2] - r), kAlphaRadBias);
    };
    while (j < hi || k > lo) {
      // The increment comes first because weight 0 belongs to the winner, which AlterSingle has
      // already moved. Neurons equally far on both sides share one weight.
      const int64_t a = radpower_[++q];
      if (j < hi) move(net_[static_cast<size_t>(j++)], a);
      if (k > lo) move(net_[static_cast<size_t>(k--)], a);
    }
  }

  int size_;
  std::vector<std::array<int64_t, 4>> net_;  // blue, green, red, colour number
  std::vector<int64_t> bias_;
  std::vector<int64_t> freq_;
  std::vector<int64_t> radpower_;
  std::vector<std::array<int32_t, 4>> sorted_;  // after BuildIndex: 0..255 values
  std::array<int, 256> index_{};

  static constexpr int kCacheBits = 18;
  static constexpr size_t kCacheSize = size_t{1} << kCacheBits;
  struct TCacheEntry {
    uint32_t key = 0;  // colour + 1; 0 is empty
    int32_t index = 0;
  };
  // Filled from const lookups, so simultaneous Map calls on one quantiser need a lock. Entries are
  // never dropped, so the index must not be rebuilt after the first search.
  mutable std::vector<TCacheEntry> cache_;
};

// ---------------------------------------------------------------------------

int NeuQuantSamplingFactor(int64_t pixels, int32_t quality) {
  // Quality 100 gives factor 1, 50 gives 15 and 0 gives 30; a negative quality lets the pixel
  // count decide.
  if (quality >= 0) {
    quality = std::min(quality, 100);
    return (100 - quality) * 29 / 100 + 1;
  }
  if (pixels < 2000) return 1;
  // Grows with the image: 2000 pixels give 2 and 150000 give 15, up to the limit of 30.
  const double f = (13.0 * static_cast<double>(pixels) - 26000.0) / 148000.0 + 2.0;
  return static_cast<int>(std::clamp<int64_t>(RoundHalfEven(f), 1, 30));
}

// At least one entry keeps the divisions by count_ valid. The palette is sized from count_, so
// that member must be declared before palette_.
TPxQuantizer::TPxQuantizer(const TPxBitmap& image, int count)
    : count_(std::max(count, 1)), palette_(static_cast<size_t>(count_)) {
  Build(image);
}

TPxQuantizer::TPxQuantizer(const TPxBitmap& image, int count, std::span<TRGB> palette)
    : TPxQuantizer(image, count) {
  // Copies no more than the shorter of the two; further entries of the caller's span stay as they
  // were.
  std::copy_n(palette_.begin(), std::min(palette.size(), palette_.size()), palette.begin());
}

TPxQuantizer::~TPxQuantizer() = default;

void TPxQuantizer::Build(const TPxBitmap& image) {
  const TPxPixelFormat format = image.PixelFormat();
  if (format == px8p) {
    method_ = TQuantMethod::PaletteCopy;
    gray_ = IsGreyPalette(image.Palette());
    const size_t n = std::min(palette_.size(), image.Palette().size());
    std::copy_n(image.Palette().begin(), n, palette_.begin());
    // Holds only the entries really taken from the image, so Map cannot match the filler entries
    // of a larger palette_.
    sourcePalette_.assign(palette_.begin(), palette_.begin() + static_cast<ptrdiff_t>(n));
    used_ = count_;
    return;
  }
  if (IsGreyFormat(format) || image.IsEmpty()) {
    gray_ = true;
  } else if (format == px24RGB) {
    BuildFromRGB(image);
    return;
  } else {
    // The image is const, so a copy is converted; its alpha channel is dropped first because only
    // the colours matter.
    TPxBitmap rgb;
    rgb.Assign(image);
    rgb.RemoveAlphaChannel();
    rgb.SetPixelFormat(px24RGB);
    BuildFromRGB(rgb);
    return;
  }
  method_ = TQuantMethod::GreyRamp;
  for (int i = 0; i < count_; ++i) {
    // Four entries give 0, 64, 128 and 192. Map reverses this: grey 200 gives 200 * 4 / 256 = 3,
    // the entry 192.
    const auto v = static_cast<uint8_t>(int64_t{256} * i / count_);
    palette_[static_cast<size_t>(i)] = TRGB{v, v, v};
  }
  used_ = count_;
}

void TPxQuantizer::BuildFromRGB(const TPxBitmap& rgb) {
  // Tested before the exact palette, so a grey image gets the even ramp even when it has only a
  // few shades.
  if (IsGreyRGBImage(rgb)) {
    gray_ = true;
    method_ = TQuantMethod::GreyRamp;
    for (int i = 0; i < count_; ++i) {
      const auto v = static_cast<uint8_t>(int64_t{256} * i / count_);
      palette_[static_cast<size_t>(i)] = TRGB{v, v, v};
    }
    used_ = count_;
    return;
  }
  auto exact = std::make_unique<TExactTable>();
  if (exact->Collect(rgb, count_)) {
    method_ = TQuantMethod::ExactPalette;
    std::copy(exact->colours.begin(), exact->colours.end(), palette_.begin());
    used_ = static_cast<int>(exact->colours.size());
    exact_ = std::move(exact);
    return;
  }
  // Frees the partly filled table before the larger structures are built.
  exact.reset();
  const int32_t setting = PxGlobalSettings().QuantizerMethod;
  // An explicit setting decides by itself; otherwise 128 or more colours go to the neural net and
  // fewer to box splitting.
  const bool neural =
      setting == kQuantizerNeuQuant || (setting != kQuantizerBoxSplit && count_ >= 128);
  if (neural) {
    method_ = TQuantMethod::NeuQuant;
    const int64_t pixels = static_cast<int64_t>(rgb.Width()) * rgb.Height();
    net_ = std::make_unique<TNeuralNet>(count_);
    net_->Learn(rgb, NeuQuantSamplingFactor(pixels, PxGlobalSettings().QuantizerSampling));
    net_->Unbias(palette_);
    net_->BuildIndex();
    used_ = count_;
    return;
  }
  method_ = TQuantMethod::BoxSplit;
  boxes_ = std::make_unique<TBoxTable>();
  boxes_->Run(rgb, count_);
  // Run stops at count_ boxes, so the index stays within the palette; it may stop earlier, and
  // used_ then tells how many entries are valid.
  for (size_t i = 0; i < boxes_->boxes.size(); ++i) palette_[i] = boxes_->Colour(i);
  used_ = static_cast<int>(boxes_->boxes.size());
}

int TPxQuantizer::Map(uint32_t rgb24) const {
  const TRGB c = RGB24ToRGB(rgb24);
  switch (method_) {
    case TQuantMethod::GreyRamp:
      // Only red is read, which stands for the grey level when the channels are equal.
      return static_cast<int>(int64_t{c.r} * count_ / 256);
    case TQuantMethod::PaletteCopy: {
      const int n = static_cast<int>(sourcePalette_.size());
      // The first match wins among duplicate entries. A colour that is not in the palette gives
      // the last entry, and an empty palette gives 0.
      for (int i = 0; i < n; ++i)
        if (sourcePalette_[static_cast<size_t>(i)] == c) return i;
      return std::max(n - 1, 0);
    }
    case TQuantMethod::ExactPalette: {
      // The mask drops the top byte, because the keys stored by Collect have 24 bits.
      const auto it = exact_->index.find(rgb24 & 0xFFFFFF);
      if (it != exact_->index.end()) return it->second;
      // A colour the image does not hold: the nearest one rather than an
      // arbitrary entry.
      return NearestEntry(palette_, used_, c);
    }
    case TQuantMethod::BoxSplit:
      return boxes_->Map(rgb24);
    case TQuantMethod::NeuQuant:
      return net_->CachedSearch(rgb24 & 0xFFFFFF);
  }
  return 0;
}

}  // namespace ardenvale
