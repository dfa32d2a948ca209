#include "translator/VideoDescription.h"

#include "extensions/ImageDescriptionExtensions.h"
#include <cstring>

#include "platform/FixedMath.h"

namespace {

constexpr uint32_t kLosslessQuality = 0x400;
constexpr uint32_t k72DotsPerInch = 0x00480000;
constexpr uint16_t kNoColorTable = 0xFFFF;

constexpr uint16_t kGreyDepth = 40;

// A colour table (seed, flags, last index, then index and 16-bit red,
// green, blue per entry) of 256 greys from black to white, after the
// record's fixed part; the record's size counts it.
bool appendGreyRamp(ImageDescriptionHandle desc) {
  constexpr size_t kEntries = 256;
  constexpr size_t kTableBytes = 8 + kEntries * 8;
  const size_t fixed = sizeof(ImageDescription);
  if (SetHandleSize(AsHandle(desc), static_cast<Size>(fixed + kTableBytes)) != noErr) return false;
  auto* table = reinterpret_cast<uint8_t*>(*AsHandle(desc)) + fixed;
  const auto put16 = [](uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  };
  std::memset(table, 0, 8);
  put16(table + 6, kEntries - 1);
  for (size_t i = 0; i < kEntries; ++i) {
    uint8_t* e = table + 8 + i * 8;
    const auto level = static_cast<uint16_t>(i * 0x101);
    put16(e, static_cast<uint16_t>(i));
    put16(e + 2, level);
    put16(e + 4, level);
    put16(e + 6, level);
  }
  (**desc).idSize = static_cast<uint32_t>(fixed + kTableBytes);
  return true;
}

void addExtensions(ImageDescriptionHandle desc, const SequencePlan& plan) {
  DPXEndianImageDescriptionExtension endian{plan.byteOrder};
  EndianSwapDpxE(&endian);
  AddImageDescExtension(desc, kDPXEndianImageDescriptionExtension, sizeof endian, &endian);

  RangeImageDescriptionExtension range{plan.colorRange};
  EndianSwapRNGE(&range);
  AddImageDescExtension(desc, kRangeImageDescriptionExtension, sizeof range, &range);
}

}  // namespace

ImageDescriptionHandle MakeVideoDescription(const SequencePlan& plan) {
  const PixelFlavourRow& flavour = FlavourRow(plan.flavour);
  Handle h = NewHandleClear(sizeof(ImageDescription));
  if (h == nullptr) return nullptr;
  ImageDescriptionHandle desc = HandleAs<ImageDescription>(h);
  {
    ImageDescription& d = **desc;
    d.idSize = static_cast<uint32_t>(sizeof(ImageDescription));
    d.cType = plan.codec;
    d.resvd1 = 0;
    d.resvd2 = 0;
    d.dataRefIndex = 0;
    // The 10-bit RGB codec's own version; the others' formats are the
    // codecs' first.
    d.version = flavour.tenBitWordExtensions ? 2 : 0;
    d.revisionLevel = 0;
    d.vendor = kDescriptionVendor;
    d.temporalQuality = 0;
    d.spatialQuality = kLosslessQuality;
    d.width = static_cast<uint16_t>(plan.width);
    d.height = static_cast<uint16_t>(plan.height);
    d.hRes = k72DotsPerInch;
    d.vRes = k72DotsPerInch;
    d.dataSize = static_cast<uint32_t>(plan.sampleBytes());
    // A self-contained movie records its whole frame count (low 16 bits);
    // each sample of a reference movie has a description of its own.
    d.frameCount = plan.referenceMovie ? uint16_t{1} : static_cast<uint16_t>(plan.frameCount());
    CopyCStringToPascal(flavour.codecName, d.name, sizeof d.name);
    d.depth = flavour.depth;
    // Grey of depth 40 without a table of its own is read through the
    // format's default ramp, which runs from white at 0 to black: the
    // frames' luma bytes would show as a negative. A table follows the
    // record instead (id 0), from black at 0 to white.
    d.clutID = flavour.depth == kGreyDepth ? uint16_t{0} : kNoColorTable;
  }
  if (flavour.depth == kGreyDepth && flavour.codec == FourCC("raw ") && !appendGreyRamp(desc)) {
    DisposeHandle(AsHandle(desc));
    return nullptr;
  }
  // The extensions resize the handle: nothing above may be used after this.
  // Only 10-bit RGB words have a byte order and range to tell.
  if (flavour.tenBitWordExtensions) addExtensions(desc, plan);
  return desc;
}
