#include "translator/FrameIdentification.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/ByteOrder.h"
#include "platform/FileIO.h"
#include "platform/Log.h"
#include "readers/CineonFrameReader.h"
#include "readers/DpxFrameReader.h"

namespace {

constexpr uint32_t kDpxMagic = 0x53445058u;             // "SDPX"
constexpr uint32_t kDpxMagicSwapped = 0x58504453u;      // "XPDS"
constexpr uint32_t kCineonMagic = 0x802A5FD7u;
constexpr uint32_t kCineonMagicSwapped = 0xD75F2A80u;

}  // namespace

IdentifiedFrame IdentifyFrameFile(const std::string& path) {
  // One open and one read of the file's start: the magic number picks the
  // reader, which takes the same bytes as its header and the same handle.
  // What went wrong is looked into only when the open fails.
  std::optional<fs_services::ReadHandle> file = fs_services::ReadHandle::openForReading(path);
  if (!file) {
    IdentifiedFrame refused;
    if (!fs_services::fileExistsAtPath(path)) {
      SysLog("Can't find file at path: %s\n", path.c_str());
      refused.refusal.reason = "no such file";
      return refused;
    }
    SysLog("Error: couldn't open file %s\n", path.c_str());
    refused.refusal.reason = fs_services::isDirectory(path)
                                 ? "a folder"
                                 : "can't be opened for reading (" +
                                       fileio::describeOpenFailure(fileio::openForReading(path)) + ")";
    return refused;
  }
  return IdentifyOpenFrameFile(path, std::move(*file));
}

IdentifiedFrame IdentifyOpenFrameFile(const std::string& path, fs_services::ReadHandle&& file) {
  IdentifiedFrame identified;
  OpenedFrame opened;
  opened.head.resize(FrameFileReader::kHeaderLength);
  size_t got = 0;
  if (fileio::readUpTo(file.fd(), 0, opened.head.data(), opened.head.size(), &got) != noErr) {
    // Not a file of another kind: one whose bytes can't be read now.
    const int readErrno = errno;
    SysLog("Error: couldn't read file %s: %s\n", path.c_str(), fileio::errnoText(readErrno).c_str());
    identified.refusal.reason = "can't be read: " + fileio::errnoText(readErrno);
    return identified;
  }
  opened.head.resize(got);
  unsigned char head[4] = {0, 0, 0, 0};
  // Fewer than four bytes count as a magic number of 0.
  if (got >= sizeof head) std::memcpy(head, opened.head.data(), sizeof head);
  const uint32_t magic = bytes::loadBE32(head);
  opened.handle = std::move(file);

  FrameReader* made = nullptr;
  int32_t code = kNoFrameFile;
  switch (magic) {
    case kDpxMagic:
      made = new (std::nothrow) DpxFrameReader(path, true, std::move(opened));
      identified.byteOrder = 1;
      code = kDpxFrameFile;
      break;
    case kDpxMagicSwapped:
      made = new (std::nothrow) DpxFrameReader(path, false, std::move(opened));
      identified.byteOrder = 0;
      code = kDpxFrameFile;
      break;
    case kCineonMagic:
      made = new (std::nothrow) CineonFrameReader(path, true, std::move(opened));
      identified.byteOrder = 1;
      code = kCineonFrameFile;
      break;
    case kCineonMagicSwapped:
      made = new (std::nothrow) CineonFrameReader(path, false, std::move(opened));
      identified.byteOrder = 0;
      code = kCineonFrameFile;
      break;
    default: {
      char shown[4];
      MagicNumberCharacters(head, shown);
      SysLog("Can't identify file %s - contains unknown ID: '%c%c%c%c' (0x%08x)\n", path.c_str(), shown[0],
             shown[1], shown[2], shown[3], magic);
      identified.refusal.reason = FormatLogMessage("not a DPX or Cineon file (it begins 0x%08x)", magic);
      return identified;
    }
  }
  FrameReaderPtr reader(made);
  identified.refusal.isFrameFile = true;
  if (!reader) {
    identified.refusal.reason = "out of memory";
    return identified;
  }
  if (!reader->fileOK()) {
    identified.refusal.reason = reader->refusal();
    return identified;
  }
  identified.fileCode = code;
  identified.reader = std::move(reader);
  return identified;
}

bool IsFrameFile(const std::string& path, FrameRefusal* refusal) {
  IdentifiedFrame identified = IdentifyFrameFile(path);
  if (identified.reader) identified.reader->closeFile();
  if (refusal != nullptr) *refusal = std::move(identified.refusal);
  return identified.reader != nullptr;
}
