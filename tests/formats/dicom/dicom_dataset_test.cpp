// The element walk on hand-built data sets: VR kinds mixed in one file,
// byte orders, sequences and items of both length kinds, delimiters, the
// dictionary, the interpreted elements and the limits that keep a hostile
// file bounded.

#include <gtest/gtest.h>

#include "formats/dicom/dicom_internal.h"
#include "imaging/core/global_settings.h"
#include "tests/formats/dicom/dicom_test_util.h"

namespace ardenvale::test {
namespace {

using namespace dicom;

// A tiny 2 x 2 8-bit image to end a data set.
TDataSet& TinyImage(TDataSet& d) {
  // Image takes the rows before the columns. The four pixels fill the rows in order, so (1, 0) is
  // 85, (0, 1) is 170 and (1, 1) is 255, which the tests below look up. Call it after the other
  // elements are added, because the pixel data ends the set.
  d.Image(2, 2, 8, 8);
  return d.Pixels({0, 85, 170, 255}, "OB");
}

// Checks the lookup by group and element, the order of the table behind it, and the small VR
// helpers. The rows mix plain attributes, group lengths, item delimiters, which have no VR, and
// elements whose VR depends on other values.
TEST(DicomDataSet, DictionaryRows) {
  const struct {
    uint16_t group, element;
    uint8_t vr;
  } rows[] = {
      {0x0002, 0x0010, vrUI},        {0x0028, 0x0008, vrIS},        {0x0028, 0x0010, vrUS},
      {0x0028, 0x1050, vrDS},        {0x0028, 0x0106, vrAmbiguous}, {0x0028, 0x0107, vrAmbiguous},
      {0x0028, 0x1101, vrAmbiguous}, {0x0028, 0x3110, vrSQ},        {0x5200, 0x9229, vrSQ},
      {0x7FE0, 0x0010, vrOW},        {0xFFFE, 0xE000, vrNone},      {0xFFFE, 0xE00D, vrNone},
      {0xFFFE, 0xE0DD, vrNone},      {0xFFFF, 0xFFFF, vrAmbiguous}, {0x0010, 0x0010, vrPN},
      {0x6000, 0x3000, vrAmbiguous}, {0x6002, 0x0010, vrUS},        {0x0008, 0x0000, vrUL}};
  for (const auto& r : rows) {
    const TDictionaryEntry* e = LookUp(r.group, r.element);
    // A missing row stops the test here, before e is dereferenced on the next line.
    ASSERT_NE(e, nullptr) << std::hex << r.group << "," << r.element;
    EXPECT_EQ(e->VR, r.vr) << std::hex << r.group << "," << r.element;
  }
  EXPECT_EQ(LookUp(0x0009, 0x1010), nullptr);  // private
  // Group and element are joined into one 32-bit key, so (0028,0010) becomes 0x00280010. The
  // comparison is strict, so a duplicate row fails as well as a misplaced one.
  const auto all = Dictionary();
  for (size_t i = 1; i < all.size(); ++i)
    ASSERT_LT((uint32_t{all[i - 1].Group} << 16) | all[i - 1].Element,
              (uint32_t{all[i].Group} << 16) | all[i].Element);
  // The two letters are case-sensitive: "us" is no VR, and a reader can take that as a sign that
  // the bytes are not an explicit VR.
  EXPECT_EQ(VRFromBytes('U', 'S'), vrUS);
  EXPECT_EQ(VRFromBytes('u', 's'), vrNone);
  EXPECT_EQ(VRFromBytes('U', 'C'), vrUC);
  // The unit is the size in bytes of one binary value. Text such as DS has unit 1, since its
  // characters have no byte order.
  EXPECT_EQ(VRUnit(vrFD), 8);
  EXPECT_EQ(VRUnit(vrSL), 4);
  EXPECT_EQ(VRUnit(vrUS), 2);
  EXPECT_EQ(VRUnit(vrDS), 1);
}

TEST(DicomDataSet, ExplicitAndImplicitElementsMayFollowEachOther) {
  // Three runs of elements are built apart and joined, so that the encoding changes twice within
  // one data set; tail uses the default encoding of TDataSet.
  TDataSet explicitPart(TEncoding::ExplicitLE), implicitPart(TEncoding::ImplicitLE), tail;
  explicitPart.Text(0x0008, 0x0060, "CS", "OT").US(0x0028, 0x0002, 1);
  implicitPart.Text(0x0028, 0x0004, "", "MONOCHROME2").US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2);
  tail.US(0x0028, 0x0100, 8).US(0x0028, 0x0101, 8).Pixels({10, 20, 30, 40}, "OB");
  TBytes body = explicitPart.Bytes();
  // The begin and end iterators come from separate calls, so Bytes must return a reference to one
  // container and not a fresh copy.
  body.insert(body.end(), implicitPart.Bytes().begin(), implicitPart.Bytes().end());
  body.insert(body.end(), tail.Bytes().begin(), tail.Bytes().end());
  // The file declares explicit little endian for the whole body, so the implicit run can only be
  // read if the form is settled element by element. With the argument 2 the samples come back as
  // stored, hence 40 for the last pixel.
  auto l = LoadDicom(FileOf(body, kExplicitLE), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  EXPECT_EQ(l->bitmap.Width(), 2);
  EXPECT_EQ(l->bitmap.Height(), 2);
  EXPECT_EQ(GreyAt(l->bitmap, 1, 1), 40u);
  const TPxDicomTags& tags = l->params.DICOM_Tags;
  // The implicit elements take their VR from the dictionary.
  EXPECT_EQ(tags.Find(0x0028, 0x0004)->VR, vrCS);
  EXPECT_EQ(tags.Find(0x0028, 0x0010)->VR, vrUS);
  // The value has 11 characters and is padded with a space to the even length DICOM requires. Text
  // returns the padding too.
  EXPECT_EQ(tags.Text(0x0028, 0x0004), "MONOCHROME2 ");
}

TEST(DicomDataSet, BigEndianValuesStayAsStoredInTheTags) {
  TDataSet d(TEncoding::ExplicitBE);
  // Two rows of three 16-bit samples, high byte first: 0x0102, 0x0FFF, 0 and then 1, 0x0800, 7.
  // Reading them low byte first would turn 0x0102 into 0x0201.
  d.Image(2, 3, 16, 12).Pixels({0x01, 0x02, 0x0F, 0xFF, 0, 0, 0, 1, 0x08, 0, 0, 7});
  auto l = LoadDicom(FileOf(d), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  EXPECT_EQ(l->params.Width, 3);
  EXPECT_EQ(l->params.Height, 2);
  const TPxDicomTag* rows = l->params.DICOM_Tags.Find(0x0028, 0x0010);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->Data, (TBytes{0, 2}));  // never byte-swapped
  // Unlike the tag values, the pixels are converted from the file's byte order.
  EXPECT_EQ(GreyAt(l->bitmap, 0, 0), 0x102u);
  EXPECT_EQ(GreyAt(l->bitmap, 1, 0), 0xFFFu);
  EXPECT_EQ(GreyAt(l->bitmap, 0, 1), 1u);
  EXPECT_EQ(GreyAt(l->bitmap, 1, 1), 0x800u);
  EXPECT_EQ(GreyAt(l->bitmap, 2, 1), 7u);
}

// A sequence of undefined length whose items have undefined length, a
// nested sequence of defined length, and an empty item at the end.
TBytes SequenceFile(TEncoding encoding) {
  // Built from the inside out, because a header of defined length needs the size of its finished
  // contents.
  TDataSet inner(encoding);
  inner.Text(0x0008, 0x0100, "SH", "CODE1");
  TDataSet nested(encoding);
  nested.Item(static_cast<uint32_t>(inner.Bytes().size())).Append(inner.Bytes());
  TDataSet item1(encoding);
  item1.Text(0x0028, 0x1050, "DS", "40\\60").Text(0x0028, 0x1051, "DS", "400");
  // This element has a lower tag than the two before it, so item 1 is deliberately out of tag
  // order.
  item1.Header(0x0008, 0x1140, "SQ", static_cast<uint32_t>(nested.Bytes().size()))
      .Append(nested.Bytes());
  TDataSet item2(encoding);
  item2.Text(0x0028, 0x1050, "DS", "-600").Text(0x0028, 0x1051, "DS", "1500");
  TDataSet d(encoding);
  // "abc" is no valid number of frames and tests the fallback to one frame.
  d.Text(0x0008, 0x0060, "CS", "OT").Text(0x0028, 0x0008, "IS", "abc");
  d.Header(0x0028, 0x3110, "SQ", 0xFFFFFFFF);
  // An item of undefined length must be closed by its own delimiter. The empty item below has the
  // defined length 0 and needs none.
  d.Item(0xFFFFFFFF).Append(item1.Bytes()).ItemEnd();
  d.Item(0xFFFFFFFF).Append(item2.Bytes()).ItemEnd();
  d.Item(0);
  d.SequenceEnd();
  // The top-level window 100/10 differs from both item windows, so a test can tell which one was
  // applied.
  d.Text(0x0028, 0x1050, "DS", "100").Text(0x0028, 0x1051, "DS", "10");
  d.Text(0x0028, 0x1053, "DS", "1,5");
  TinyImage(d);
  return FileOf(d);
}

TEST(DicomDataSet, SequencesOfUndefinedLengthKeepOneListPerItem) {
  // The same structure is read in three encodings, since header layout, VR source and byte order
  // differ between them.
  for (TEncoding e : {TEncoding::ExplicitLE, TEncoding::ImplicitLE, TEncoding::ExplicitBE}) {
    SCOPED_TRACE(SyntaxOf(e));
    auto l = LoadDicom(SequenceFile(e), 2);
    ASSERT_TRUE(l->ok) << l->status.Failure.Text();
    const TPxDicomTags& tags = l->params.DICOM_Tags;
    EXPECT_TRUE(tags.Sorted());
    const TPxDicomTag* voi = tags.Find(0x0028, 0x3110);
    ASSERT_NE(voi, nullptr);
    EXPECT_EQ(voi->VR, vrSQ);
    // A sequence keeps its contents in Items, one list per item, and leaves Data empty.
    EXPECT_TRUE(voi->Data.empty());
    ASSERT_EQ(voi->Items.size(), 3u);
    EXPECT_TRUE(voi->Items[2].Empty());
    // Only the top-level list is sorted. This one keeps file order, with (0008,1140) after the two
    // window elements.
    EXPECT_FALSE(voi->Items[0].Sorted());
    EXPECT_EQ(voi->Items[0].Count(), 3);
    EXPECT_EQ(voi->Items[1].Text(0x0028, 0x1051), "1500");
    // The code lies one sequence deeper, inside (0008,1140) of the first item, so the search has
    // to descend through nested items.
    const TPxDicomTag* code = FindInItems(voi->Items, 0x0008, 0x0100);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->Text(), "CODE1 ");
    // No delimiter or item tag is recorded anywhere.
    std::function<void(const TPxDicomTags&)> noDelimiters = [&](const TPxDicomTags& list) {
      for (const TPxDicomTag& t : list) {
        EXPECT_NE(t.Group, 0xFFFE);
        for (const TPxDicomTags& item : t.Items) noDelimiters(item);
      }
    };
    noDelimiters(tags);
    // The first VOI LUT item's window wins; "40\60" gives 40.
    EXPECT_EQ(l->params.DICOM_WindowCenter, 100);  // as read, before the VOI LUT item
    EXPECT_EQ(l->params.DICOM_RescaleSlope, 1.5);
    EXPECT_EQ(l->params.ImageCount(), 1);  // "abc" frames count as 1
    // The argument 0 sends the samples through the window, where 2 above left them as stored.
    auto windowed = LoadDicom(SequenceFile(e), 0);
    // Window 40/400 over 0, 85, 170, 255: ends -160 and 239.
    EXPECT_EQ(GreyAt(windowed->bitmap, 0, 0), 102u);  // 160 / 399 x 255 = 102.26
    EXPECT_EQ(GreyAt(windowed->bitmap, 1, 1), 255u);
  }
  const TBytes file = SequenceFile(TEncoding::ExplicitLE);
  TPxSpanStream stream(file.data(), static_cast<int64_t>(file.size()));
  // Counting the frames must leave the stream where it was, so that a caller can go on to load
  // from it.
  EXPECT_EQ(DicomFrameCount(stream), 1);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(DicomDataSet, UnknownElementWithItemsIsASequence) {
  TDataSet item(TEncoding::ImplicitLE);
  item.Text(0x0009, 0x1001, "", "VENDOR");
  TDataSet d(TEncoding::ImplicitLE);
  // Implicit encoding carries no VR and the dictionary has no entry for this private element. The
  // undefined length followed by an item is what shows that it is a sequence; the element inside
  // has a defined length and stays vrUN.
  d.Header(0x0009, 0x1010, "", 0xFFFFFFFF).Item(static_cast<uint32_t>(item.Bytes().size()));
  d.Append(item.Bytes()).SequenceEnd();
  TinyImage(d);
  auto l = LoadDicom(FileOf(d), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  const TPxDicomTag* t = l->params.DICOM_Tags.Find(0x0009, 0x1010);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->VR, vrSQ);
  ASSERT_EQ(t->Items.size(), 1u);
  EXPECT_EQ(t->Items[0][0].VR, vrUN);
  EXPECT_EQ(t->Items[0].Text(0x0009, 0x1001), "VENDOR");
  EXPECT_EQ(l->bitmap.Width(), 2);
}

TEST(DicomDataSet, SharedFunctionalGroupsCountAsTopLevel) {
  TDataSet transform;
  transform.Text(0x0028, 0x1052, "DS", "-1024").Text(0x0028, 0x1053, "DS", "2");
  TDataSet group;
  // The 8 extra bytes are the item's own header: a 4-byte tag and a 4-byte length.
  group.Header(0x0028, 0x9145, "SQ", static_cast<uint32_t>(transform.Bytes().size() + 8));
  group.Item(static_cast<uint32_t>(transform.Bytes().size())).Append(transform.Bytes());
  TDataSet d;
  d.Header(0x5200, 0x9229, "SQ", static_cast<uint32_t>(group.Bytes().size() + 8));
  d.Item(static_cast<uint32_t>(group.Bytes().size())).Append(group.Bytes());
  TinyImage(d);
  auto l = LoadDicom(FileOf(d), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  // The rescale values sit two sequences deep, yet they must reach the parameters as if they stood
  // at the top level.
  EXPECT_EQ(l->params.DICOM_RescaleIntercept, -1024);
  EXPECT_EQ(l->params.DICOM_RescaleSlope, 2);
}

TEST(DicomDataSet, BareDataSetIsReadFromItsFirstByte) {
  TDataSet d(TEncoding::ImplicitLE);
  d.Text(0x0008, 0x0060, "", "OT");
  TinyImage(d);
  // Bytes is passed without FileOf, so no file header names the transfer syntax and the reader
  // must recognise the implicit encoding from the elements.
  auto l = LoadDicom(d.Bytes(), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  EXPECT_EQ(GreyAt(l->bitmap, 1, 0), 85u);
  EXPECT_EQ(l->params.DICOM_Tags.Text(0x0008, 0x0060), "OT");
}

TEST(DicomDataSet, PixelDataIsRecordedOnlyWhenAsked) {
  TDataSet d;
  TinyImage(d);
  const TBytes file = FileOf(d);
  EXPECT_EQ(LoadDicom(file)->params.DICOM_Tags.Find(0x7FE0, 0x0010), nullptr);
  auto& g = PxGlobalSettings();
  g.DicomRecordPixelData = true;
  auto l = LoadDicom(file, 2);
  // The setting is global, so it is put back before the assertion; a failed load would otherwise
  // leave it on for later tests.
  g.DicomRecordPixelData = false;
  ASSERT_TRUE(l->ok);
  const TPxDicomTag* pixels = l->params.DICOM_Tags.Find(0x7FE0, 0x0010);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->Data, (TBytes{0, 85, 170, 255}));
  EXPECT_EQ(GreyAt(l->bitmap, 1, 1), 255u);
}

TEST(DicomDataSet, LengthBeyondTheDataRecordsNoValueAndTheWalkGoesOn) {
  TDataSet d;
  // A value claiming 60000 bytes: the next element is read after its header.
  d.Header(0x0008, 0x0070, "LO", 60000);
  TinyImage(d);
  auto l = LoadDicom(FileOf(d), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  // The element stays in the list with an empty value, and the image elements behind it are still
  // found.
  const TPxDicomTag* t = l->params.DICOM_Tags.Find(0x0008, 0x0070);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->DataLen(), 0);
  EXPECT_EQ(GreyAt(l->bitmap, 0, 1), 170u);
}

TEST(DicomDataSet, DeepNestingIsCutAtTheLimit) {
  // 40 sequences, each the only element of the previous one's only item.
  TBytes inside;
  {
    TDataSet leaf;
    leaf.Text(0x0008, 0x0100, "SH", "LEAF");
    inside = leaf.Bytes();
  }
  // Each pass wraps the previous bytes in one more sequence with a single item, so the leaf ends
  // up 40 levels down.
  for (int i = 0; i < 40; ++i) {
    TDataSet level;
    level.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF)
        .Item(0xFFFFFFFF)
        .Append(inside)
        .ItemEnd()
        .SequenceEnd();
    inside = level.Bytes();
  }
  TDataSet d;
  d.Append(inside);
  TinyImage(d);
  auto l = LoadDicom(FileOf(d), 2);
  ASSERT_TRUE(l->ok) << l->status.Failure.Text();
  int depth = 0;
  const TPxDicomTags* list = &l->params.DICOM_Tags;
  // Follows the first item of each level and stops where no sequence, or one without items, was
  // recorded.
  while (const TPxDicomTag* t = list->Find(0x0008, 0x1140)) {
    if (t->Items.empty()) break;
    list = &t->Items[0];
    ++depth;
  }
  // This tests the cut only while kMaxSequenceDepth is below 40; raise the loop count above if the
  // limit grows. The next check rules out that nothing was recorded at all.
  EXPECT_LE(depth, kMaxSequenceDepth);
  EXPECT_GT(depth, 0);
  EXPECT_EQ(GreyAt(l->bitmap, 1, 1), 255u);
}

TEST(DicomDataSet, TagListOrderAndPersistence) {
  // The flag true makes the list insert by tag. The default, used for item below, appends.
  TPxDicomTags sorted(true);
  sorted.Add(0x0028, 0x0010, vrUS, {2, 0});
  sorted.Add(0x0008, 0x0060, vrCS, {'O', 'T'});
  sorted.Add(0x0028, 0x0010, vrUS, {3, 0});  // equal tags are both kept, in arrival order
  sorted.Add(0x0010, 0x0010, vrPN, {'A'});
  ASSERT_EQ(sorted.Count(), 4);
  EXPECT_EQ(sorted[0].Group, 0x0008);
  EXPECT_EQ(sorted[1].Group, 0x0010);
  EXPECT_EQ(sorted[2].Data, (TBytes{2, 0}));
  EXPECT_EQ(sorted[3].Data, (TBytes{3, 0}));
  // Of two equal tags the index of the first is returned, and -1 when there is none.
  EXPECT_EQ(sorted.IndexOf(0x0028, 0x0010), 2);
  EXPECT_EQ(sorted.IndexOf(0x0028, 0x0011), -1);
  TPxDicomTags item;
  item.Add(0x0028, 0x0010, vrUS, {9, 0});
  item.Add(0x0008, 0x0060, vrCS, {'X'});
  EXPECT_EQ(item[0].Group, 0x0028);  // items keep file order
  // Two items in a sequence make the round trip below cover nested lists as well as plain values.
  sorted.Add(0x0040, 0x0275, vrSQ, {}, {item, item});

  TIOParams p;
  p.DICOM_Tags = sorted;
  p.DICOM_Range = 1;
  TPxMemoryStream stream;
  p.SaveToStream(stream);
  // Saving leaves the position behind the written data, so the stream is rewound before it is
  // read.
  stream.Seek(0);
  TIOParams q;
  q.LoadFromStream(stream);
  EXPECT_EQ(q.DICOM_Tags, sorted);
  EXPECT_EQ(q.DICOM_Range, 1);
  // A load clears the tags but keeps the caller's choice of mapping.
  q.ClearInfo(kInfoDicom);
  EXPECT_TRUE(q.DICOM_Tags.Empty());
  EXPECT_EQ(q.DICOM_Range, 1);
}

}  // namespace
}  // namespace ardenvale::test
