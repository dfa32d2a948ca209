// The extension functions on stored descriptions: adding once, removal by
// index, the readers' defaults and statuses, the colour and gamma rules,
// code names, and the stored byte order of the records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "extensions/ImageDescriptionExtensions.h"
#include "platform/ByteOrder.h"
#include "support/StoredDescription.h"
#include "toolbox/Toolbox.h"

using testsupport::be16s;
using testsupport::be32;
using testsupport::DescriptionHandle;
using testsupport::StoredDescriptionLayout;
using testsupport::StoredExtension;

namespace {

// The add function answers this when the type is already there; the readers and the removal answer
// it when the type is missing.
constexpr OSErr kNoExtension = -1;

// The height matters to the field readers, which fall back on it when no usable fiel extension is
// stored.
StoredDescriptionLayout withExtensions(std::vector<StoredExtension> exts, uint16_t height = 1080) {
  StoredDescriptionLayout layout;
  layout.height = height;
  layout.extensions = std::move(exts);
  return layout;
}

// Builds a ten-byte colour payload: four type characters, then three big-endian 16-bit codes.
// Passing another type, such as "prof", gives a payload of the right length that must still not be
// read as nclc. Type must point to at least four characters.
std::vector<uint8_t> nclc(uint16_t primaries, uint16_t transfer, uint16_t matrix, const char* type = "nclc") {
  std::vector<uint8_t> out(type, type + 4);
  const std::vector<uint8_t> codes = be16s({primaries, transfer, matrix});
  out.insert(out.end(), codes.begin(), codes.end());
  return out;
}

// Copies the record exactly as it lies in memory, so a comparison shows the byte order the swap
// left behind. Padding inside a record would be copied too and would break the comparison.
template <typename T>
std::vector<uint8_t> bytesOf(const T& rec) {
  std::vector<uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &rec, sizeof(T));
  return out;
}

// The payloads of every extension of the type, in order.
std::vector<std::vector<uint8_t>> payloadsOf(ImageDescriptionHandle desc, OSType type) {
  long count = 0;
  EXPECT_EQ(CountImageDescriptionExtensionType(desc, type, &count), noErr);
  std::vector<std::vector<uint8_t>> out;
  // Extension indexes start at 1, so the loop runs up to and including count.
  for (long i = 1; i <= count; ++i) {
    Handle ext = nullptr;
    EXPECT_EQ(GetImageDescriptionExtension(desc, &ext, type, i), noErr);
    // The bytes are copied out before the handle is disposed of; each successful get hands over a
    // handle that the caller must free.
    out.push_back(testsupport::handleBytes(ext));
    DisposeHandle(ext);
  }
  return out;
}

}  // namespace

TEST(ImageDescriptionExtensions, AddingTwiceKeepsTheFirstAndStoresBigEndian) {
  DescriptionHandle desc(StoredDescriptionLayout{});
  // Records are filled in native order and swapped just before the add, which stores the bytes as
  // they are given.
  DPXEndianImageDescriptionExtension little{kDpxELittleEndian};
  EndianSwapDpxE(&little);
  ASSERT_EQ(AddImageDescExtension(desc.get(), kDPXEndianImageDescriptionExtension, sizeof(little), &little), noErr);
  const std::vector<uint8_t> afterFirst = desc.bytes();

  DPXEndianImageDescriptionExtension big{kDpxEBigEndian};
  EndianSwapDpxE(&big);
  // The second value differs from the first on purpose: an add that replaced the old extension, or
  // put a second one beside it, would change the bytes compared next.
  EXPECT_EQ(AddImageDescExtension(desc.get(), kDPXEndianImageDescriptionExtension, sizeof(big), &big), kNoExtension);
  EXPECT_EQ(desc.bytes(), afterFirst);
  // Neither endian value is 99, so a reader that returned noErr without writing its result would
  // be caught.
  uint32_t endian = 99;
  EXPECT_EQ(GetDpxEExtData(desc.get(), &endian), noErr);
  EXPECT_EQ(endian, kDpxELittleEndian);

  // Four different bytes expose any wrong order. The endian value stored above is 0, which looks
  // the same in either order and could not show it.
  RangeImageDescriptionExtension range{0x01020304};
  EndianSwapRNGE(&range);
  ASSERT_EQ(AddImageDescExtension(desc.get(), kRangeImageDescriptionExtension, sizeof(range), &range), noErr);
  // Comparing the whole description also checks that the new extension goes behind the earlier one
  // and that nothing else in the record moved.
  EXPECT_EQ(desc.bytes(), testsupport::storedDescriptionBytes(
                              withExtensions({{"DpxE", be32(0)}, {"Rnge", {1, 2, 3, 4}}})));
}

TEST(ImageDescriptionExtensions, AddRefusesWhatItCannotDo) {
  DescriptionHandle desc(StoredDescriptionLayout{});
  EXPECT_EQ(AddImageDescExtension(nullptr, kRangeImageDescriptionExtension, 4, "abcd"), paramErr);
  EXPECT_EQ(AddImageDescExtension(desc.get(), kRangeImageDescriptionExtension, 4, nullptr), paramErr);
  // An empty extension needs no data.
  EXPECT_EQ(AddImageDescExtension(desc.get(), FourCC("mark"), 0, nullptr), noErr);
  // The expected list holds one empty payload, which is not the same as an empty list: the
  // extension must exist although it carries no data.
  EXPECT_EQ(payloadsOf(desc.get(), FourCC("mark")), (std::vector<std::vector<uint8_t>>{{}}));
  // A size the memory manager cannot supply.
  const std::vector<uint8_t> before = desc.bytes();
  static const char kData[4] = {};
  // Each extension has eight bytes of size and type before its payload. 0xFFFFFFF8 + 8 is
  // 0x100000000, which becomes 0 in 32 bits, so a sum made in that width would look harmless. The
  // call must fail before it copies, since kData holds only four bytes.
  EXPECT_EQ(AddImageDescExtension(desc.get(), FourCC("huge"), 0xFFFFFFF8u, kData), paramErr);
  EXPECT_EQ(desc.bytes(), before);
}

TEST(ImageDescriptionExtensions, ReadersGiveDefaultsWithStatusMinusOneWhenAbsent) {
  // An unrelated extension is present, so the readers must search by type and can't just test for
  // an empty list.
  DescriptionHandle desc(withExtensions({{"gama", be32(0x20000)}}));
  // 77 is not a default of either reader, so the checks below prove that the default was written
  // even though the status is -1.
  uint32_t range = 77;
  uint32_t endian = 77;
  EXPECT_EQ(GetRangeExtData(desc.get(), &range), kNoExtension);
  EXPECT_EQ(range, 0u);
  EXPECT_EQ(GetDpxEExtData(desc.get(), &endian), kNoExtension);
  EXPECT_EQ(endian, 1u);
  // The out place may be absent.
  EXPECT_EQ(GetRangeExtData(desc.get(), nullptr), kNoExtension);
  EXPECT_EQ(GetDpxEExtData(desc.get(), nullptr), kNoExtension);

  // The address of range only serves as a recognisable non-null value to compare with afterwards;
  // it is not a real handle and must not be disposed of or followed.
  Handle data = reinterpret_cast<Handle>(&range);
  EXPECT_EQ(GetImageDescriptionExtensionData(desc.get(), kRangeImageDescriptionExtension, &data), kNoExtension);
  EXPECT_EQ(data, reinterpret_cast<Handle>(&range));  // left as it was

  // A missing description answers -50 and leaves the out place alone.
  EXPECT_EQ(GetRangeExtData(nullptr, &range), paramErr);
  EXPECT_EQ(range, 0u);
}

TEST(ImageDescriptionExtensions, ReadersUseTheLastOfSeveralAndNeedFourBytes) {
  // The last value of each type differs from both the first one and the reader's default: range 2
  // against 1 and 0, endian 0 against 1 and 1. Taking the wrong one can't pass unnoticed.
  DescriptionHandle two(withExtensions(
      {{"Rnge", be32(1)}, {"DpxE", be32(1)}, {"Rnge", be32(2)}, {"DpxE", be32(0)}}));
  uint32_t range = 0;
  uint32_t endian = 9;
  EXPECT_EQ(GetRangeExtData(two.get(), &range), noErr);
  EXPECT_EQ(range, 2u);
  EXPECT_EQ(GetDpxEExtData(two.get(), &endian), noErr);
  EXPECT_EQ(endian, 0u);

  Handle data = nullptr;
  ASSERT_EQ(GetImageDescriptionExtensionData(two.get(), kRangeImageDescriptionExtension, &data), noErr);
  EXPECT_EQ(testsupport::handleBytes(data), be32(2));
  // The data came back in a handle of its own, which belongs to the caller.
  DisposeHandle(data);

  // Too short to hold a value: the default, with the read's status.
  DescriptionHandle shortOnes(withExtensions({{"Rnge", {0, 5}}, {"DpxE", {0}}}));
  // The status tells only whether the extension could be fetched, not whether its length was
  // usable. Range still holds 2 from the read above, so the 0 expected next must have been written
  // by this call.
  EXPECT_EQ(GetRangeExtData(shortOnes.get(), &range), noErr);
  EXPECT_EQ(range, 0u);
  EXPECT_EQ(GetDpxEExtData(shortOnes.get(), &endian), noErr);
  EXPECT_EQ(endian, 1u);
}

TEST(ImageDescriptionExtensions, FieldInfoFromExtensionOrFromHeight) {
  struct Case {
    uint16_t height;
    uint8_t count;
    uint8_t ordering;
  };
  // The heights sit on both sides of each change: 529 and 530, 700 and 701, 799 and 800. So 700
  // lines count as two fields with ordering 9, 701 as one field with ordering 0, and 800 as two
  // fields again. A height of 0 falls into the lowest range and gives 2 and 14.
  const Case defaults[] = {{480, 2, 14}, {486, 2, 14}, {529, 2, 14}, {530, 2, 9},  {576, 2, 9},
                           {700, 2, 9},  {701, 1, 0},  {720, 1, 0},  {799, 1, 0},  {800, 2, 9},
                           {1080, 2, 9}, {0, 2, 14}};
  for (const Case& c : defaults) {
    SCOPED_TRACE(c.height);
    DescriptionHandle desc(withExtensions({{"Rnge", be32(1)}}, c.height));
    uint8_t count = 77;
    uint8_t ordering = 77;
    EXPECT_EQ(GetFieldExtData(desc.get(), &count, &ordering), kNoExtension);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(ordering, c.ordering);
  }

  // The extension wins over the height; either out place may be absent.
  DescriptionHandle fiel(withExtensions({{"fiel", {1, 0}}}, 486));
  // Height 486 alone would give 2 and 14, so the 1 and 0 read here can only come from the stored
  // record.
  uint8_t count = 0;
  uint8_t ordering = 77;
  EXPECT_EQ(GetFieldExtData(fiel.get(), &count, nullptr), noErr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(GetFieldExtData(fiel.get(), nullptr, &ordering), noErr);
  EXPECT_EQ(ordering, 0);

  // One byte is not a field record: the height decides, status of the read.
  DescriptionHandle oneByte(withExtensions({{"fiel", {1}}}, 720));
  // Both are reset because the ordering is already 0 from the read above, which is also the value
  // expected here.
  count = ordering = 77;
  EXPECT_EQ(GetFieldExtData(oneByte.get(), &count, &ordering), noErr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ordering, 0);

  EXPECT_EQ(GetFieldExtData(nullptr, &count, &ordering), paramErr);
}

TEST(ImageDescriptionExtensions, GammaAndMatrixFollowTheColourAndGammaExtensions) {
  struct Case {
    const char* what;
    std::vector<StoredExtension> exts;
    // Fixed has 16 fraction bits: 0x00023333 is about 2.2, 0x000238E4 about 2.222 and 0x0001C000
    // exactly 1.75.
    Fixed gamma;
    uint16_t matrix;
    // This follows the gamma, not the colour. A colour record with transfer code 1 settles the
    // gamma itself and gives noErr; otherwise the status is that of reading gama. NTSC colour
    // without gama therefore answers -1 although its matrix was found, and a gama that is too
    // short gives noErr with the default gamma.
    OSErr status;
  };
  // In the last case the first colour record would give 0x000238E4, matrix 1 and noErr, so the
  // expected row holds only if the later record is used.
  const std::vector<Case> cases = {
      {"nothing", {}, 0x00023333, 6, kNoExtension},
      {"709 transfer ignores gama", {{"colr", nclc(1, 1, 1)}, {"gama", be32(0x00018000)}}, 0x000238E4, 1, noErr},
      {"NTSC colour without gama", {{"colr", nclc(6, 2, 6)}}, 0x00023333, 6, kNoExtension},
      {"NTSC colour with gama", {{"colr", nclc(6, 2, 6)}, {"gama", be32(0x00020000)}}, 0x00020000, 6, noErr},
      {"240M matrix kept", {{"colr", nclc(7, 7, 7)}}, 0x00023333, 7, kNoExtension},
      {"other colour type counts as absent", {{"colr", nclc(1, 1, 1, "prof")}}, 0x00023333, 6, kNoExtension},
      {"short colour counts as absent", {{"colr", {'n', 'c', 'l', 'c', 0, 1, 0, 1}}}, 0x00023333, 6, kNoExtension},
      {"gama alone", {{"gama", be32(0x0001C000)}}, 0x0001C000, 6, noErr},
      {"short gama", {{"gama", {0, 2}}}, 0x00023333, 6, noErr},
      {"last colour counts", {{"colr", nclc(1, 1, 1)}, {"colr", nclc(6, 2, 6)}}, 0x00023333, 6, kNoExtension},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DescriptionHandle desc(withExtensions(c.exts));
    Fixed gamma = 0;
    uint16_t matrix = 0;
    EXPECT_EQ(GetImageInfo(desc.get(), &gamma, &matrix), c.status);
    EXPECT_EQ(gamma, c.gamma);
    EXPECT_EQ(matrix, c.matrix);
  }

  DescriptionHandle desc(StoredDescriptionLayout{});
  Fixed gamma = 0;
  uint16_t matrix = 0;
  // Both out places are required here, unlike in the range, endian and field readers, which accept
  // null.
  EXPECT_EQ(GetImageInfo(desc.get(), nullptr, &matrix), paramErr);
  EXPECT_EQ(GetImageInfo(desc.get(), &gamma, nullptr), paramErr);
  EXPECT_EQ(GetImageInfo(nullptr, &gamma, &matrix), paramErr);
}

TEST(ImageDescriptionExtensions, RemovalByIndex) {
  // A DpxE stands between the Rnge entries, so an index that counted extensions of every type
  // would remove the wrong one: Rnge number 2 is the third extension in the list.
  const std::vector<StoredExtension> three = {
      {"Rnge", be32(1)}, {"DpxE", be32(0)}, {"Rnge", be32(2)}, {"Rnge", be32(3)}};
  struct Case {
    int32_t index;
    std::vector<uint32_t> remaining;
  };
  // Index 0 removes all of the type and 1 to 3 remove that one. An index past the count, such as 4
  // or 9, removes the first, and a negative one removes the last, whatever its size.
  const Case cases[] = {
      {0, {}}, {1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}, {4, {2, 3}}, {9, {2, 3}}, {-1, {1, 2}}, {-7, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    DescriptionHandle desc(withExtensions(three));
    EXPECT_EQ(RemoveImageDescExtension(desc.get(), kRangeImageDescriptionExtension, c.index), noErr);
    std::vector<std::vector<uint8_t>> expected;
    for (uint32_t v : c.remaining) expected.push_back(be32(v));
    EXPECT_EQ(payloadsOf(desc.get(), kRangeImageDescriptionExtension), expected);
    // Other types are untouched and the size field stays right.
    EXPECT_EQ(payloadsOf(desc.get(), kDPXEndianImageDescriptionExtension),
              (std::vector<std::vector<uint8_t>>{be32(0)}));
    // The fixed part takes 86 bytes and each extension here 12, eight of header and four of
    // payload. The 1 stands for the DpxE that stays. Removing index 1 leaves two Rnge, so 86 + 12
    // * 3 = 122.
    EXPECT_EQ((*desc.get())->idSize, 86u + 12u * (1 + c.remaining.size()));
    // The handle has to shrink together with the size field, or stale bytes would remain behind
    // the last extension.
    EXPECT_EQ(GetHandleSize(AsHandle(desc.get())), static_cast<Size>((*desc.get())->idSize));
  }

  // Nothing of the type: nothing to do for "all", nothing found for one.
  DescriptionHandle none(withExtensions({{"DpxE", be32(0)}}));
  const std::vector<uint8_t> before = none.bytes();
  EXPECT_EQ(RemoveImageDescExtension(none.get(), kRangeImageDescriptionExtension, 0), noErr);
  for (int32_t index : {1, 5, -1}) {
    EXPECT_EQ(RemoveImageDescExtension(none.get(), kRangeImageDescriptionExtension, index), kNoExtension) << index;
  }
  EXPECT_EQ(none.bytes(), before);

  EXPECT_EQ(RemoveImageDescExtension(nullptr, kRangeImageDescriptionExtension, 0), paramErr);
  // This handle is not null but holds no bytes, so there is not even a size field to read; it must
  // be refused like a missing description.
  UniqueHandle empty(NewHandle(0));
  EXPECT_EQ(RemoveImageDescExtension(HandleAs<ImageDescription>(empty.get()), kRangeImageDescriptionExtension, 1),
            paramErr);
}

TEST(ImageDescriptionExtensions, MalformedDescriptionsPassTheToolboxStatusOn) {
  // The third value, 40, sets this entry apart from the well-formed ones above: its header and
  // payload really come to 12 bytes.
  StoredDescriptionLayout layout = withExtensions({{"DpxE", be32(0), 40}}, 720);
  DescriptionHandle desc(layout);
  const std::vector<uint8_t> before = desc.bytes();
  // Starting from 0 shows that the default of 1 is written even when the description can't be
  // walked.
  uint32_t endian = 0;
  EXPECT_EQ(GetDpxEExtData(desc.get(), &endian), badImageDescription);
  EXPECT_EQ(endian, 1u);
  EXPECT_EQ(AddImageDescExtension(desc.get(), kRangeImageDescriptionExtension, 4, "abcd"), badImageDescription);
  EXPECT_EQ(RemoveImageDescExtension(desc.get(), kDPXEndianImageDescriptionExtension, 1), badImageDescription);
  uint8_t count = 0;
  uint8_t ordering = 0;
  EXPECT_EQ(GetFieldExtData(desc.get(), &count, &ordering), badImageDescription);
  EXPECT_EQ(count, 1);  // the record's height still gives the defaults
  // The add and the removal above both failed, and neither may leave a half-made change behind.
  EXPECT_EQ(desc.bytes(), before);
}

TEST(ImageDescriptionExtensions, ColourCodeNames) {
  struct Case {
    int code;
    const char* primaries;
    const char* transfer;
    const char* matrix;
  };
  // Code 2 is a known code whose name happens to say Unknown, and differs from the fallback text
  // for codes without a name. 65537 is 0x10001, whose low 16 bits are 1: narrowing the code before
  // the lookup would wrongly give the 709 names.
  const Case cases[] = {
      {1, "kQTPrimaries_ITU_R709_2", "kQTTransferFunction_ITU_R709_2", "kQTMatrix_ITU_R_709_2"},
      {2, "kQTPrimaries_Unknown", "kQTTransferFunction_Unknown", "kQTMatrix_Unknown"},
      {3, "Unknown primary", "Unknown transfer function", "Unknown matrix"},
      {5, "kQTPrimaries_EBU_3213", "Unknown transfer function", "Unknown matrix"},
      {6, "kQTPrimaries_SMPTE_C", "Unknown transfer function", "kQTMatrix_ITU_R_601_4"},
      {7, "Unknown primary", "kQTTransferFunction_SMPTE_240M_1995", "kQTMatrix_SMPTE_240M_1995"},
      {0, "Unknown primary", "Unknown transfer function", "Unknown matrix"},
      {-1, "Unknown primary", "Unknown transfer function", "Unknown matrix"},
      {65537, "Unknown primary", "Unknown transfer function", "Unknown matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(GetNclcPrimariesString(c.code), c.primaries);
    EXPECT_STREQ(GetNclcTransferFunctionString(c.code), c.transfer);
    EXPECT_STREQ(GetNclcMatrixString(c.code), c.matrix);
  }
}

TEST(ImageDescriptionExtensions, ConstantRecordsSwapIntoTheirStoredBytes) {
  // The shared constants stay in native order, and the swap works in place, so each one is copied
  // before it is swapped.
  NCLCColorInfoImageDescriptionExtension ntsc = kImColorParamsNTSC;
  EndianSwapNCLC(&ntsc);
  EXPECT_EQ(bytesOf(ntsc), nclc(6, 2, 6));
  NCLCColorInfoImageDescriptionExtension hd = kImColorParamsHD;
  EndianSwapNCLC(&hd);
  EXPECT_EQ(bytesOf(hd), nclc(1, 1, 1));
  NCLCColorInfoImageDescriptionExtension pal = kImColorParamsPAL;
  EndianSwapNCLC(&pal);
  EXPECT_EQ(bytesOf(pal), nclc(5, 2, 6));

  FieldInfoImageDescriptionExtension fields = kImFieldsNTSC;
  EndianSwapFIEL(&fields);
  EXPECT_EQ(bytesOf(fields), (std::vector<uint8_t>{2, 14}));
  // Both fields are single bytes with no order to change, so the remaining field constants are
  // compared without a swap.
  EXPECT_EQ(bytesOf(kImFieldsPAL), (std::vector<uint8_t>{2, 9}));
  EXPECT_EQ(bytesOf(kImFieldsHDi), (std::vector<uint8_t>{2, 9}));
  EXPECT_EQ(bytesOf(kImFieldsProg), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(bytesOf(kImFieldUnknown), (std::vector<uint8_t>{0, 0}));

  struct Aspect {
    const PixelAspectRatioImageDescriptionExtension* rec;
    uint32_t h;
    uint32_t v;
  };
  for (const Aspect& a : {Aspect{&kImAspectNTSC, 10, 11}, Aspect{&kImAspectNTSC_AE, 648, 720},
                          Aspect{&kImAspectPAL, 59, 54}, Aspect{&kImAspectPAL_AE, 768, 720},
                          Aspect{&kImAspectHD, 1, 1}}) {
    PixelAspectRatioImageDescriptionExtension rec = *a.rec;
    EndianSwapPASP(&rec);
    std::vector<uint8_t> expected = be32(a.h);
    const std::vector<uint8_t> v = be32(a.v);
    expected.insert(expected.end(), v.begin(), v.end());
    EXPECT_EQ(bytesOf(rec), expected) << a.h << ":" << a.v;
  }

  struct Aperture {
    const CleanApertureImageDescriptionExtension* rec;
    uint32_t w;
    uint32_t h;
  };
  for (const Aperture& a : {Aperture{&kImApertureNTSC, 704, 480}, Aperture{&kImAperturePAL, 702, 576},
                            Aperture{&kImApertureHD1080, 1888, 1062}, Aperture{&kImApertureHD720, 1248, 702}}) {
    CleanApertureImageDescriptionExtension rec = *a.rec;
    EndianSwapCLAP(&rec);
    std::vector<uint8_t> expected;
    // The stored order is width, height, horizontal offset and vertical offset, each a numerator
    // followed by its denominator.
    for (uint32_t v : {a.w, 1u, a.h, 1u, 0u, 1u, 0u, 1u}) {
      const std::vector<uint8_t> b = be32(v);
      expected.insert(expected.end(), b.begin(), b.end());
    }
    EXPECT_EQ(bytesOf(rec), expected) << a.w << "x" << a.h;
  }
  CleanApertureImageDescriptionExtension offsets{1, 2, 3, 4, -5, 6, -7, 8};
  EndianSwapCLAP(&offsets);
  // Each field takes four bytes, so the fifth starts at 16 and the seventh at 24. Negative offsets
  // must keep their two's complement pattern: -5 is stored as FF FF FF FB.
  EXPECT_EQ(bytes::loadBE32(bytesOf(offsets).data() + 16), static_cast<uint32_t>(-5));
  EXPECT_EQ(bytes::loadBE32(bytesOf(offsets).data() + 24), static_cast<uint32_t>(-7));

  GammaImageDescriptionExtension gamma = kImGamma601;
  EndianSwapGAMA(&gamma);
  EXPECT_EQ(bytesOf(gamma), be32(0x00023333));
  EndianSwapNCLC(nullptr);  // ignored
}

TEST(ImageDescriptionExtensions, SwappedRecordsRoundTripThroughTheReaders) {
  // Height 486 would give 2 and 14 by default, so the field values read back at the end must come
  // from the stored extension.
  DescriptionHandle desc(withExtensions({}, 486));
  NCLCColorInfoImageDescriptionExtension colr = kImColorParamsNTSC;
  EndianSwapNCLC(&colr);
  ASSERT_EQ(AddImageDescExtension(desc.get(), kColorInfoImageDescriptionExtension, sizeof(colr), &colr), noErr);
  // Transfer code 2 in the NTSC record leaves the gamma to this extension. The value, about 1.8,
  // is not the default 2.2, so a lost or unswapped gama would show.
  GammaImageDescriptionExtension gama{0x0001CCCC};
  EndianSwapGAMA(&gama);
  ASSERT_EQ(AddImageDescExtension(desc.get(), kGammaImageDescriptionExtension, sizeof(gama), &gama), noErr);
  FieldInfoImageDescriptionExtension fiel = kImFieldsProg;
  EndianSwapFIEL(&fiel);
  ASSERT_EQ(AddImageDescExtension(desc.get(), kFieldInfoImageDescriptionExtension, sizeof(fiel), &fiel), noErr);

  Fixed g = 0;
  uint16_t matrix = 0;
  EXPECT_EQ(GetImageInfo(desc.get(), &g, &matrix), noErr);
  EXPECT_EQ(g, 0x0001CCCC);
  EXPECT_EQ(matrix, 6);
  uint8_t count = 0;
  uint8_t ordering = 77;
  EXPECT_EQ(GetFieldExtData(desc.get(), &count, &ordering), noErr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(ordering, 0);
  // With eight header bytes each, the payloads of 10, 4 and 2 bytes take 18, 12 and 10, which
  // makes 126 in all. Padding in one of the records would raise the sum.
  EXPECT_EQ((*desc.get())->idSize, 86u + 18 + 12 + 10);
}
