// Seeds of the DICOM family for the robustness sweep and the fuzz harness.
// We have no DICOM writer: the files are built by hand, with frames from our
// JPEG and JPEG 2000 writers, our test's RLE and lossless JPEG coders, and
// native data in every byte order and VR kind.

#include <stdexcept>
#include <string>
#include <vector>

#include "formats/jpeg/jpeg.h"
#include "formats/jpeg2000/jpeg2000.h"
#include "imaging/core/bitmap.h"
#include "imaging/core/stream.h"
#include "tests/formats/dicom/dicom_builder.h"
#include "tests/imaging/robustness/robustness_seeds.h"

namespace ardenvale::robustness {

namespace {

using test::TBytes;
using test::TDataSet;
using test::TEncoding;

// Byte i is i * step cut to eight bits. A step of 37 gives 0, 37, 74, 111, 148, 185, 222 and then
// 3, since 7 * 37 = 259 wraps.
TBytes Ramp(size_t n, int step) {
  TBytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * static_cast<size_t>(step));
  return b;
}

// Returns a gradient picture as an encoded frame: kind 0 is JPEG, any other value a bare JPEG 2000
// code stream. Throws when the bitmap cannot be allocated or the writer aborts, so that no
// half-written frame becomes a seed.
TBytes Picture(TPxPixelFormat format, int w, int h, int kind) {
  TPxBitmap b;
  if (!b.Allocate(w, h, format)) throw std::runtime_error("cannot allocate a DICOM seed picture");
  // The largest picture asked for is 10 by 6, where red ends at 180, green at 150 and blue at 145,
  // so no cast wraps.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 30),
                         static_cast<uint8_t>(100 + x * y)));
  TIOParams p;
  TPxMemoryStream s;
  bool aborting = false;
  TProgressRec progress(aborting);
  if (kind == 0) {
    jpeg::WriteJpegStream(s, b, p, progress);
  } else {
    p.J2000Rate = 1.0;
    WriteJ2kStream(s, b, p, j2kCodeStream, progress);
  }
  if (aborting) throw std::runtime_error("a DICOM seed's frame could not be written");
  return s.Data();
}

std::vector<TSeed> DicomSeeds() {
  std::vector<TSeed> seeds;
  // The pages argument is the frame count stored with the seed. A DICOM file has 128 bytes of
  // preamble before its mark, so the ranges start there; a data set without that preamble cannot
  // use this helper.
  auto add = [&](const std::string& name, const TBytes& data, int32_t pages = 1) {
    TSeed s = MakeSeed("dicom/" + name, ftDICOM, ".dcm", data);
    s.PageCount = pages;
    // The transfer syntax and the first elements of the data set.
    AddRange(s, 128, 160);
    AddRange(s, 160, 240);
    seeds.push_back(std::move(s));
  };

  // Image takes rows before columns. Here 5 * 7 samples of 16 bits need 70 bytes, the length given
  // to Ramp.
  for (TEncoding e : {TEncoding::ExplicitLE, TEncoding::ImplicitLE, TEncoding::ExplicitBE}) {
    TDataSet d(e);
    // The backslash separates values in DICOM text, so the window centre has two values, 2000 and
    // 100, while the width below has one.
    d.Text(0x0008, 0x0060, "CS", "OT").Text(0x0028, 0x1050, "DS", "2000\\100");
    // The last value has a decimal comma, which a DS number does not allow, so the reader meets a
    // malformed number.
    d.Text(0x0028, 0x1051, "DS", "3000")
        .Text(0x0028, 0x1052, "DS", "-1024")
        .Text(0x0028, 0x1053, "DS", "1,5");
    d.Image(5, 7, 16, 12, 1, "MONOCHROME1", 1).Pixels(Ramp(70, 37));
    add(std::string("grey12-") + test::SyntaxOf(e), test::FileOf(d));
  }
  {
    // Three frames of 8 bits, with an undefined-length sequence of
    // undefined-length items before them.
    TDataSet item;
    item.Text(0x0028, 0x1050, "DS", "40").Text(0x0028, 0x1051, "DS", "80");
    TDataSet d;
    // Undefined lengths need closing delimiters, item first and then sequence. The inner elements
    // are copied in as finished bytes.
    d.Header(0x0028, 0x3110, "SQ", 0xFFFFFFFF)
        .Item(0xFFFFFFFF)
        .Append(item.Bytes())
        .ItemEnd()
        .SequenceEnd();
    d.Image(4, 5, 8, 8).Text(0x0028, 0x0008, "IS", "3").Pixels(Ramp(60, 5), "OB");
    add("frames8-voi-sequence", test::FileOf(d), 3);
  }
  {
    TDataSet d;
    // Element (0028,0006) set to 1 means that the colour planes follow one another: three planes
    // of 12 bytes make 36.
    d.Image(3, 4, 8, 8, 3, "RGB").US(0x0028, 0x0006, 1).Pixels(Ramp(36, 7), "OB");
    add("rgb-planes", test::FileOf(d));
    TDataSet y;
    // Two neighbouring pixels share one chroma pair, so 8 pixels take 16 bytes and not 24.
    y.Image(2, 4, 8, 8, 3, "YBR_FULL_422").Pixels(Ramp(16, 13), "OB");
    add("ybr422", test::FileOf(y));
  }
  {
    // 512 bytes hold 256 entries of 16 bits, one for each value of an 8-bit index.
    TBytes table(512);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 3);
    TDataSet d;
    d.Image(2, 6, 8, 8, 1, "PALETTE COLOR");
    d.Raw(0x0028, 0x1201, "OW", table)
        .Raw(0x0028, 0x1202, "OW", table)
        .Raw(0x0028, 0x1203, "OW", table);
    d.Pixels(Ramp(12, 21), "OB");
    add("palette", test::FileOf(d));
  }
  {
    TDataSet d;
    // 33 pixels of one bit fit 5 bytes only because rows run on without padding; padded rows would
    // take 6.
    d.Image(3, 11, 1, 1).Pixels({0xA5, 0x3C, 0xFF, 0x01, 0x80});
    add("bilevel", test::FileOf(d));
    TDataSet p;
    p.Image(2, 3, 12, 12).Pixels({0x23, 0x61, 0x45, 0x89, 0x07, 0x00, 0x11, 0x22, 0x33, 0x44});
    add("packed12", test::FileOf(p));
  }
  {
    TDataSet d;
    d.Image(4, 6, 16, 12).Text(0x0028, 0x0008, "IS", "2");
    // Each frame has 24 samples, split into a segment of high bytes and one of low bytes. The mask
    // keeps the first frame within 12 bits; the second frame swaps the segments, so its high bytes
    // also set bits above them.
    TBytes hi = Ramp(24, 1), lo = Ramp(24, 11);
    for (auto& v : hi) v &= 0x0F;
    d.Fragments({test::RleFrame({hi, lo}), test::RleFrame({lo, hi})});
    add("rle16-two-frames", test::FileOf(d.Bytes(), test::kRle), 2);
    TDataSet c;
    c.Image(3, 9, 8, 8, 3, "RGB");
    c.Fragments({test::RleFrame({Ramp(27, 3), TBytes(27, 9), Ramp(27, 200)})}, {0});
    add("rle-rgb", test::FileOf(c.Bytes(), test::kRle));
  }
  {
    std::vector<uint16_t> samples(9 * 5);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<uint16_t>((i * 517) & 0xFFF);
    TDataSet d;
    d.Image(5, 9, 16, 12);
    // EncodeLossless takes width before height, the reverse of Image, so 5 rows by 9 columns
    // appear here as 9, 5.
    d.Fragments({test::EncodeLossless(samples, 9, 5, 1, 12, 6, 0, 9)}, {0});
    add("lossless12-restarts", test::FileOf(d.Bytes(), "1.2.840.10008.1.2.4.70"));
    std::vector<uint16_t> rgb(6 * 4 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint16_t>((i * 41) & 0xFF);
    TDataSet c;
    c.Image(4, 6, 8, 8, 3, "RGB");
    c.Fragments({test::EncodeLossless(rgb, 6, 4, 3, 8, 4, 1)});
    add("lossless-rgb-pt", test::FileOf(c.Bytes(), "1.2.840.10008.1.2.4.57"));
  }
  {
    TDataSet d;
    d.Image(6, 10, 8, 8, 3, "YBR_FULL_422");
    // Picture also takes width first; its size must match the rows and columns declared above.
    d.Fragments({Picture(px24RGB, 10, 6, 0)}, {0});
    add("jpeg-baseline", test::FileOf(d.Bytes(), "1.2.840.10008.1.2.4.50"));
    TDataSet j;
    j.Image(5, 7, 8, 8, 3, "RGB");
    j.Fragments({Picture(px24RGB, 7, 5, 1)}, {0});
    add("jpeg2000", test::FileOf(j.Bytes(), "1.2.840.10008.1.2.4.90"));
  }
  {
    // A bare data set, implicit VR, with a private sequence the dictionary
    // does not know.
    TDataSet inner(TEncoding::ImplicitLE);
    inner.Text(0x0009, 0x1001, "", "VENDOR");
    TDataSet d(TEncoding::ImplicitLE);
    // The item states its length and needs no end mark, but the sequence does. The inner set must
    // share the outer encoding because its bytes are appended as they are.
    d.Header(0x0009, 0x1010, "", 0xFFFFFFFF).Item(static_cast<uint32_t>(inner.Bytes().size()));
    d.Append(inner.Bytes()).SequenceEnd();
    d.Image(2, 3, 8, 8).Pixels(Ramp(6, 50), "OB");
    // The data set's bytes are used without FileOf, so there is no preamble and the range starts
    // at 0.
    TSeed s = MakeSeed("dicom/bare-private-sequence", ftDICOM, ".dcm", d.Bytes());
    AddRange(s, 0, 40);
    seeds.push_back(std::move(s));
  }
  return seeds;
}

}  // namespace

// Initialising this constant registers the family during static initialisation, without a call
// from elsewhere.
const bool kRegistered = RegisterSeedFamily("dicom", ftDICOM, DicomSeeds);

}  // namespace ardenvale::robustness
