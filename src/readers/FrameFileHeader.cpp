/*
 * Tells what a frame file is from its first bytes and builds the matching reader for it.
 * ReadFrameFileStart reads the header's worth of bytes once, FrameFileMagicOf turns the first word
 * into format and byte order, and NewFrameFileReader passes handle and bytes on to a reader.
 * ReadFrameHeaderFacts runs that whole path on a duplicate descriptor and copies the reader's
 * answers into a plain record.
 */
#include "readers/FrameFileHeader.h"

#include <cstring>
#include <new>

#include "platform/ByteOrder.h"
#include "platform/FileIO.h"
#include "platform/Log.h"
#include "readers/CineonFrameReader.h"
#include "readers/DpxFrameReader.h"

namespace {

constexpr uint32_t kDpxMagic = 0x53445058u;         // "SDPX"
constexpr uint32_t kDpxMagicSwapped = 0x58504453u;  // "XPDS"
constexpr uint32_t kCineonMagic = 0x802A5FD7u;
constexpr uint32_t kCineonMagicSwapped = 0xD75F2A80u;

}  // namespace

// The word was loaded as big-endian, so a match as written means a big-endian file and a match on
// the swapped constant a little-endian one: the bytes "XPDS" give DPX, little-endian.
std::optional<FrameFileMagic> FrameFileMagicOf(uint32_t firstWord) {
  switch (firstWord) {
    case kDpxMagic: return FrameFileMagic{FrameFileFormat::dpx, true};
    case kDpxMagicSwapped: return FrameFileMagic{FrameFileFormat::dpx, false};
    case kCineonMagic: return FrameFileMagic{FrameFileFormat::cineon, true};
    case kCineonMagicSwapped: return FrameFileMagic{FrameFileFormat::cineon, false};
    default: return std::nullopt;
  }
}

OSErr ReadFrameFileStart(fs_services::ReadHandle&& file, FrameFileStart& start) {
  start.opened.head.resize(FrameFileReader::kHeaderLength);
  size_t got = 0;
  if (OSErr err = fileio::readUpTo(file.fd(), 0, start.opened.head.data(), start.opened.head.size(), &got);
      err != noErr) {
    return err;
  }
  // A short file leaves fewer bytes than asked for; trimming to that count keeps the zero filling
  // from passing for header data.
  start.opened.head.resize(got);
  start.firstWord = got >= 4 ? bytes::loadBE32(start.opened.head.data()) : 0;
  start.magic = FrameFileMagicOf(start.firstWord);
  // The handle moves only after the read succeeded, so on an error it stays with the caller.
  start.opened.handle = std::move(file);
  return noErr;
}

std::unique_ptr<FrameFileReader> NewFrameFileReader(const FrameFileMagic& magic, const std::string& path,
                                                    OpenedFrame&& opened) {
  FrameFileReader* made = nullptr;
  if (magic.format == FrameFileFormat::dpx) {
    made = new (std::nothrow) DpxFrameReader(path, magic.bigEndian, std::move(opened));
  } else {
    made = new (std::nothrow) CineonFrameReader(path, magic.bigEndian, std::move(opened));
  }
  return std::unique_ptr<FrameFileReader>(made);
}

std::optional<FrameHeaderFacts> ReadFrameHeaderFacts(int fd, const std::string& path) {
  std::optional<fs_services::ReadHandle> file = fs_services::ReadHandle::duplicateOf(fd);
  if (!file) return std::nullopt;
  FrameFileStart start;
  if (ReadFrameFileStart(std::move(*file), start) != noErr || !start.magic) return std::nullopt;
  FrameHeaderFacts facts;
  facts.bigEndian = start.magic->bigEndian;
  // The size has to be taken here, because the handle moves into the reader below.
  facts.fileBytes = start.opened.handle.size();

  // The readers log what they find wrong for a conversion; the caller's
  // answer says what matters here.
  static const LogRoutePtr quiet = std::make_shared<LogRoute>([](const std::string&) {});
  // This must stand before the reader is made, since the constructors already log while reading
  // the header.
  ThreadLogRoute silenced(quiet);
  std::unique_ptr<FrameFileReader> reader = NewFrameFileReader(*start.magic, path, std::move(start.opened));
  if (!reader) return std::nullopt;
  reader->closeFile();
  // Without a header the size, offset and flavour mean nothing, so only the byte order and file
  // length are reported.
  if (!reader->hasFullHeader()) {
    facts.cutShort = true;
    return facts;
  }
  const FrameSize size = reader->frameSize();
  facts.width = static_cast<uint64_t>(size.width);
  facts.height = static_cast<uint64_t>(size.height);
  // The reader keeps the offset signed; the cast restores the header's unsigned number, so -16
  // becomes 4294967280 again.
  facts.dataOffset = static_cast<uint32_t>(reader->dataOffset());
  if (reader->otherLayout()) {
    facts.holds = *reader->otherLayout();
    return facts;
  }
  facts.flavour = reader->flavour();
  facts.holds = FlavourRow(*facts.flavour).name;
  facts.pixelBytes = FlavourFileBytes(*facts.flavour, facts.width, facts.height);
  return facts;
}
