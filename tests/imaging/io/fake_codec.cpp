#include "fake_codec.h"

#include <stdexcept>

#include "formats/register_formats.h"
#include "imaging/core/byte_reader.h"
#include "imaging/core/mask.h"
#include "imaging/io/registry.h"

namespace ardenvale::testing {

// The log is a single static object that outlives a scope; constructing the next TFakeCodecScope
// clears it.
TFakeLog& FakeLog() {
  static TFakeLog log;
  return log;
}

std::vector<uint8_t> FakeSignature(int32_t fileType) {
  switch (fileType) {
    case ftJPEG:
      // JPEG, PNG and BMP start with their real magic bytes, so content detection can recognise a
      // fake file. The default puts the type number in the third byte to keep the remaining types
      // apart.
      return {0xFF, 0xD8, 0xFF, 0xE0, 'F', 'K'};
    case ftPNG:
      return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    case ftBMP:
      return {'B', 'M', 'F', 'K'};
    default:
      return {'F', 'K', static_cast<uint8_t>(fileType), 0};
  }
}

// The layout is the signature, four little-endian 16-bit numbers (width, height and both
// resolutions), a flag byte, three background bytes, the rows without padding and, if flag 1 is
// set, one alpha byte per pixel. FakeReadBody must read the fields in this order.
std::vector<uint8_t> MakeFakeFile(int32_t fileType, const TFakeImage& image) {
  TPxMemoryStream s;
  TByteWriter w(s);
  w.Bytes(FakeSignature(fileType));
  w.U16LE(image.width);
  w.U16LE(image.height);
  w.U16LE(image.dpiX);
  w.U16LE(image.dpiY);
  w.U8(image.flags);
  w.U8(image.background.r);
  w.U8(image.background.g);
  w.U8(image.background.b);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Blue is constant, green encodes the row and red the column, so a misplaced pixel shows.
      // The casts wrap from index 26 on: 260 becomes 4.
      w.U8(200);
      w.U8(static_cast<uint8_t>(y * 10));
      w.U8(static_cast<uint8_t>(x * 10));
    }
  if (image.flags & 1)
    for (int i = 0; i < image.width * image.height; ++i) w.U8(image.alpha);
  return s.Data();
}

namespace {

// A function pointer in TFormatModule cannot carry the file type, so it is a template argument.
// The log is filled in before anything can fail, which lets a test see the call even when the
// reader throws.
template <int32_t Type>
void FakeReadBody(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  auto& log = FakeLog();
  ++log.readCalls;
  log.previewOnly = previewOnly;
  log.streamSizeSeen = stream.Size();
  log.imageIndexSeen = params.ImageIndex();
  log.pngBackgroundSeen = params.PngBackground;
  if (log.throwInRead) throw std::runtime_error("fake reader failure");

  TByteReader r(stream);
  const std::vector<uint8_t> signature = FakeSignature(Type);
  if (r.Vector(static_cast<int64_t>(signature.size())) != signature)
    return progress.Fail(frCorrupt, "no fake signature");
  const int32_t width = r.U16LE(), height = r.U16LE();
  const int32_t dpiX = r.U16LE(), dpiY = r.U16LE();
  const uint8_t flags = r.U8();
  TRGB background;
  background.r = r.U8();
  background.g = r.U8();
  background.b = r.U8();
  // The pixel bytes must be present before the bitmap is allocated. The product is taken in 64
  // bits, as two 16-bit sizes times 3 can exceed 32.
  if (r.Failed() || width == 0 || height == 0 || !r.CanRead(int64_t{width} * height * 3))
    return progress.Fail(frTruncated, "fake pixels missing");
  params.Width = params.OriginalWidth = width;
  params.Height = params.OriginalHeight = height;
  params.SetDpiX(dpiX);
  params.SetDpiY(dpiY);
  params.PngBackground = background;
  params.GifBackground = background;
  params.GifTransparent = (flags & 4) != 0;
  params.GifTransparentColor = MakeRGB(9, 8, 7);
  params.SetImageCount(1);
  // A preview ends here: size, resolution, background and image count are already set, and no
  // pixels are read.
  if (previewOnly) return;

  bitmap.Allocate(width, height, px24RGB);
  progress.PercentPerStep = 100.0 / height;
  for (int32_t y = 0; y < height; ++y) {
    r.Bytes(bitmap.Scanline(y), int64_t{width} * 3);
    ++log.rowsRead;
    progress.Step(y + 1);
    // An abort takes effect after the row just read, so rowsRead tells a test how far loading got;
    // no mask is created.
    if (progress.Aborted()) return;
  }
  if (flags & 3) {
    // Flag 2 makes the mask one column wider than the bitmap, which gives the caller a mask of the
    // wrong size. Without flag 1 its values are a constant 77 and take no bytes from the file.
    const int32_t maskWidth = (flags & 2) ? width + 1 : width;
    mask = std::make_unique<TPxMask>(maskWidth, height, 8);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < maskWidth; ++x) mask->SetPixel(x, y, (flags & 1) ? r.U8() : 77);
  }
  if (r.Failed()) progress.Fail(frTruncated, "fake mask missing");
}

// Like many readers, this one leaves the stream wherever it last looked: here
// right after the signature.
template <int32_t Type>
void FakeRead(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool previewOnly, std::unique_ptr<TPxMask>& mask) {
  const int64_t start = stream.Position();
  FakeReadBody<Type>(stream, bitmap, params, progress, previewOnly, mask);
  // Skipped when the body throws. In the case forced by throwInRead nothing has been read yet, so
  // the stream still stands at start.
  stream.Seek(start);
  std::vector<uint8_t> signature(FakeSignature(Type).size());
  stream.Read(signature.data(), static_cast<int64_t>(signature.size()));
}

template <int32_t Type>
void FakeWrite(TPxStream& stream, TPxBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TPxMask* mask) {
  auto& log = FakeLog();
  ++log.writeCalls;
  log.writeFormat = bitmap.PixelFormat();
  log.writeHadMask = mask != nullptr;
  log.maskFirstValue = mask ? mask->GetPixel(0, 0) : 0;
  if (log.throwInWrite) throw std::runtime_error("fake writer failure");

  TByteWriter w(stream);
  w.Bytes(FakeSignature(Type));
  // The signature is already out and some text follows, so a caller that handles the failure has
  // real partial output to deal with.
  if (log.failWrite) {
    w.Text("partial data");
    return progress.Fail(frIOError, "fake write failure");
  }
  w.U16LE(static_cast<uint16_t>(bitmap.Width()));
  w.U16LE(static_cast<uint16_t>(bitmap.Height()));
  w.U16LE(static_cast<uint16_t>(params.DpiX()));
  w.U16LE(static_cast<uint16_t>(params.DpiY()));
  // The flags are written as 0, so a mask passed to the writer is logged but not stored, and
  // reading the file back yields none.
  w.U8(0);
  w.Zeros(3);
  for (int32_t y = 0; y < bitmap.Height(); ++y)
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      // Going through Pixel() makes the output independent of the bitmap's own format: three bytes
      // a pixel, blue first, as the reader expects.
      const TRGB c = bitmap.Pixel(x, y);
      w.U8(c.b);
      w.U8(c.g);
      w.U8(c.r);
    }
  // Bytes the reader never looks at, as many formats have.
  w.Text("tail!");
}

// Counts table entries up to the first 0, the end of the data or 1024, whichever comes first; a
// wrong magic gives 0 pages.
int32_t FakeCountPages(TPxStream& stream) {
  TByteReader r(stream);
  if (r.U32LE() != 0x3ADE68B1) return 0;
  int32_t pages = 0;
  while (pages < 1024 && r.CanRead(4) && r.U32LE() != 0) ++pages;
  return pages;
}

template <int32_t Type>
void Install(TFormatModule& m) {
  m.Read = &FakeRead<Type>;
  m.Write = &FakeWrite<Type>;
  // Clears the counter inherited from the real module, which would not understand fake files.
  // InstallFake sets one again for DCX.
  m.CountPages = nullptr;
}

// Turns the run-time type into the template argument. A type used in a scope needs its own case
// here, otherwise the constructor throws.
void InstallFake(TFormatModule& m) {
  switch (m.FileType) {
    case ftTIFF:
      return Install<ftTIFF>(m);
    case ftGIF:
      return Install<ftGIF>(m);
    case ftJPEG:
      return Install<ftJPEG>(m);
    case ftPCX:
      return Install<ftPCX>(m);
    case ftBMP:
      return Install<ftBMP>(m);
    case ftPNG:
      return Install<ftPNG>(m);
    case ftTGA:
      return Install<ftTGA>(m);
    case ftPXM:
      return Install<ftPXM>(m);
    case ftCUR:
      return Install<ftCUR>(m);
    case ftDCX:
      Install<ftDCX>(m);
      m.CountPages = &FakeCountPages;
      return;
    default:
      throw std::logic_error("no fake codec for this type");
  }
}

}  // namespace

TFakeCodecScope::TFakeCodecScope(std::vector<int32_t> types) {
  // The real modules must be registered first, or FindFormat would have nothing to save and the
  // scope would later unregister the type.
  formats::RegisterBuiltinFormats();
  FakeLog() = TFakeLog{};
  for (int32_t t : types) {
    const TFormatModule* existing = FindFormat(t);
    // The module is copied before RegisterFormat replaces it; nullopt records that there was none.
    // The types must be distinct, since a repeated one would save the fake as the original.
    saved_[t] = existing ? std::optional<TFormatModule>(*existing) : std::nullopt;
    // Starting from the existing module keeps the fields that InstallFake does not set.
    TFormatModule fake = existing ? *existing : TFormatModule{};
    fake.FileType = t;
    InstallFake(fake);
    RegisterFormat(std::move(fake));
  }
}

TFakeCodecScope::~TFakeCodecScope() {
  // Brings each type back to its state before the scope, so nested scopes unwind correctly in
  // reverse order.
  for (const auto& [type, block] : saved_) {
    if (block)
      RegisterFormat(*block);
    else
      UnregisterFormat(type);
  }
}

}  // namespace ardenvale::testing
