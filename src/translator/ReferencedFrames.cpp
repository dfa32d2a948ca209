/*
 * Decides whether the file a movie sample points at still is the frame that sample describes. The
 * sample's description is decoded first, and one that is not of a frame ends the check before the
 * file's header is read. Then position and length, pixel flavour, dimensions and word order are
 * compared in that order, and the first mismatch is answered with a text giving both sides. The
 * toolbox reaches the check through the function pointer installed at the end.
 */
#include "translator/ReferencedFrames.h"

#include "extensions/ImageDescriptionExtensions.h"
#include "platform/ByteOrder.h"
#include "platform/FixedMath.h"
#include "platform/Memory.h"
#include "readers/FrameFileHeader.h"
#include "readers/PixelFlavour.h"
#include "translator/VideoDescription.h"

namespace {

using Verdict = ReferencedFrameAnswer::Verdict;

// What the description says the sample is.
struct DescribedFrame {
  OSType codec = 0;
  uint16_t depth = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  std::optional<bool> bigEndianWords;  // the byte-order extension's, when it has one
};

// Answers none both for bytes too short to hold the fixed fields and for a description that is not
// of a frame, so the caller treats the two alike.
std::optional<DescribedFrame> describedFrame(const std::vector<uint8_t>& d) {
  if (d.size() < sizeof(ImageDescription)) return std::nullopt;
  DescribedFrame frame;
  frame.codec = bytes::loadBE32(d.data() + offsetof(ImageDescription, cType));
  frame.depth = bytes::loadBE16(d.data() + offsetof(ImageDescription, depth));
  frame.width = bytes::loadBE16(d.data() + offsetof(ImageDescription, width));
  frame.height = bytes::loadBE16(d.data() + offsetof(ImageDescription, height));
  Handle h = nullptr;
  // The extension calls want a handle, so they get a copy of the bytes; the fixed fields are read
  // from d itself, also after the copy is disposed of.
  if (PtrToHand(d.data(), &h, static_cast<Size>(d.size())) != noErr || h == nullptr) return std::nullopt;
  ImageDescriptionHandle desc = HandleAs<ImageDescription>(h);
  long count = 0;
  uint32_t order = kDpxEBigEndian;
  if (CountImageDescriptionExtensionType(desc, kDPXEndianImageDescriptionExtension, &count) == noErr && count > 0 &&
      GetDpxEExtData(desc, &order) == noErr) {
    // Any stored value but the little-endian one counts as big-endian. Without a readable
    // extension the field stays empty, which later skips the word order comparison.
    frame.bigEndianWords = order != kDpxELittleEndian;
  }
  DisposeHandle(h);
  const bool ours = bytes::loadBE32(d.data() + offsetof(ImageDescription, vendor)) == kDescriptionVendor;
  const std::optional<PixelFlavour> flavour = FlavourOfCodec(frame.codec, frame.depth);
  const bool referencedWhereItLies = flavour && FlavourIsDirect(*flavour);
  // Either sign is enough: the extension alone, whatever the vendor, or this vendor together with
  // a direct flavour.
  if (!frame.bigEndianWords && !(ours && referencedWhereItLies)) return std::nullopt;
  return frame;
}

// Whether frames of the flavour are read as samples of the codec and depth.
bool readAs(PixelFlavour flavour, const DescribedFrame& d) {
  if (!FlavourIsDirect(flavour)) return false;
  const PixelFlavourRow& row = FlavourRow(flavour);
  // A flavour listed as R10k also matches a description saying R10g; the depth must be equal in
  // both cases.
  const bool codec = row.codec == d.codec || (row.codec == FourCC("R10k") && d.codec == FourCC("R10g"));
  return codec && row.depth == d.depth;
}

// With an unknown length only the position is told: "from byte 2048" instead of "8294400 bytes
// from byte 2048".
std::string bytesFrom(std::optional<uint64_t> bytes, uint64_t offset) {
  return (bytes ? std::to_string(*bytes) + " bytes " : std::string()) + "from byte " + std::to_string(offset);
}

ReferencedFrameAnswer another(std::string difference) { return {Verdict::anotherFrame, std::move(difference)}; }

}  // namespace

ReferencedFrameAnswer CheckReferencedFrame(const std::vector<uint8_t>& description, int fd, const std::string& path,
                                           uint64_t sampleOffset, std::optional<uint64_t> sampleBytes) {
  const std::optional<DescribedFrame> described = describedFrame(description);
  if (!described) return {Verdict::notAFrameDescription, {}};
  const std::optional<FrameHeaderFacts> frame = ReadFrameHeaderFacts(fd, path);
  if (!frame) return {Verdict::notAFrameFile, {}};
  if (frame->cutShort) {
    // A frame cut short to its header or less: its read fails and says
    // so. Anything else beginning as a frame file does is none.
    const bool pastTheEnd =
        sampleOffset >= frame->fileBytes || sampleBytes.value_or(1) > frame->fileBytes - sampleOffset;
    // Testing the offset first keeps the unsigned subtraction from wrapping. In a file of 2048
    // bytes, a sample of 100 bytes at 2000 runs past the end (100 > 48); one of 40 bytes there
    // does not. An unknown length counts as one byte.
    return {pastTheEnd ? Verdict::theFrame : Verdict::notAFrameFile, {}};
  }
  // The offsets must always agree, but lengths are compared only when both are known.
  if (frame->dataOffset != sampleOffset || (sampleBytes && frame->pixelBytes && *frame->pixelBytes != *sampleBytes)) {
    return another("its pixel data are " + bytesFrom(frame->pixelBytes, frame->dataOffset) + ", the movie reads " +
                   bytesFrom(sampleBytes, sampleOffset));
  }
  if (!frame->flavour || !readAs(*frame->flavour, *described)) {
    std::string reads = CodecHolds(described->codec, described->depth);
    if (reads.empty()) reads = "samples of codec '" + FourCCString(described->codec) + "'";
    return another("it holds " + frame->holds + ", the movie reads " + reads);
  }
  if (frame->width != described->width || frame->height != described->height) {
    return another("it is " + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                   " pixels, the movie reads " + std::to_string(described->width) + "x" +
                   std::to_string(described->height));
  }
  if (described->bigEndianWords && *described->bigEndianWords != frame->bigEndian) {
    const auto order = [](bool big) { return big ? "big-endian" : "little-endian"; };
    return another(std::string("its words are ") + order(frame->bigEndian) + ", the movie reads " +
                   order(*described->bigEndianWords) + " ones");
  }
  return {Verdict::theFrame, {}};
}

void InstallReferencedFrameCheck() { SetReferencedFrameCheck(&CheckReferencedFrame); }
