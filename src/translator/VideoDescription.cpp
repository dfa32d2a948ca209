#include "translator/VideoDescription.h"

#include "extensions/ImageDescriptionExtensions.h"
#include "platform/FixedMath.h"

namespace {

constexpr OSType kCodecVendor = FourCC("ZemV");
constexpr uint32_t kLosslessQuality = 0x400;
constexpr uint32_t k72DotsPerInch = 0x00480000;
constexpr const char* kCodecName = "Zem Luvi 10-bit RGB Codec";
constexpr uint16_t kRgbDepth = 24;
constexpr uint16_t kNoColorTable = 0xFFFF;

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
    d.version = 2;
    d.revisionLevel = 0;
    d.vendor = kCodecVendor;
    d.temporalQuality = 0;
    d.spatialQuality = kLosslessQuality;
    d.width = static_cast<uint16_t>(plan.width);
    d.height = static_cast<uint16_t>(plan.height);
    d.hRes = k72DotsPerInch;
    d.vRes = k72DotsPerInch;
    d.dataSize = static_cast<uint32_t>(plan.width) * static_cast<uint32_t>(plan.height) * 4u;
    // A self-contained movie records its whole frame count (low 16 bits);
    // each sample of a reference movie has a description of its own.
    d.frameCount = plan.referenceMovie ? uint16_t{1} : static_cast<uint16_t>(plan.frameCount());
    CopyCStringToPascal(kCodecName, d.name, sizeof d.name);
    d.depth = kRgbDepth;
    d.clutID = kNoColorTable;
  }
  // The extensions resize the handle: nothing above may be used after this.
  addExtensions(desc, plan);
  return desc;
}
