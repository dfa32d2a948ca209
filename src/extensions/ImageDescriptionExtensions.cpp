/*
 * Reads, adds and removes the typed extensions of a video sample description on top of the
 * toolbox's count, get, add and remove calls. The readers fetch through
 * GetImageDescriptionExtensionData into an ExtensionCopy, which releases the handle, then decode
 * the big-endian payload or fall back to a default. AddImageDescExtension copies its bytes as they
 * are, so a host-order record must first go through its EndianSwap function. No state is shared
 * between calls: the description handle carries everything.
 */
#include "extensions/ImageDescriptionExtensions.h"

#include <cstring>

#include "platform/ByteOrder.h"
#include "toolbox/Toolbox.h"

namespace {

// kNoExtensionErr (platform/Status.h) answers a reader when no usable
// extension of the type is there, and AddImageDescExtension when one already is.

constexpr uint32_t kMaxPayload = 0xFFFFFFFFu - sizeof(ImageDescription) - 8;

constexpr OSType kNclc = kVideoColorInfoImageDescriptionExtensionType;

constexpr uint16_t kMatrixDefault = kNclcCode_SMPTE_C;  // ITU-R 601-4

// Owns a copy fetched by GetImageDescriptionExtensionData.
struct ExtensionCopy {
  Handle h = nullptr;
  ExtensionCopy() = default;
  // A second owner of the same handle would dispose of it twice.
  ExtensionCopy(const ExtensionCopy&) = delete;
  ExtensionCopy& operator=(const ExtensionCopy&) = delete;
  ~ExtensionCopy() { DisposeHandle(h); }

  Size size() const { return h != nullptr ? GetHandleSize(h) : 0; }
  // Dereferences h without a test, so check size() first: it is 0 for a null handle.
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(*h); }
};

// Reads the last extension of the type into copy; answers the read's status.
OSErr readExtension(ImageDescriptionHandle desc, OSType type, ExtensionCopy& copy) {
  // The fetch overwrites h without releasing an earlier handle, so each ExtensionCopy serves one
  // read; GetImageInfo declares a second one for the gamma.
  return GetImageDescriptionExtensionData(desc, type, &copy.h);
}

// A first 4-byte big-endian value of an extension, or the fallback.
OSErr readU32Extension(ImageDescriptionHandle desc, OSType type, uint32_t fallback, uint32_t* out) {
  // Returning before out is written leaves it untouched for a missing description. Past this point
  // out receives either the stored value or the fallback, even when the read fails.
  if (desc == nullptr || *desc == nullptr) return paramErr;
  ExtensionCopy copy;
  const OSErr status = readExtension(desc, type, copy);
  // The size test keeps the 4-byte load inside the payload: one of 3 bytes gives the fallback.
  const bool usable = status == noErr && copy.size() >= 4;
  if (out != nullptr) *out = usable ? bytes::loadBE32(copy.bytes()) : fallback;
  return status;
}

// The handle must hold the whole fixed record before a field such as height may be read from it.
bool hasFixedRecord(ImageDescriptionHandle desc) {
  return desc != nullptr && *desc != nullptr &&
         GetHandleSize(AsHandle(desc)) >= static_cast<Size>(sizeof(ImageDescription));
}

// Chooses the swap by the field's width at compile time: 2 bytes take the 16-bit path, anything
// else the 32-bit one. The cast to unsigned keeps the bit pattern of signed fields such as
// horizOffN.
template <typename T>
T toStored(T v) {
  if constexpr (sizeof(T) == 2) {
    return static_cast<T>(bytes::hostToBE16(static_cast<uint16_t>(v)));
  } else {
    return static_cast<T>(bytes::hostToBE32(static_cast<uint32_t>(v)));
  }
}

}  // namespace

extern "C" {

// The numbers after the type are primaries, transfer function and matrix. Transfer function 1
// makes GetImageInfo answer kGammaRec709; the 2 in the NTSC and PAL records sends it to the 'gama'
// extension instead.
const NCLCColorInfoImageDescriptionExtension kImColorParamsHD = {kNclc, 1, 1, 1};
const NCLCColorInfoImageDescriptionExtension kImColorParamsNTSC = {kNclc, 6, 2, 6};
const NCLCColorInfoImageDescriptionExtension kImColorParamsPAL = {kNclc, 5, 2, 6};
// The pairs 2, 14 and 2, 9 are also what GetFieldExtData assumes for heights such as 486 and 576.
const FieldInfoImageDescriptionExtension kImFieldsNTSC = {2, 14};
const FieldInfoImageDescriptionExtension kImFieldsPAL = {2, 9};
const FieldInfoImageDescriptionExtension kImFieldsHDi = {2, 9};
const FieldInfoImageDescriptionExtension kImFieldsProg = {1, 0};
const FieldInfoImageDescriptionExtension kImFieldUnknown = {0, 0};
// Horizontal over vertical spacing: 10/11 is about 0.909 and 648/720 is 0.9, so the two NTSC
// records are close but not interchangeable.
const PixelAspectRatioImageDescriptionExtension kImAspectNTSC = {10, 11};
const PixelAspectRatioImageDescriptionExtension kImAspectNTSC_AE = {648, 720};
const PixelAspectRatioImageDescriptionExtension kImAspectPAL = {59, 54};
const PixelAspectRatioImageDescriptionExtension kImAspectPAL_AE = {768, 720};
const PixelAspectRatioImageDescriptionExtension kImAspectHD = {1, 1};
// Four numerator and denominator pairs: width, height, horizontal offset, vertical offset. A zero
// offset is written 0/1, which keeps its denominator nonzero.
const CleanApertureImageDescriptionExtension kImApertureNTSC = {704, 1, 480, 1, 0, 1, 0, 1};
const CleanApertureImageDescriptionExtension kImAperturePAL = {702, 1, 576, 1, 0, 1, 0, 1};
const CleanApertureImageDescriptionExtension kImApertureHD1080 = {1888, 1, 1062, 1, 0, 1, 0, 1};
const CleanApertureImageDescriptionExtension kImApertureHD720 = {1248, 1, 702, 1, 0, 1, 0, 1};
const GammaImageDescriptionExtension kImGamma601 = {kGammaDefault};

OSErr GetImageDescriptionExtensionData(ImageDescriptionHandle desc, uint32_t type, Handle* outData) {
  if (outData == nullptr) return paramErr;
  long count = 0;
  if (OSErr err = CountImageDescriptionExtensionType(desc, type, &count); err != noErr) return err;
  if (count <= 0) return kNoExtensionErr;
  Handle data = nullptr;
  // Indexes start at 1, so the count is also the index of the last extension: with three of the
  // type, the third is fetched.
  const OSErr err = GetImageDescriptionExtension(desc, &data, type, count);
  // A failed fetch (memory) is reported as such, not as a missing
  // extension, so that no caller mistakes it for "use the default".
  if (err != noErr) {
    DisposeHandle(data);
    return err;
  }
  if (data == nullptr) return kNoExtensionErr;
  *outData = data;
  return noErr;
}

OSErr AddImageDescExtension(ImageDescriptionHandle desc, uint32_t type, uint32_t size, const void* data) {
  if (data == nullptr && size > 0) return paramErr;
  // The description's size field is 32 bits: a payload that cannot fit in
  // it is refused before memory is spent on a copy.
  if (size > kMaxPayload) return paramErr;
  long count = 0;
  if (OSErr err = CountImageDescriptionExtensionType(desc, type, &count); err != noErr) return err;
  // Checked before the allocation, so a refused duplicate costs no memory and leaves the
  // description unchanged.
  if (count > 0) return kNoExtensionErr;
  Handle ext = NewHandleClear(size);
  if (ext == nullptr || MemError() != noErr) {
    DisposeHandle(ext);
    return memFullErr;
  }
  if (size > 0) std::memcpy(*ext, data, size);
  const OSErr err = AddImageDescriptionExtension(desc, ext, type);
  // The temporary handle stays this function's own and is released whether or not the add
  // succeeded.
  DisposeHandle(ext);
  return err;
}

OSErr RemoveImageDescExtension(ImageDescriptionHandle desc, uint32_t type, int32_t index) {
  if (desc == nullptr || *desc == nullptr || GetHandleSize(AsHandle(desc)) == 0) return paramErr;
  long count = 0;
  const OSErr countErr = CountImageDescriptionExtensionType(desc, type, &count);
  // A failed count is treated as zero: index 0 then removes nothing and answers noErr, while a
  // single removal answers countErr below.
  if (countErr != noErr) count = 0;
  if (index == 0) {
    // Every one: each removal moves the next one down to index 1.
    OSErr status = noErr;
    // Stops at the first failure; the removals made before it stay made.
    for (long i = 0; i < count; ++i) {
      status = RemoveImageDescriptionExtension(desc, type, 1);
      if (status != noErr) break;
    }
    return status;
  }
  // A single removal from a description without the type (or whose
  // extensions cannot be read) has nothing to remove.
  if (count <= 0) return countErr != noErr ? countErr : OSErr{kNoExtensionErr};
  // With three extensions, index 2 removes the second, -1 the third and 5 the first.
  long target = index;
  if (index < 0) {
    target = count;
  } else if (index > count) {
    target = 1;
  }
  return RemoveImageDescriptionExtension(desc, type, target);
}

OSErr GetFieldExtData(ImageDescriptionHandle desc, uint8_t* fieldCount, uint8_t* fieldOrdering) {
  if (desc == nullptr || *desc == nullptr) return paramErr;
  ExtensionCopy copy;
  const OSErr status = readExtension(desc, kFieldInfoImageDescriptionExtension, copy);
  uint8_t count = 0;
  uint8_t ordering = 0;
  // Both bytes must be present, or the pair is derived from the height instead.
  if (status == noErr && copy.size() >= 2) {
    count = copy.bytes()[0];
    ordering = copy.bytes()[1];
  } else if (hasFixedRecord(desc)) {
    const uint16_t height = (*desc)->height;
    // Worked heights: 720 gives 1, 0; 486 and 529 give 2, 14; 530, 576 and 1080 give 2, 9. The
    // progressive range must be tested first, as its heights are also above 529.
    if (height >= 701 && height <= 799) {
      count = 1;
      ordering = 0;
    } else {
      count = 2;
      ordering = height > 529 ? 9 : 14;
    }
  } else {
    // No record to take a height from: nothing to answer with.
    return status != noErr ? status : static_cast<OSErr>(badImageDescription);
  }
  if (fieldCount != nullptr) *fieldCount = count;
  if (fieldOrdering != nullptr) *fieldOrdering = ordering;
  // The status is the read's own: kNoExtensionErr here still comes with usable values taken from
  // the height, so callers should not discard them on a nonzero answer.
  return status;
}

OSErr GetRangeExtData(ImageDescriptionHandle desc, uint32_t* rangeTag) {
  return readU32Extension(desc, kRangeImageDescriptionExtension, 0, rangeTag);
}

OSErr GetDpxEExtData(ImageDescriptionHandle desc, uint32_t* endian) {
  return readU32Extension(desc, kDPXEndianImageDescriptionExtension, kDpxEBigEndian, endian);
}

OSErr GetImageInfo(ImageDescriptionHandle desc, Fixed* gamma, uint16_t* matrix) {
  if (gamma == nullptr || matrix == nullptr) return paramErr;
  if (desc == nullptr || *desc == nullptr) return paramErr;
  bool haveGamma = false;
  bool haveNclc = false;
  ExtensionCopy colr;
  OSErr status = readExtension(desc, kColorInfoImageDescriptionExtension, colr);
  // Size comes first, since it guards the null handle and the loads at fixed offsets; then the
  // leading type must be 'nclc', as other 'colr' forms are laid out differently.
  if (status == noErr && colr.size() >= static_cast<Size>(sizeof(NCLCColorInfoImageDescriptionExtension)) &&
      bytes::loadBE32(colr.bytes()) == kVideoColorInfoImageDescriptionExtensionType) {
    haveNclc = true;
    *matrix = bytes::loadBE16(colr.bytes() + offsetof(NCLCColorInfoImageDescriptionExtension, matrix));
    // Transfer function 1 settles the gamma, so 'gama' is not read at all, even if the description
    // has one that differs.
    if (bytes::loadBE16(colr.bytes() + offsetof(NCLCColorInfoImageDescriptionExtension, transferFunction)) ==
        kNclcCode_ITU_R709_2) {
      *gamma = kGammaRec709;
      haveGamma = true;
    }
  }
  if (!haveGamma) {
    ExtensionCopy gama;
    // Replaces the status of the 'colr' read. A description with an 'nclc' matrix but no 'gama'
    // therefore answers kNoExtensionErr, with its own matrix and the default gamma, unless its
    // transfer function is 1.
    status = readExtension(desc, kGammaImageDescriptionExtension, gama);
    *gamma = status == noErr && gama.size() >= 4 ? static_cast<Fixed>(bytes::loadBE32(gama.bytes())) : kGammaDefault;
  }
  if (!haveNclc) *matrix = kMatrixDefault;
  return status;
}

// The three name functions return string literals: never null, and not to be freed by the caller.
// A code without a name gets the "Unknown ..." text of its kind, which differs from the name of
// code 2.
const char* GetNclcPrimariesString(int code) {
  switch (code) {
    case kNclcCode_ITU_R709_2: return "kQTPrimaries_ITU_R709_2";
    case kNclcCode_Unknown: return "kQTPrimaries_Unknown";
    case kNclcCode_EBU_3213: return "kQTPrimaries_EBU_3213";
    case kNclcCode_SMPTE_C: return "kQTPrimaries_SMPTE_C";
    default: return "Unknown primary";
  }
}

const char* GetNclcTransferFunctionString(int code) {
  switch (code) {
    case kNclcCode_ITU_R709_2: return "kQTTransferFunction_ITU_R709_2";
    case kNclcCode_Unknown: return "kQTTransferFunction_Unknown";
    case kNclcCode_SMPTE_240M_1995: return "kQTTransferFunction_SMPTE_240M_1995";
    default: return "Unknown transfer function";
  }
}

// The same number can have another name here than among the primaries: 6 is SMPTE C there and
// ITU-R 601-4 as a matrix.
const char* GetNclcMatrixString(int code) {
  switch (code) {
    case kNclcCode_ITU_R709_2: return "kQTMatrix_ITU_R_709_2";
    case kNclcCode_Unknown: return "kQTMatrix_Unknown";
    case kNclcCode_SMPTE_C: return "kQTMatrix_ITU_R_601_4";
    case kNclcCode_SMPTE_240M_1995: return "kQTMatrix_SMPTE_240M_1995";
    default: return "Unknown matrix";
  }
}

// Swap a record once only: on a little-endian host a second call puts it back in host order. Once
// swapped, its fields no longer read as plain numbers there; matrix 6 reads as 0x0600.
void EndianSwapNCLC(NCLCColorInfoImageDescriptionExtension* rec) {
  if (rec == nullptr) return;
  rec->colorParamType = toStored(rec->colorParamType);
  rec->primaries = toStored(rec->primaries);
  rec->transferFunction = toStored(rec->transferFunction);
  rec->matrix = toStored(rec->matrix);
}

// Single bytes have no order.
void EndianSwapFIEL(FieldInfoImageDescriptionExtension*) {}

void EndianSwapPASP(PixelAspectRatioImageDescriptionExtension* rec) {
  if (rec == nullptr) return;
  rec->hSpacing = toStored(rec->hSpacing);
  rec->vSpacing = toStored(rec->vSpacing);
}

void EndianSwapCLAP(CleanApertureImageDescriptionExtension* rec) {
  if (rec == nullptr) return;
  rec->widthN = toStored(rec->widthN);
  rec->widthD = toStored(rec->widthD);
  rec->heightN = toStored(rec->heightN);
  rec->heightD = toStored(rec->heightD);
  rec->horizOffN = toStored(rec->horizOffN);
  rec->horizOffD = toStored(rec->horizOffD);
  rec->vertOffN = toStored(rec->vertOffN);
  rec->vertOffD = toStored(rec->vertOffD);
}

void EndianSwapGAMA(GammaImageDescriptionExtension* rec) {
  if (rec == nullptr) return;
  // The default 0x00023333 is stored as the bytes 00 02 33 33, the order in which GetImageInfo
  // loads it.
  rec->gamma = toStored(rec->gamma);
}

void EndianSwapRNGE(RangeImageDescriptionExtension* rec) {
  if (rec == nullptr) return;
  rec->rangeTag = toStored(rec->rangeTag);
}

void EndianSwapDpxE(DPXEndianImageDescriptionExtension* rec) {
  if (rec == nullptr) return;
  rec->endian = toStored(rec->endian);
}

}  // extern "C"
