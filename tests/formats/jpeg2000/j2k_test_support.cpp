/*
 * Builds repeatable sample images and moves them between our bitmaps, files and OpenJPEG's command
 * line tools. TSamples is the common form: the pattern makers fill it, ToBitmap turns it into a
 * bitmap for our writer, and ReadPnm fills it again from what opj_decompress wrote. Bytes from
 * WriteBytes return through LoadBytes, or go through a file to LoadFile and the tools. OpjCompress
 * and OpjDecompress record a test failure besides returning false, so callers check
 * HaveOpenJpegTools first.
 */
#include "j2k_test_support.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "imaging/io/image_io.h"

namespace ardenvale::j2ktest {

using test::Quote;
using test::ReadFileBytes;
using test::RunStatus;
using test::WriteFileBytes;

// Channels 0 and 1 are ramps, across and down; channel 2 is noise and channel 3 ramps down again.
// With w = 20 and maxValue = 255, channel 0 is 13 at x = 1 (255 / 19) and 255 at x = 19. The seed
// changes channel 2 only, so one-channel images do not depend on it.
TSamples Pattern(int32_t w, int32_t h, int channels, uint32_t maxValue, uint32_t seed) {
  TSamples s{w, h, channels, maxValue, {}};
  s.v.resize(static_cast<size_t>(w) * h * channels);
  uint32_t r = seed;
  size_t i = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        // The generator steps for every sample, even where the ramp is used, and wraps at 32 bits.
        // The shift by 8 below drops its low bits, which repeat with short periods.
        r = r * 1103515245u + 12345u;
        // The 64-bit product cannot overflow at 16-bit maxima, and the divisor of at least 1 lets
        // a one pixel wide image work, giving 0.
        const uint64_t ramp = c % 2 == 0 ? static_cast<uint64_t>(x) * maxValue / std::max(1, w - 1)
                                         : static_cast<uint64_t>(y) * maxValue / std::max(1, h - 1);
        s.v[i++] = c == 2 ? (r >> 8) % (maxValue + 1) : static_cast<uint32_t>(ramp);
      }
  return s;
}

// Values stay within 127.5 plus or minus 120, about 7 to 247, so no clamping is needed. Frequency
// and phase depend on the channel, which keeps the three from being equal.
TSamples SmoothPattern(int32_t w, int32_t h, int channels) {
  TSamples s{w, h, channels, 255, {}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        s.v.push_back(static_cast<uint32_t>(127.5 + 120 * std::sin(x * 0.05 * (c + 1) + y * 0.03) *
                                                        std::cos(y * 0.04 - c)));
  return s;
}

bool WritePnm(const std::string& path, const TSamples& s) {
  std::ostringstream h;
  if (s.channels == 1 || s.channels == 3) {
    h << (s.channels == 1 ? "P5" : "P6") << "\n"
      << s.width << " " << s.height << "\n"
      << s.maxValue << "\n";
  } else {
    h << "P7\nWIDTH " << s.width << "\nHEIGHT " << s.height << "\nDEPTH " << s.channels
      << "\nMAXVAL " << s.maxValue << "\nTUPLTYPE "
      << (s.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") << "\nENDHDR\n";
  }
  const std::string text = h.str();
  std::vector<uint8_t> d(text.begin(), text.end());
  for (uint32_t v : s.v) {
    // The image's maxValue, not the single sample, decides whether two bytes are written, so small
    // samples in a 16-bit file also take two.
    if (s.maxValue > 255) d.push_back(static_cast<uint8_t>(v >> 8));
    d.push_back(static_cast<uint8_t>(v));
  }
  return WriteFileBytes(path, d);
}

bool ReadPnm(const std::string& path, TSamples& s) {
  const std::vector<uint8_t> d = ReadFileBytes(path);
  if (d.size() < 3 || d[0] != 'P') return false;
  size_t i = 2;
  // Returns the next header word, skipping white space and # comments, and stops on the delimiter
  // without consuming it. At the end of the data it returns an empty string, which also ends the
  // P7 loop.
  auto word = [&] {
    std::string w;
    while (i < d.size()) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
      } else if (std::isspace(d[i])) {
        if (!w.empty()) break;
        ++i;
      } else {
        w += static_cast<char>(d[i++]);
      }
    }
    return w;
  };
  s = TSamples{};
  if (d[1] == '7') {
    for (std::string k = word(); !k.empty() && k != "ENDHDR"; k = word()) {
      if (k == "WIDTH") s.width = std::stoi(word());
      if (k == "HEIGHT") s.height = std::stoi(word());
      if (k == "DEPTH") s.channels = std::stoi(word());
      if (k == "MAXVAL") s.maxValue = static_cast<uint32_t>(std::stoul(word()));
      // The value has to be consumed, or it would be read as the next key.
      if (k == "TUPLTYPE") word();
    }
  } else if (d[1] == '5' || d[1] == '6') {
    s.channels = d[1] == '5' ? 1 : 3;
    s.width = std::stoi(word());
    s.height = std::stoi(word());
    s.maxValue = static_cast<uint32_t>(std::stoul(word()));
  } else {
    return false;
  }
  // Exactly one byte is skipped, since the first sample may itself look like white space.
  ++i;  // the delimiter after the header
  const size_t n = static_cast<size_t>(s.width) * s.height * s.channels;
  const size_t bytes = s.maxValue > 255 ? 2 : 1;
  // A 40 x 25 image with 16-bit samples needs 2000 bytes after the header; fewer fail, extra ones
  // are ignored.
  if (s.width <= 0 || s.height <= 0 || i + n * bytes > d.size()) return false;
  s.v.resize(n);
  for (size_t k = 0; k < n; ++k)
    s.v[k] = bytes == 2 ? (uint32_t{d[i + 2 * k]} << 8) | d[i + 2 * k + 1] : d[i + k];
  return true;
}

bool WriteRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteFileBytes(path, bytes);
}

bool HaveOpenJpegTools() {
  return test::HaveTool("opj_compress") && test::HaveTool("opj_decompress") &&
         test::HaveTool("opj_dump");
}

bool OpjCompress(const std::string& in, const std::string& out, const std::string& args) {
  std::string log;
  const int status =
      RunStatus("opj_compress -i " + Quote(in) + " -o " + Quote(out) + " " + args, &log);
  if (status != 0) ADD_FAILURE() << "opj_compress " << args << ": " << log;
  return status == 0;
}

bool OpjDecompress(const std::string& in, const std::string& out, TSamples& s) {
  std::string log;
  // opj_decompress writes P7 files under the name .pnm only.
  std::string target = out;
  if (target.size() > 4 && target.substr(target.size() - 4) == ".pam")
    target = target.substr(0, target.size() - 4) + ".pnm";
  if (RunStatus("opj_decompress -i " + Quote(in) + " -o " + Quote(target), &log) != 0) {
    ADD_FAILURE() << "opj_decompress: " << log;
    return false;
  }
  return ReadPnm(target, s);
}

// The exit status is not checked: a failed dump shows as text that lacks what the caller searches
// for.
std::string OpjDump(const std::string& file) {
  std::string text;
  RunStatus("opj_dump -i " + Quote(file), &text);
  return text;
}

std::string OpjDumpOf(const std::vector<uint8_t>& bytes) {
  TTempDir dir;
  // A JP2 file starts with a four-byte box length followed by the type "jP", so byte 4 tells it
  // from a code stream.
  const bool jp2 = bytes.size() > 4 && bytes[4] == 'j';
  const std::string file = dir / (jp2 ? "dump.jp2" : "dump.j2k");
  WriteFileBytes(file, bytes);
  return OpjDump(file);
}

void LoadFile(const std::string& path, TLoad& out) {
  TImageIO io(&out.bitmap);
  out.ok = io.LoadFromFile(path, true);
  out.params = io.Params();
  out.status = io.Status;
}

void LoadBytes(const std::vector<uint8_t>& bytes, int32_t fileType, TLoad& out) {
  TImageIO io(&out.bitmap);
  TPxMemoryStream stream(bytes);
  out.ok = io.LoadFromStream(stream, fileType);
  out.params = io.Params();
  out.status = io.Status;
}

// The writer reports failure through the flag, which becomes an empty result here. Params is
// passed on by reference, so callers can see what the writer changed in it.
std::vector<uint8_t> WriteBytes(TPxBitmap& bitmap, TIOParams& params, TJ2kContainer container,
                                TIOStatus* status) {
  bool aborting = false;
  TIOStatus own;
  TProgressRec progress(aborting, status ? status : &own);
  TPxMemoryStream stream;
  WriteJ2kStream(stream, bitmap, params, container, progress);
  if (aborting) return {};
  return stream.Data();
}

// Colour becomes px24RGB whatever maxValue says, so its samples must fit in 8 bits. Rows hold
// blue, green, red, and 16-bit grey low byte first, the reverse of PNM.
void ToBitmap(const TSamples& s, TPxBitmap& b) {
  const bool grey = s.channels <= 2;
  const TPxPixelFormat f = !grey ? px24RGB : s.maxValue > 255 ? px16g : px8g;
  ASSERT_TRUE(b.Allocate(s.width, s.height, f));
  const bool alpha = s.channels == 2 || s.channels == 4;
  for (int32_t y = 0; y < s.height; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < s.width; ++x) {
      if (f == px24RGB) {
        row[3 * x + 2] = static_cast<uint8_t>(s.At(x, y, 0));
        row[3 * x + 1] = static_cast<uint8_t>(s.At(x, y, 1));
        row[3 * x] = static_cast<uint8_t>(s.At(x, y, 2));
      } else if (f == px8g) {
        row[x] = static_cast<uint8_t>(s.At(x, y, 0));
      } else {
        row[2 * x] = static_cast<uint8_t>(s.At(x, y, 0));
        row[2 * x + 1] = static_cast<uint8_t>(s.At(x, y, 0) >> 8);
      }
      if (alpha) b.SetAlpha(x, y, static_cast<uint8_t>(s.At(x, y, s.channels - 1)));
    }
  }
  if (alpha) b.AlphaChannel()->Full = false;
}

// Identical images give 99, which avoids dividing by zero. An error of 1 in every channel gives
// about 48.1 dB. B must be at least as large as A.
double Psnr(const TPxBitmap& a, const TPxBitmap& b) {
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
      for (int d : {p.r - q.r, p.g - q.g, p.b - q.b}) sum += d * d;
      n += 3;
    }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

uint16_t Word(const TPxBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.Scanline(y) + 2 * x;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace ardenvale::j2ktest
