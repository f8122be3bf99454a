/*
 * Decodes one image of a HEIF file into a bitmap, and counts the images of a file. The whole
 * stream is read into memory, checked for a cut box and opened as a libheif context; the page is
 * then chosen from a list that starts with the primary image. Sizes and metadata come from the
 * image handle, so a parameters-only read ends before the decoder starts. The libheif objects are
 * held by owning pointers, which release them on every early return.
 */
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/codec_glue/codec_glue.h"
#include "formats/heif/heif.h"

namespace ardenvale::heif {

namespace {

// 2 GiB, or 2147483648 bytes, one more than a 32-bit signed integer holds.
constexpr int64_t kMaxFileBytes = int64_t{2} << 30;
// libheif's own ceiling for a side, checked while it parses.
constexpr int kMaxSide = 32768;

struct TContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct THandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct TImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct TOptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using TContext = std::unique_ptr<heif_context, TContextDeleter>;
using THandle = std::unique_ptr<heif_image_handle, THandleDeleter>;

// The once flag makes parallel first calls wait until the library is initialised; later calls pass
// straight through.
void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

// The subcode is looked at first because it is more precise: data that ends early would otherwise
// fall to the default and be reported as corrupt.
TIOFailure CategoryOf(const heif_error& e) {
  if (e.subcode == heif_suberror_End_of_data) return frTruncated;
  if (e.subcode == heif_suberror_Security_limit_exceeded) return frTooLarge;
  switch (e.code) {
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
      return frUnsupported;
    case heif_error_Memory_allocation_error:
      return frOutOfMemory;
    default:
      return frCorrupt;
  }
}

// After an abort nothing is reported, so that the library's error does not take the place of the
// user's abort.
void LibraryFail(TProgressRec& progress, const heif_error& e, const std::string& what) {
  if (progress.Aborted()) return;
  progress.Fail(CategoryOf(e), glue::Because(what, e.message));
}

// Returns null on failure, with the reason in the progress record if one is given. libheif does
// not copy the buffer, so the data must stay alive and unchanged for as long as the context is
// used.
TContext Open(const std::vector<uint8_t>& data, TProgressRec* progress) {
  InitialiseOnce();
  TContext ctx(heif_context_alloc());
  if (!ctx) {
    if (progress) progress->Fail(frOutOfMemory, "libheif cannot start");
    return nullptr;
  }
  // Has to come before the read, since parsing is where the limit is applied.
  heif_context_set_maximum_image_size_limit(ctx.get(), kMaxSide);
  const heif_error e =
      heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr);
  if (e.code != heif_error_Ok) {
    if (progress) LibraryFail(*progress, e, "libheif cannot read the file");
    return nullptr;
  }
  return ctx;
}

// The top-level images, the primary one first.
std::vector<heif_item_id> Pages(heif_context* ctx) {
  const int n = heif_context_get_number_of_top_level_images(ctx);
  if (n <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<size_t>(n));
  // Shrinks the list to the number of IDs libheif really filled in.
  ids.resize(static_cast<size_t>(heif_context_get_list_of_top_level_image_IDs(ctx, ids.data(), n)));
  heif_item_id primary = 0;
  if (heif_context_get_primary_image_ID(ctx, &primary).code == heif_error_Ok) {
    const auto it = std::find(ids.begin(), ids.end(), primary);
    // Moves the primary image to the front and keeps the order of the others: 10, 20, 30 with
    // primary 30 becomes 30, 10, 20. If it is not in the list, file order stands.
    if (it != ids.end()) std::rotate(ids.begin(), it, it + 1);
  }
  return ids;
}

// Hands over the ICC profile and the first readable EXIF and XMP blocks. Metadata that cannot be
// fetched is passed over without failing the read.
void TakeMetadata(heif_image_handle* handle, TIOParams& params, TPxBitmap& bitmap,
                  TProgressRec& progress) {
  const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
  // Only these two types carry an ICC profile as bytes; a colour description by code numbers is
  // skipped.
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
    if (!icc.empty() &&
        heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
      glue::TakeIccProfile(params, bitmap, icc.data(), icc.size());
  }
  const int blocks = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  if (blocks <= 0) return;
  std::vector<heif_item_id> ids(static_cast<size_t>(blocks));
  ids.resize(static_cast<size_t>(
      heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), blocks)));
  bool exif = false, xmp = false;
  for (heif_item_id id : ids) {
    const std::string type = heif_image_handle_get_metadata_type(handle, id);
    const std::string content = heif_image_handle_get_metadata_content_type(handle, id);
    // The flags are set only after a block was fetched, so an empty or unreadable block leaves
    // room for a later one of its kind.
    const bool isExif = type == "Exif" && !exif;
    const bool isXmp = type == "mime" && content == "application/rdf+xml" && !xmp;
    if (!isExif && !isXmp) continue;
    std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, id));
    if (block.empty() ||
        heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
      continue;
    if (isExif) {
      glue::TakeBmffExif(params, block.data(), block.size(), progress);
      exif = true;
    } else {
      glue::TakeXmp(params, block.data(), block.size());
      xmp = true;
    }
  }
}

}  // namespace

void ReadHeifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool paramsOnly) {
  std::vector<uint8_t> data;
  if (!glue::ReadRest(stream, data, progress, kMaxFileBytes)) return;
  // Runs before libheif sees the data, so that a cut file is reported as truncated, with the name
  // of the box.
  if (const std::string cut = CutBox(data.data(), data.size()); !cut.empty()) {
    progress.Fail(frTruncated, "the data ends inside the '" + cut + "' box");
    return;
  }
  // Declared after the buffer and therefore destroyed before it, as the context still points into
  // those bytes.
  TContext ctx = Open(data, &progress);
  if (!ctx) return;
  const std::vector<heif_item_id> pages = Pages(ctx.get());
  if (pages.empty()) {
    progress.Fail(frCorrupt, "the file holds no image");
    return;
  }
  const auto count = static_cast<int32_t>(pages.size());
  // Set before the index is checked, so the caller learns the count even when the page asked for
  // does not exist.
  params.SetImageCount(count);
  const int32_t page = params.ImageIndex();
  // The index counts from 0 and the message from 1: index 3 in a file of three images gives "image
  // 4 asked, the file holds 3".
  if (page < 0 || page >= count) {
    progress.Fail(frCorrupt, "image " + std::to_string(page + 1) + " asked, the file holds " +
                                 std::to_string(count));
    return;
  }
  heif_image_handle* raw = nullptr;
  heif_error e = heif_context_get_image_handle(ctx.get(), pages[static_cast<size_t>(page)], &raw);
  THandle handle(raw);
  if (e.code != heif_error_Ok) return LibraryFail(progress, e, "image " + std::to_string(page + 1));
  // The sizes after the file's rotation and crop.
  const int32_t width = heif_image_handle_get_width(handle.get());
  const int32_t height = heif_image_handle_get_height(handle.get());
  // Checked at 32 bits per pixel, with or without alpha, before any pixels are decoded.
  if (!glue::WithinLimits(width, height, 32, progress)) return;
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  glue::SetRgbFields(params, width, height, alpha);
  TakeMetadata(handle.get(), params, bitmap, progress);
  // The sizes above already include the file's rotation, so the orientation is set to 1, upright,
  // and no viewer turns the image again.
  if (paramsOnly) {
    params.TiffOrientation = 1;
    return;
  }

  std::unique_ptr<heif_decoding_options, TOptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) {
    progress.Fail(frOutOfMemory, "libheif cannot start its decoder");
    return;
  }
  // Zero keeps rotation, mirroring and crop switched on, in line with the sizes taken from the
  // handle.
  options->ignore_transformations = 0;
  // Deeper samples are reduced by libheif, because the rows below are stored as one byte per
  // channel.
  options->convert_hdr_to_8bit = 1;
  heif_image* decodedRaw = nullptr;
  e = heif_decode_image(handle.get(), &decodedRaw, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        options.get());
  // Takes ownership before the error is looked at. A null image also counts as failure, even if
  // the code says Ok.
  std::unique_ptr<heif_image, TImageDeleter> decoded(decodedRaw);
  if (e.code != heif_error_Ok || !decoded)
    return LibraryFail(progress, e, "image " + std::to_string(page + 1) + " cannot be decoded");
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  const int32_t w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int32_t h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  const int channels = alpha ? 4 : 3;
  // A row of 100 RGBA pixels needs a stride of at least 400 bytes; padding may make it longer. A
  // shorter one would let the copy read past the row.
  if (!plane || w <= 0 || h <= 0 || stride < w * channels ||
      heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8) {
    progress.Fail(frUnsupported, "libheif gives no 8-bit interleaved image");
    return;
  }
  if (!glue::AllocateRgb(bitmap, w, h, alpha, progress)) return;
  // Rows are found by the stride, not by the width, and the offset is computed as size_t so that
  // large images do not overflow an int.
  for (int32_t y = 0; y < h; ++y)
    glue::StoreRow(bitmap, y, plane + static_cast<size_t>(stride) * y, channels, glue::TOrder::Rgb);
  glue::SettleOrientation(bitmap, params, true);
  // The size of the decoded image counts here, not the one announced by the handle.
  params.OriginalWidth = w;
  params.OriginalHeight = h;
  progress.Report(100);
}

// Counts with a progress record of its own, so failures stay silent and give 0. The data is not
// tested for a cut box; what libheif can open is counted. The stream goes back to where it was in
// either case.
int32_t CountHeifImages(TPxStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint8_t> data;
  bool aborting = false;
  TProgressRec quiet(aborting);
  int32_t count = 0;
  if (glue::ReadRest(stream, data, quiet, kMaxFileBytes))
    if (TContext ctx = Open(data, nullptr)) count = static_cast<int32_t>(Pages(ctx.get()).size());
  stream.Seek(start);
  return count;
}

}  // namespace ardenvale::heif
