/*
 * Makes the picture and the encoded files that the benchmarks share. WebP and AVIF are written
 * from Picture() by the driver in Save, HEIF is coded from it with libheif directly, and the DNG
 * comes from the test builder, which gets only a layout. The functions named for a file keep their
 * result in a static, while EncodeWebp and EncodeAvif code afresh on each call, so they can be
 * timed.
 */
#include "bench/library_formats/library_formats_data.h"

#include <libheif/heif.h>

#include <functional>
#include <stdexcept>

#include "bench/common/bench_images.h"
#include "formats/register_formats.h"
#include "imaging/core/stream.h"
#include "imaging/io/image_io.h"
#include "tests/formats/raw/dng_builder.h"

namespace ardenvale::bench {

namespace {

// The callback runs on the driver's own parameters, after the driver is created and before it
// saves.
std::vector<uint8_t> Save(int32_t type, const std::function<void(TIOParams&)>& configure) {
  formats::RegisterBuiltinFormats();
  TImageIO io(&Picture());
  configure(io.Params());
  TPxMemoryStream stream;
  // A throw while a function static is being initialised leaves it unset, so the next call tries
  // again.
  if (!io.SaveToStream(stream, type)) throw std::runtime_error("a benchmark file was not written");
  return std::move(stream.Data());
}

// Receives the coded file from libheif; userdata is the output vector. Appending keeps the bytes
// in order even if they come in several pieces.
heif_error Append(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  out->insert(out->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

std::vector<uint8_t> MakeHeif() {
  const TPxBitmap& p = Picture();
  heif_init(nullptr);
  heif_image* image = nullptr;
  heif_image_create(p.Width(), p.Height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                    &image);
  heif_image_add_plane(image, heif_channel_interleaved, p.Width(), p.Height(), 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int32_t y = 0; y < p.Height(); ++y) {
    const uint8_t* row = p.Scanline(y);
    // The plane's stride can be larger than three bytes per pixel, so rows are found by stride and
    // not by width.
    uint8_t* out = plane + static_cast<size_t>(stride) * y;
    for (int32_t x = 0; x < p.Width(); ++x) {
      // Red and blue trade places, as scanlines store blue first and the libheif plane is RGB.
      out[3 * x] = row[3 * x + 2];
      out[3 * x + 1] = row[3 * x + 1];
      out[3 * x + 2] = row[3 * x];
    }
  }
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
  // The pointer stays null when libheif was built or installed without an HEVC encoder.
  if (!encoder) throw std::runtime_error("libheif has no HEVC encoder");
  heif_encoder_set_lossy_quality(encoder, kHeifQuality);
  // Trades compression for speed; this encode only prepares input and is not itself measured.
  heif_encoder_set_parameter(encoder, "preset", "ultrafast");
  heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
  // The context holds the coded image by now, so the encoder and source can go before the file is
  // written.
  heif_encoder_release(encoder);
  heif_image_release(image);
  std::vector<uint8_t> out;
  heif_writer writer{1, Append};
  heif_context_write(ctx, &writer, &out);
  heif_context_free(ctx);
  return out;
}

}  // namespace

// Built on the first call, while the bitmap is still empty; later calls return the same one.
TPxBitmap& Picture() {
  static TPxBitmap picture;
  if (picture.IsEmpty() && !MakeBenchImage(picture))
    throw std::runtime_error("no memory for the benchmark picture");
  return picture;
}

const std::vector<uint8_t>& DngFile() {
  static const std::vector<uint8_t> file = [] {
    test::TDngLayout s;
    s.Width = kWidth;
    s.Height = kHeight;
    s.ExifDirectory = true;
    return test::TDngBuilder::Build(s);
  }();
  return file;
}

std::vector<uint8_t> EncodeWebp(bool lossless) {
  return Save(ftWEBP, [lossless](TIOParams& p) {
    p.WebpLossless = lossless;
    p.WebpQuality = kWebpQuality;
  });
}

std::vector<uint8_t> EncodeAvif() {
  return Save(ftAVIF, [](TIOParams& p) {
    p.AvifQuality = kAvifQuality;
    p.AvifSpeed = kAvifSpeed;
  });
}

// Both statics are set on the first call, so it runs both encodes whichever file was asked for.
const std::vector<uint8_t>& WebpFile(bool lossless) {
  static const std::vector<uint8_t> lossy = EncodeWebp(false);
  static const std::vector<uint8_t> exact = EncodeWebp(true);
  return lossless ? exact : lossy;
}

const std::vector<uint8_t>& HeifFile() {
  static const std::vector<uint8_t> file = MakeHeif();
  return file;
}

const std::vector<uint8_t>& AvifFile() {
  static const std::vector<uint8_t> file = EncodeAvif();
  return file;
}

}  // namespace ardenvale::bench
