// The 2048-byte generic and industry header of a DPX frame file, as it lies
// on disk. The record is only ever read: numbers stay in the file's byte
// order and are converted one at a time when a reader uses them. Every
// member sits at its natural alignment, so the layout needs no packing; the
// assertions below pin it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct DPXFileInfoHeader {
  uint32_t magicNumber;           // 'SDPX' in the file's byte order
  uint32_t imageDataOffset;       // first byte of pixel data
  char headerVersion[8];
  uint32_t fileSize;
  uint32_t dittoKey;
  uint32_t genericHeaderLength;
  uint32_t industryHeaderLength;
  uint32_t userHeaderLength;
  char filename[100];
  char creationDateTime[24];
  char creator[100];
  char projectName[200];
  char copyright[200];
  uint32_t encryptionKey;
  uint8_t reserved[104];
};

struct DPXImageElementHeader {
  uint32_t dataSign;
  uint32_t referenceLowDataCode;
  float referenceLowQuantity;
  uint32_t referenceHighDataCode;
  float referenceHighQuantity;
  uint8_t descriptor;
  uint8_t transferCharacteristic;
  uint8_t colorimetricSpec;
  uint8_t bitDepth;
  uint16_t packing;
  uint16_t encoding;
  uint32_t offset;
  uint32_t lineEndPadding;
  uint32_t imageEndPadding;
  char description[32];
};

struct DPXImageInfoHeader {
  uint16_t orientation;
  uint16_t numImageElements;
  uint32_t pixelsPerLine;         // frame width
  uint32_t numLines;              // frame height
  DPXImageElementHeader imageElement[8];
  uint8_t reserved[52];
};

struct DPXImageSourceInfoHeader {
  uint32_t xOffset;
  uint32_t yOffset;
  float xCenter;
  float yCenter;
  uint32_t xOrigSize;
  uint32_t yOrigSize;
  char sourceFilename[100];
  char sourceDateTime[24];
  char inputDeviceName[32];
  char inputDeviceSN[32];
  uint16_t borderXL;
  uint16_t borderXR;
  uint16_t borderYT;
  uint16_t borderYB;
  uint32_t hPixelAspect;
  uint32_t vPixelAspect;
  float xScannedSize;
  float yScannedSize;
  uint8_t reserved[20];
};

struct DPXFilmInfoHeader {
  char filmMfgrID[2];
  char filmType[2];
  char perfOffset[2];
  char prefix[6];
  char count[4];
  char format[32];
  uint32_t framePosition;
  uint32_t sequenceLength;
  uint32_t heldCount;
  float frameRate;
  float shutterAngle;
  char frameID[32];
  char slate[100];
  uint8_t reserved[56];
};

struct DPXVideoInfoHeader {
  uint32_t timeCode;              // DPX timecode word, 0xFFFFFFFF for none
  uint32_t userBits;
  uint8_t interlace;
  uint8_t fieldNum;
  uint8_t videoStandard;
  uint8_t zero;
  float hSampleRate;
  float vSampleRate;
  float tSampleRate;
  float timeOffset;
  float gamma;
  float blackLevel;
  float blackGain;
  float breakpoint;
  float whiteLevel;
  float integrationTime;
  uint8_t reserved[76];
};

struct DPXHeader {
  DPXFileInfoHeader fileInfo;
  DPXImageInfoHeader imageInfo;
  DPXImageSourceInfoHeader sourceInfo;
  DPXFilmInfoHeader filmInfo;
  DPXVideoInfoHeader videoInfo;
};

// Absolute offsets of the fields the readers use, and the layout they rely on.
namespace dpx_layout {

constexpr size_t kMagicNumber = offsetof(DPXHeader, fileInfo) + offsetof(DPXFileInfoHeader, magicNumber);
constexpr size_t kImageDataOffset =
    offsetof(DPXHeader, fileInfo) + offsetof(DPXFileInfoHeader, imageDataOffset);
constexpr size_t kFilename = offsetof(DPXHeader, fileInfo) + offsetof(DPXFileInfoHeader, filename);
constexpr size_t kFilenameLength = sizeof(DPXFileInfoHeader::filename);
constexpr size_t kPixelsPerLine =
    offsetof(DPXHeader, imageInfo) + offsetof(DPXImageInfoHeader, pixelsPerLine);
constexpr size_t kNumLines = offsetof(DPXHeader, imageInfo) + offsetof(DPXImageInfoHeader, numLines);
constexpr size_t kTimeCode = offsetof(DPXHeader, videoInfo) + offsetof(DPXVideoInfoHeader, timeCode);
// The end of the television timecode field: a header whose pixel data
// begins at or after it holds the whole field (some writers start the pixels
// right after the film section, overlaying it).
constexpr size_t kTimeCodeEnd = kTimeCode + 4;
// The rate the film was shot at, and the television signal's temporal
// sampling rate: 32-bit floats.
constexpr size_t kFilmFrameRate = offsetof(DPXHeader, filmInfo) + offsetof(DPXFilmInfoHeader, frameRate);
constexpr size_t kTelevisionFrameRate = offsetof(DPXHeader, videoInfo) + offsetof(DPXVideoInfoHeader, tSampleRate);
// Fields of image element 0 that say how its pixels are laid out; they end
// where its data offset field begins.
constexpr size_t kElement0 = offsetof(DPXHeader, imageInfo) + offsetof(DPXImageInfoHeader, imageElement);
constexpr size_t kDescriptor = kElement0 + offsetof(DPXImageElementHeader, descriptor);
constexpr size_t kBitDepth = kElement0 + offsetof(DPXImageElementHeader, bitDepth);
constexpr size_t kPacking = kElement0 + offsetof(DPXImageElementHeader, packing);
constexpr size_t kEncoding = kElement0 + offsetof(DPXImageElementHeader, encoding);
constexpr size_t kLayoutFieldsEnd = kElement0 + offsetof(DPXImageElementHeader, offset);

static_assert(sizeof(DPXFileInfoHeader) == 768);
static_assert(sizeof(DPXImageElementHeader) == 72);
static_assert(sizeof(DPXImageInfoHeader) == 640);
static_assert(sizeof(DPXImageSourceInfoHeader) == 256);
static_assert(sizeof(DPXFilmInfoHeader) == 256);
static_assert(sizeof(DPXVideoInfoHeader) == 128);
static_assert(kDescriptor == 800 && kBitDepth == 803 && kPacking == 804 && kEncoding == 806 &&
              kLayoutFieldsEnd == 808);
static_assert(sizeof(DPXHeader) == 2048);

static_assert(offsetof(DPXHeader, imageInfo) == 768);
static_assert(offsetof(DPXHeader, sourceInfo) == 1408);
static_assert(offsetof(DPXHeader, filmInfo) == 1664);
static_assert(offsetof(DPXHeader, videoInfo) == 1920);

static_assert(kMagicNumber == 0);
static_assert(kImageDataOffset == 4);
static_assert(offsetof(DPXFileInfoHeader, fileSize) == 16);
static_assert(offsetof(DPXFileInfoHeader, userHeaderLength) == 32);
static_assert(kFilename == 36 && kFilenameLength == 100);
static_assert(offsetof(DPXFileInfoHeader, creationDateTime) == 136);
static_assert(offsetof(DPXFileInfoHeader, creator) == 160);
static_assert(offsetof(DPXFileInfoHeader, projectName) == 260);
static_assert(offsetof(DPXFileInfoHeader, copyright) == 460);
static_assert(offsetof(DPXFileInfoHeader, encryptionKey) == 660);
static_assert(offsetof(DPXFileInfoHeader, reserved) == 664);

static_assert(offsetof(DPXImageInfoHeader, numImageElements) == 770 - 768);
static_assert(kPixelsPerLine == 772);
static_assert(kNumLines == 776);
static_assert(offsetof(DPXImageInfoHeader, imageElement) == 780 - 768);
static_assert(offsetof(DPXImageInfoHeader, reserved) == 1356 - 768);
static_assert(offsetof(DPXImageElementHeader, descriptor) == 20);
static_assert(offsetof(DPXImageElementHeader, bitDepth) == 23);
static_assert(offsetof(DPXImageElementHeader, packing) == 24);
static_assert(offsetof(DPXImageElementHeader, encoding) == 26);
static_assert(offsetof(DPXImageElementHeader, offset) == 28);
static_assert(offsetof(DPXImageElementHeader, description) == 40);

static_assert(offsetof(DPXImageSourceInfoHeader, sourceFilename) == 1432 - 1408);
static_assert(offsetof(DPXImageSourceInfoHeader, borderXL) == 1620 - 1408);
static_assert(offsetof(DPXImageSourceInfoHeader, hPixelAspect) == 1628 - 1408);
static_assert(offsetof(DPXImageSourceInfoHeader, reserved) == 1644 - 1408);

static_assert(offsetof(DPXFilmInfoHeader, format) == 1680 - 1664);
static_assert(offsetof(DPXFilmInfoHeader, framePosition) == 1712 - 1664);
static_assert(offsetof(DPXFilmInfoHeader, frameID) == 1732 - 1664);
static_assert(offsetof(DPXFilmInfoHeader, slate) == 1764 - 1664);
static_assert(offsetof(DPXFilmInfoHeader, reserved) == 1864 - 1664);

static_assert(kTimeCode == 1920);
static_assert(kFilmFrameRate == 1724 && kTelevisionFrameRate == 1940);
static_assert(offsetof(DPXVideoInfoHeader, userBits) == 1924 - 1920);
static_assert(offsetof(DPXVideoInfoHeader, interlace) == 1928 - 1920);
static_assert(offsetof(DPXVideoInfoHeader, hSampleRate) == 1932 - 1920);
static_assert(offsetof(DPXVideoInfoHeader, integrationTime) == 1968 - 1920);
static_assert(offsetof(DPXVideoInfoHeader, reserved) == 1972 - 1920);

}  // namespace dpx_layout
