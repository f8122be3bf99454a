/*
 * Runs the JPEG reader and writer on memory streams, has command-line tools decode the same files,
 * and takes files apart for checking. A test usually draws a picture with MakePhoto, turns it into
 * bytes with WriteBytes, and either reads them back through ReadBytes or saves them and compares
 * with what Djpeg returns. The functions that look into a file rest on Segments, which walks from
 * SOI to the first SOS. InsertSegment puts a segment at an offset that can come from AfterJfif. No
 * state is kept in memory between calls.
 */
#include "jpeg_test_support.h"

#include <cctype>
#include <fstream>

#include "imaging/core/stream.h"

namespace ardenvale::jpegtest {

bool HaveTools() {
  // The commands are chained, so a single missing tool makes the status non-zero.
  return RunStatus(
             "command -v djpeg && command -v cjpeg && command -v jpegtran && convert -version") ==
         0;
}

void MakePhoto(TPxBitmap& bitmap, int32_t width, int32_t height, uint32_t seed) {
  bitmap.Allocate(width, height, px24RGB);
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int32_t x = 0; x < width; ++x) {
      // The generator wraps at 32 bits and advances once per pixel in row order, so one seed and
      // size give one picture. The top 4 bits give 0 to 15, which makes the noise -8 to 7.
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      // The picture is divided into cells of 9 x 7 pixels; those whose column and row numbers add
      // up to a multiple of 5 are brighter in green. At y = 0 these are x = 0 to 8, then 45 to 53.
      const bool edge = ((x / 9) + (y / 7)) % 5 == 0;
      row[3 * x] = clamp(x * 255 / width + noise);                         // blue
      row[3 * x + 1] = clamp(y * 255 / height + noise + (edge ? 60 : 0));  // green
      row[3 * x + 2] = clamp(((x * 3) ^ (y * 5)) % 256 + noise);           // red
    }
  }
}

bool WritePpm(const TPxBitmap& bitmap, const std::filesystem::path& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << bitmap.Width() << " " << bitmap.Height() << "\n255\n";
  std::vector<char> row(static_cast<size_t>(bitmap.Width()) * 3);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* s = bitmap.Scanline(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      // Bitmap rows are stored blue, green, red, while PPM wants red first, so the outer two bytes
      // change places.
      row[3 * x] = static_cast<char>(s[3 * x + 2]);
      row[3 * x + 1] = static_cast<char>(s[3 * x + 1]);
      row[3 * x + 2] = static_cast<char>(s[3 * x]);
    }
    f.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(f);
}

bool ReadPnm(const std::filesystem::path& path, Pnm& out) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return false;
  out.channels = bytes[1] == '5' ? 1 : 3;
  // Header: magic, width, height, maximum, each followed by white space.
  size_t pos = 2;
  // A number that is missing stays 0. For the maximum this ends in failure below, where only 255,
  // meaning one byte per sample, is accepted.
  int values[3] = {};
  for (int& v : values) {
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    while (pos < bytes.size() && std::isdigit(bytes[pos])) v = v * 10 + (bytes[pos++] - '0');
  }
  // Exactly one white space byte follows the maximum. Skipping more would eat samples whose value
  // happens to be that of a space or line break.
  ++pos;
  out.width = values[0];
  out.height = values[1];
  const size_t need = static_cast<size_t>(out.width) * out.height * out.channels;
  if (values[2] != 255 || bytes.size() < pos + need) return false;
  out.samples.assign(bytes.begin() + static_cast<long>(pos),
                     bytes.begin() + static_cast<long>(pos + need));
  return true;
}

bool Djpeg(const std::filesystem::path& file, const std::string& arguments, Pnm& out,
           bool allowWarnings) {
  // The decoded picture lies beside the input, q.jpg giving q.jpg.djpeg.pnm, and is overwritten by
  // the next call for that file.
  const std::filesystem::path pnm = file.string() + ".djpeg.pnm";
  const int status = RunStatus("djpeg -pnm " + arguments + " -outfile '" + pnm.string() + "' '" +
                               file.string() + "'");
  if (status != 0 && !(allowWarnings && status == 2)) return false;
  return ReadPnm(pnm, out);
}

void ReadBytes(const std::vector<uint8_t>& bytes, ReadResult& out,
               const jpeg::TJpegReadOptions& options) {
  TPxMemoryStream stream(bytes);
  // Only the flag is reset; the parameters and bitmap go in as the test prepared them. The
  // progress record is tied to the flag, which is how a failed read shows in the result.
  out.aborted = false;
  TProgressRec progress(out.aborted);
  // A copy, because the caller's options are const and the error text has to go to this result.
  jpeg::TJpegReadOptions o = options;
  o.ErrorText = &out.error;
  out.rows = jpeg::ReadJpegStream(stream, out.bitmap, out.params, progress, o);
}

std::vector<uint8_t> WriteBytes(TPxBitmap& bitmap, TIOParams& params) {
  TPxMemoryStream stream;
  bool aborted = false;
  TProgressRec progress(aborted);
  jpeg::WriteJpegStream(stream, bitmap, params, progress);
  // Bytes written before the failure are dropped, so callers can take an empty vector as the sign
  // of failure.
  if (aborted) return {};
  return stream.Data();
}

std::vector<Segment> Segments(const std::vector<uint8_t>& file) {
  std::vector<Segment> out;
  size_t pos = 2;  // after SOI
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    Segment s;
    s.marker = file[pos + 1];
    s.offset = pos;
    // The length counts its own two bytes but not the marker. An APP0 at offset 2 with length 16
    // has 14 bytes of payload, and the next segment starts at 2 + 2 + 16 = 20.
    const size_t length = (size_t{file[pos + 2]} << 8) | file[pos + 3];
    // A length that is too small or runs past the end stops the walk; the segments found so far
    // are still returned.
    if (length < 2 || pos + 2 + length > file.size()) break;
    s.payload.assign(file.begin() + static_cast<long>(pos + 4),
                     file.begin() + static_cast<long>(pos + 2 + length));
    out.push_back(std::move(s));
    // Entropy-coded data follows SOS without a length of its own, so the walk cannot go on from
    // here.
    if (file[pos + 1] == 0xDA) break;
    pos += 2 + length;
  }
  return out;
}

std::vector<std::vector<uint8_t>> PayloadsOf(const std::vector<uint8_t>& file, uint8_t marker) {
  std::vector<std::vector<uint8_t>> out;
  for (const Segment& s : Segments(file))
    if (s.marker == marker) out.push_back(s.payload);
  return out;
}

std::vector<uint8_t> InsertSegment(const std::vector<uint8_t>& file, size_t offset, uint8_t marker,
                                   const std::vector<uint8_t>& payload) {
  // The two length bytes count themselves, so the 16-bit field has room for a payload of at most
  // 65533 bytes.
  const size_t length = payload.size() + 2;
  std::vector<uint8_t> segment = {0xFF, marker, static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<long>(offset));
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), file.begin() + static_cast<long>(offset), file.end());
  return out;
}

size_t AfterJfif(const std::vector<uint8_t>& file) {
  const std::vector<Segment> s = Segments(file);
  // Only an APP0 that is the very first segment counts; otherwise the offset is 2, just behind
  // SOI.
  if (!s.empty() && s[0].marker == 0xE0) return s[0].offset + 4 + s[0].payload.size();
  return 2;
}

std::vector<uint8_t> QuantTables(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> out;
  // Joining the payloads makes the comparison independent of whether a writer puts its tables into
  // one segment or several.
  for (const auto& p : PayloadsOf(file, 0xDB)) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace ardenvale::jpegtest
