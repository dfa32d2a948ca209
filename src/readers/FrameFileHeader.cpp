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

std::optional<FrameFileMagic> FrameFileMagicOf(uint32_t firstWord) {
  switch (firstWord) {
    case kDpxMagic: return FrameFileMagic{FrameFileFormat::dpx, true};
    case kDpxMagicSwapped: return FrameFileMagic{FrameFileFormat::dpx, false};
    case kCineonMagic: return FrameFileMagic{FrameFileFormat::cineon, true};
    case kCineonMagicSwapped: return FrameFileMagic{FrameFileFormat::cineon, false};
    default: return std::nullopt;
  }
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
  OpenedFrame opened;
  opened.head.resize(FrameFileReader::kHeaderLength);
  size_t got = 0;
  if (fileio::readUpTo(file->fd(), 0, opened.head.data(), opened.head.size(), &got) != noErr || got < 4) {
    return std::nullopt;
  }
  opened.head.resize(got);
  const std::optional<FrameFileMagic> magic = FrameFileMagicOf(bytes::loadBE32(opened.head.data()));
  if (!magic) return std::nullopt;
  FrameHeaderFacts facts;
  facts.bigEndian = magic->bigEndian;
  facts.fileBytes = file->size();
  opened.handle = std::move(*file);

  // The readers log what they find wrong for a conversion; the caller's
  // answer says what matters here.
  static const LogRoutePtr quiet = std::make_shared<LogRoute>([](const std::string&) {});
  ThreadLogRoute silenced(quiet);
  std::unique_ptr<FrameFileReader> reader = NewFrameFileReader(*magic, path, std::move(opened));
  if (!reader) return std::nullopt;
  reader->closeFile();
  if (!reader->hasFullHeader()) {
    facts.cutShort = true;
    return facts;
  }
  const FrameSize size = reader->frameSize();
  facts.width = static_cast<uint64_t>(size.width);
  facts.height = static_cast<uint64_t>(size.height);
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
