#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/jpeg2000/jpeg2000.h"
#include "formats/jpeg2000/opj_glue.h"
#include "imaging/core/global_settings.h"

namespace ardenvale {

namespace {

using namespace j2k;

// OpenJPEG's default number of resolutions, as far as the image is large
// enough: the smallest resolution must keep at least one sample per side.
constexpr int kResolutions = 6;

int ResolutionsFor(int32_t width, int32_t height) {
  int n = 1;
  const int32_t side = std::min(width, height);
  while (n < kResolutions && (side >> n) > 0) ++n;
  return n;
}

bool HasTransparency(const TPxBitmap& bitmap) {
  const TPxBitmap* alpha = bitmap.AlphaChannelIfAny();
  if (!alpha || alpha->IsEmpty()) return false;
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const uint8_t* a = alpha->Scanline(y);
    for (int32_t x = 0; x < alpha->Width(); ++x)
      if (a[x] != 255) return true;
  }
  return false;
}

// The component layout and depth that Params and the image ask for.
struct TWritePlan {
  bool Grey = false;
  bool Alpha = false;
  int Bits = 8;
  int Components() const { return (Grey ? 1 : 3) + (Alpha ? 1 : 0); }
};

TWritePlan PlanFor(const TPxBitmap& bitmap, TIOParams& params) {
  switch (bitmap.PixelFormat()) {
    case px1g:
      params.BitsPerSample = 1;
      params.J2000ColorSpace = j2kcsGrey;
      break;
    case px8g:
      params.BitsPerSample = 8;
      params.J2000ColorSpace = j2kcsGrey;
      break;
    case px16g:
      params.BitsPerSample = 16;
      params.J2000ColorSpace = j2kcsGrey;
      break;
    default:
      break;
  }
  if (params.BitsPerSample < 1 || params.BitsPerSample > 16) params.BitsPerSample = 8;
  TWritePlan plan;
  plan.Grey = params.J2000ColorSpace == j2kcsGrey;
  plan.Bits = params.BitsPerSample;
  plan.Alpha = HasTransparency(bitmap);
  return plan;
}

// trunc(v x e / 255) for an 8-bit value v and the largest sample e.
int32_t From8(uint32_t v, uint32_t e) {
  return static_cast<int32_t>(v * e / 255);
}

// Fills one row of every component from row Y of the image.
class TRowSource {
 public:
  TRowSource(const TPxBitmap& bitmap, const TWritePlan& plan)
      : b_(bitmap), plan_(plan), e_((uint32_t{1} << plan.Bits) - 1) {}

  void Row(int32_t y, OPJ_INT32** out) const {
    const int32_t w = b_.Width();
    const uint8_t* s = b_.Scanline(y);
    const TPxPixelFormat f = b_.PixelFormat();
    const auto& g = PxGlobalSettings();
    if (plan_.Grey) {
      OPJ_INT32* grey = out[0];
      for (int32_t x = 0; x < w; ++x) {
        switch (f) {
          case px1g:
            grey[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
            break;
          case px8g:
            grey[x] = s[x];
            break;
          case px16g:
            grey[x] = s[2 * x] | (s[2 * x + 1] << 8);
            break;
          case px24RGB:
            grey[x] =
                From8(static_cast<uint32_t>(g.Grey(s[3 * x + 2], s[3 * x + 1], s[3 * x])), e_);
            break;
          default: {
            const TRGB c = b_.Pixel(x, y);
            grey[x] = From8(static_cast<uint32_t>(g.Grey(c.r, c.g, c.b)), e_);
          }
        }
      }
    } else if (f == px24RGB) {
      for (int32_t x = 0; x < w; ++x) {
        out[0][x] = From8(s[3 * x + 2], e_);
        out[1][x] = From8(s[3 * x + 1], e_);
        out[2][x] = From8(s[3 * x], e_);
      }
    } else if (f == pxRGB48) {
      // 16-bit colour keeps its precision instead of going through 8 bits.
      const int shift = 16 - plan_.Bits;
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          out[c][x] = (s[6 * x + 2 * c] | (s[6 * x + 2 * c + 1] << 8)) >> shift;
    } else {
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = b_.Pixel(x, y);
        out[0][x] = From8(c.r, e_);
        out[1][x] = From8(c.g, e_);
        out[2][x] = From8(c.b, e_);
      }
    }
    if (plan_.Alpha) {
      const uint8_t* a = b_.AlphaChannelIfAny()->Scanline(y);
      OPJ_INT32* opacity = out[plan_.Grey ? 1 : 3];
      for (int32_t x = 0; x < w; ++x) opacity[x] = From8(a[x], e_);
    }
  }

 private:
  const TPxBitmap& b_;
  TWritePlan plan_;
  uint32_t e_;
};

// J2000Rate is the share of the uncompressed size the code stream may take,
// so 1 (the quality list's "100") and above is lossless: the reversible
// 5/3 wavelet with no rate target. Below 1 the irreversible 9/7 wavelet is
// given the compression ratio 1 / J2000Rate; at equal size it keeps more
// detail than a truncated 5/3 stream.
bool SetRate(double rate, opj_cparameters_t& p, TProgressRec& progress) {
  if (!std::isfinite(rate) || rate <= 0) {
    progress.Fail(frUnsupported, "rate " + std::to_string(rate) + " is not a positive share");
    return false;
  }
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  if (rate >= 1.0) {
    p.irreversible = 0;
    p.tcp_rates[0] = 0;
  } else {
    p.irreversible = 1;
    p.tcp_rates[0] = static_cast<float>(1.0 / rate);
  }
  return true;
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void AppendBigEndian32(std::vector<uint8_t>& out, size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The boxes of Data[Begin, End) as (offset, length); false when a length does
// not fit (the extended and "to the end" forms are not expected here).
bool SplitBoxes(const std::vector<uint8_t>& data, size_t begin, size_t end,
                std::vector<std::pair<size_t, size_t>>& boxes) {
  for (size_t at = begin; at < end;) {
    if (end - at < 8) return false;
    const size_t length = BigEndian32(&data[at]);
    if (length < 8 || length > end - at) return false;
    boxes.emplace_back(at, length);
    at += length;
  }
  return true;
}

// Replaces the colour specification box inside the JP2 header box of File by
// one that carries Profile (method 2). False, with File unchanged, when the
// file does not have the layout OpenJPEG writes.
bool PutProfileIntoJp2(std::vector<uint8_t>& file, const std::vector<uint8_t>& profile) {
  std::vector<std::pair<size_t, size_t>> top;
  if (!SplitBoxes(file, 0, file.size(), top)) return false;
  for (const auto& [headerAt, headerLength] : top) {
    if (std::memcmp(&file[headerAt + 4], "jp2h", 4) != 0) continue;
    std::vector<std::pair<size_t, size_t>> inner;
    if (!SplitBoxes(file, headerAt + 8, headerAt + headerLength, inner)) return false;
    std::vector<uint8_t> header;
    bool replaced = false;
    for (const auto& [at, length] : inner) {
      if (std::memcmp(&file[at + 4], "colr", 4) == 0 && !replaced) {
        AppendBigEndian32(header, 8 + 3 + profile.size());
        header.insert(header.end(), {'c', 'o', 'l', 'r', 2, 0, 0});
        header.insert(header.end(), profile.begin(), profile.end());
        replaced = true;
      } else {
        header.insert(header.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at + length));
      }
    }
    if (!replaced || header.size() + 8 > 0xFFFFFFFFu) return false;
    std::vector<uint8_t> result(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(headerAt));
    AppendBigEndian32(result, header.size() + 8);
    result.insert(result.end(), {'j', 'p', '2', 'h'});
    result.insert(result.end(), header.begin(), header.end());
    result.insert(result.end(), file.begin() + static_cast<std::ptrdiff_t>(headerAt + headerLength),
                  file.end());
    file = std::move(result);
    return true;
  }
  return false;
}

}  // namespace

void WriteJ2kStream(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params,
                    TJ2kContainer container, TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail(frUnsupported, "empty image");
    return;
  }
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const TWritePlan plan = PlanFor(bitmap, params);

  opj_cparameters_t setup;
  opj_set_default_encoder_parameters(&setup);
  if (!SetRate(params.J2000Rate, setup, progress)) return;
  setup.numresolution = ResolutionsFor(w, h);
  if (params.J2000Progression == j2kprgLRCP) setup.prog_order = OPJ_LRCP;
  if (params.J2000Progression == j2kprgRLCP) setup.prog_order = OPJ_RLCP;
  setup.tcp_mct = plan.Grey ? 0 : 1;

  const int n = plan.Components();
  std::vector<opj_image_cmptparm_t> parts(static_cast<size_t>(n));
  for (opj_image_cmptparm_t& c : parts) {
    c = opj_image_cmptparm_t{};
    c.dx = c.dy = 1;
    c.w = static_cast<OPJ_UINT32>(w);
    c.h = static_cast<OPJ_UINT32>(h);
    c.prec = static_cast<OPJ_UINT32>(plan.Bits);
    c.sgnd = 0;
  }
  TImageOwner image{opj_image_create(static_cast<OPJ_UINT32>(n), parts.data(),
                                     plan.Grey ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB)};
  if (!image.image) {
    progress.Fail(frOutOfMemory, std::to_string(w) + " x " + std::to_string(h) + " x " +
                                     std::to_string(n) + " samples could not be allocated");
    return;
  }
  opj_image_t& img = *image.image;
  img.x0 = img.y0 = 0;
  img.x1 = static_cast<OPJ_UINT32>(w);
  img.y1 = static_cast<OPJ_UINT32>(h);
  if (plan.Alpha) img.comps[n - 1].alpha = 1;

  const TRowSource source(bitmap, plan);
  std::vector<OPJ_INT32*> rows(static_cast<size_t>(n));
  progress.Value = 0;
  progress.PercentPerStep = 100.0 / h;
  for (int32_t y = 0; y < h; ++y) {
    for (int c = 0; c < n; ++c) rows[static_cast<size_t>(c)] = img.comps[c].data + int64_t{y} * w;
    source.Row(y, rows.data());
    ++progress.Value;
    progress.Step(progress.Value);
    if (progress.Aborted()) return;
  }

  // A JP2 file's colour box can hold the source's profile (a bare code
  // stream has nowhere to put it). This OpenJPEG cannot write one, so the
  // file is made in memory and its colour box replaced before it is written.
  const bool withProfile =
      container == j2kJP2File && !params.InputProfile.empty() && !params.InputProfileApplied;
  TPxMemoryStream memory;
  TPxStream& destination = withProfile ? static_cast<TPxStream&>(memory) : stream;
  TCodecOwner codec{opj_create_compress(container == j2kJP2File ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K)};
  TWriteTarget target{&destination, destination.Position(), false};
  TStreamOwner output{MakeWriteStream(target)};
  if (!codec.codec || !output.stream) {
    progress.Fail(frOutOfMemory, "OpenJPEG could not start");
    return;
  }
  TOpjMessages messages;
  RouteMessages(codec.codec, messages);
  const bool ok = opj_setup_encoder(codec.codec, &setup, image.image) &&
                  opj_start_compress(codec.codec, image.image, output.stream) &&
                  opj_encode(codec.codec, output.stream) &&
                  opj_end_compress(codec.codec, output.stream);
  if (target.Failed) {
    progress.Fail(frIOError, "the stream took fewer bytes than written");
    return;
  }
  if (!ok) {
    if (messages.FirstError.empty())
      progress.Fail(frUnsupported, "OpenJPEG could not encode the image");
    else
      progress.Fail(frUnsupported, messages.FirstError);
    return;
  }
  if (withProfile) {
    std::vector<uint8_t>& file = memory.Data();
    if (!PutProfileIntoJp2(file, params.InputProfile))
      progress.Warn(frUnsupported, "the colour profile could not be put into the JP2 header");
    if (stream.Write(file.data(), static_cast<int64_t>(file.size())) !=
        static_cast<int64_t>(file.size())) {
      progress.Fail(frIOError, "the stream took fewer bytes than written");
      return;
    }
  }
  ForwardWarnings(messages, progress);
}

}  // namespace ardenvale
