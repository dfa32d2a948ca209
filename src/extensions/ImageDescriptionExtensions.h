// Typed extensions of video sample descriptions: adding, removing and
// reading them on a description handle, the field, colour-range, byte-order,
// colour and gamma readers with their defaults, names of the colour
// parameter codes, the in-place conversions of the extension records to
// their stored (big-endian) order, and constant records of standard video
// parameters.
//
// Everything here has C linkage and is exported from the shared library, so
// that programs loading it find each function and record by its plain name.
//
// Records: a record in memory holds host-order numbers; before it is added
// to a description its EndianSwap function puts its multi-byte fields in the
// stored big-endian order (a no-op on a big-endian host). The constant kIm
// records hold host-order numbers: copy one, swap the copy, then add it.
//
// Statuses: 0 success; -1 no usable extension of the asked type is there
// (or, when adding, one already is); -50 a missing description or argument;
// -108 memory; the toolbox's statuses (e.g. a malformed description) are
// passed on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Memory.h"
#include "platform/Types.h"
#include "seq2mov/Export.h"
#include "toolbox/ImageDescription.h"

// Extension types.
constexpr OSType kColorInfoImageDescriptionExtension = FourCC("colr");
constexpr OSType kFieldInfoImageDescriptionExtension = FourCC("fiel");
constexpr OSType kPixelAspectRatioImageDescriptionExtension = FourCC("pasp");
constexpr OSType kCleanApertureImageDescriptionExtension = FourCC("clap");
constexpr OSType kGammaImageDescriptionExtension = FourCC("gama");
constexpr OSType kRangeImageDescriptionExtension = FourCC("Rnge");
constexpr OSType kDPXEndianImageDescriptionExtension = FourCC("DpxE");

// Colour parameter type of the only 'colr' form these functions read.
constexpr OSType kVideoColorInfoImageDescriptionExtensionType = FourCC("nclc");

// Colour parameter codes that have names.
enum : uint16_t {
  kNclcCode_ITU_R709_2 = 1,
  kNclcCode_Unknown = 2,
  kNclcCode_EBU_3213 = 5,  // primaries
  kNclcCode_SMPTE_C = 6,   // primaries; as a matrix code, ITU-R 601-4
  kNclcCode_SMPTE_240M_1995 = 7,
};

// Gamma values in 16.16 fixed.
constexpr Fixed kGammaDefault = 0x00023333;   // 2.2
constexpr Fixed kGammaRec709 = 0x000238E4;    // about 2.2222, for transfer function 1

// DpxE values: byte order of the samples' 32-bit pixel words.
enum : uint32_t { kDpxELittleEndian = 0, kDpxEBigEndian = 1 };

#pragma pack(push, 1)
struct NCLCColorInfoImageDescriptionExtension {
  OSType colorParamType;      // 'nclc'
  uint16_t primaries;
  uint16_t transferFunction;
  uint16_t matrix;
};

struct FieldInfoImageDescriptionExtension {
  uint8_t fieldCount;         // 1 progressive, 2 interlaced, 0 not stated
  uint8_t fieldOrdering;      // 0, 9 or 14 here
};

struct PixelAspectRatioImageDescriptionExtension {
  uint32_t hSpacing;
  uint32_t vSpacing;
};

struct CleanApertureImageDescriptionExtension {
  uint32_t widthN;
  uint32_t widthD;
  uint32_t heightN;
  uint32_t heightD;
  int32_t horizOffN;
  uint32_t horizOffD;
  int32_t vertOffN;
  uint32_t vertOffD;
};

struct GammaImageDescriptionExtension {
  Fixed gamma;                // 16.16 fixed
};

struct RangeImageDescriptionExtension {
  uint32_t rangeTag;          // colour-range tag
};

struct DPXEndianImageDescriptionExtension {
  uint32_t endian;            // 1 big-endian, 0 little-endian
};
#pragma pack(pop)

static_assert(sizeof(NCLCColorInfoImageDescriptionExtension) == 10);
static_assert(offsetof(NCLCColorInfoImageDescriptionExtension, primaries) == 4);
static_assert(offsetof(NCLCColorInfoImageDescriptionExtension, matrix) == 8);
static_assert(sizeof(FieldInfoImageDescriptionExtension) == 2);
static_assert(sizeof(PixelAspectRatioImageDescriptionExtension) == 8);
static_assert(sizeof(CleanApertureImageDescriptionExtension) == 32);
static_assert(offsetof(CleanApertureImageDescriptionExtension, vertOffD) == 28);
static_assert(sizeof(GammaImageDescriptionExtension) == 4);
static_assert(sizeof(RangeImageDescriptionExtension) == 4);
static_assert(sizeof(DPXEndianImageDescriptionExtension) == 4);

extern "C" {

// ---- Exported constant records (host byte order, read-only) --------------
SEQ2MOV_API extern const NCLCColorInfoImageDescriptionExtension kImColorParamsHD;    // nclc 1/1/1
SEQ2MOV_API extern const NCLCColorInfoImageDescriptionExtension kImColorParamsNTSC;  // nclc 6/2/6
SEQ2MOV_API extern const NCLCColorInfoImageDescriptionExtension kImColorParamsPAL;   // nclc 5/2/6
SEQ2MOV_API extern const FieldInfoImageDescriptionExtension kImFieldsNTSC;           // 2, 14
SEQ2MOV_API extern const FieldInfoImageDescriptionExtension kImFieldsPAL;            // 2, 9
SEQ2MOV_API extern const FieldInfoImageDescriptionExtension kImFieldsHDi;            // 2, 9
SEQ2MOV_API extern const FieldInfoImageDescriptionExtension kImFieldsProg;           // 1, 0
SEQ2MOV_API extern const FieldInfoImageDescriptionExtension kImFieldUnknown;         // 0, 0
SEQ2MOV_API extern const PixelAspectRatioImageDescriptionExtension kImAspectNTSC;     // 10:11
SEQ2MOV_API extern const PixelAspectRatioImageDescriptionExtension kImAspectNTSC_AE;  // 648:720
SEQ2MOV_API extern const PixelAspectRatioImageDescriptionExtension kImAspectPAL;      // 59:54
SEQ2MOV_API extern const PixelAspectRatioImageDescriptionExtension kImAspectPAL_AE;   // 768:720
SEQ2MOV_API extern const PixelAspectRatioImageDescriptionExtension kImAspectHD;       // 1:1
SEQ2MOV_API extern const CleanApertureImageDescriptionExtension kImApertureNTSC;      // 704 x 480
SEQ2MOV_API extern const CleanApertureImageDescriptionExtension kImAperturePAL;       // 702 x 576
SEQ2MOV_API extern const CleanApertureImageDescriptionExtension kImApertureHD1080;    // 1888 x 1062
SEQ2MOV_API extern const CleanApertureImageDescriptionExtension kImApertureHD720;     // 1248 x 702
SEQ2MOV_API extern const GammaImageDescriptionExtension kImGamma601;                  // 2.2

// ---- Adding, removing and reading extensions ------------------------------

// A new handle in *outData holding a copy of the payload of the last
// extension of the type; the caller releases it. When there is none (-1) or
// on failure *outData is left as it was, so callers set it to null first.
SEQ2MOV_API OSErr GetImageDescriptionExtensionData(ImageDescriptionHandle desc, uint32_t type, Handle* outData);

// Appends an extension of size bytes copied from data, only if the
// description has none of that type yet (-1 otherwise, description unchanged).
// data may be null only when size is 0.
SEQ2MOV_API OSErr AddImageDescExtension(ImageDescriptionHandle desc, uint32_t type, uint32_t size, const void* data);

// Removes extensions of the type by index: 1..count that one; above the
// count the first; 0 every one; negative the last. Answers the status of
// the last removal made, 0 when none was needed (index 0), -1 when a single
// one was asked for and the description has none of the type (or the
// toolbox's status when its extensions cannot be read).
SEQ2MOV_API OSErr RemoveImageDescExtension(ImageDescriptionHandle desc, uint32_t type, int32_t index);

// ---- Readers with defaults -----------------------------------------------
// Each answers the status of reading its extension: -1 when the description
// lacks it, in which case the default has been given. A missing description
// (-50) leaves the out places untouched.

// 'fiel'; without one, from the height: 701..799 lines progressive (1, 0),
// otherwise interlaced (2, 9) above 529 lines, else (2, 14). Either out
// place may be null.
SEQ2MOV_API OSErr GetFieldExtData(ImageDescriptionHandle desc, uint8_t* fieldCount, uint8_t* fieldOrdering);

// 'Rnge', default 0. The out place may be null.
SEQ2MOV_API OSErr GetRangeExtData(ImageDescriptionHandle desc, uint32_t* rangeTag);

// 'DpxE', default 1 (big-endian). The out place may be null.
SEQ2MOV_API OSErr GetDpxEExtData(ImageDescriptionHandle desc, uint32_t* endian);

// Gamma (16.16) and matrix code from 'colr' ('nclc' form only) and 'gama':
// transfer function 1 gives kGammaRec709; otherwise the 'gama' value, or
// kGammaDefault without one. Without an 'nclc' colour extension the matrix
// is 6 (ITU-R 601-4). Both out places are required (-50 otherwise).
SEQ2MOV_API OSErr GetImageInfo(ImageDescriptionHandle desc, Fixed* gamma, uint16_t* matrix);

// ---- Names of colour parameter codes --------------------------------------
SEQ2MOV_API const char* GetNclcPrimariesString(int code);
SEQ2MOV_API const char* GetNclcTransferFunctionString(int code);
SEQ2MOV_API const char* GetNclcMatrixString(int code);

// ---- Stored byte order, in place (null pointers are ignored) -------------
SEQ2MOV_API void EndianSwapNCLC(NCLCColorInfoImageDescriptionExtension* rec);
SEQ2MOV_API void EndianSwapFIEL(FieldInfoImageDescriptionExtension* rec);
SEQ2MOV_API void EndianSwapPASP(PixelAspectRatioImageDescriptionExtension* rec);
SEQ2MOV_API void EndianSwapCLAP(CleanApertureImageDescriptionExtension* rec);
SEQ2MOV_API void EndianSwapGAMA(GammaImageDescriptionExtension* rec);
SEQ2MOV_API void EndianSwapRNGE(RangeImageDescriptionExtension* rec);
SEQ2MOV_API void EndianSwapDpxE(DPXEndianImageDescriptionExtension* rec);

}  // extern "C"
