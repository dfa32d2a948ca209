#include "translator/FrameIdentification.h"

#include <cerrno>

#include "platform/ByteOrder.h"
#include "platform/FileIO.h"
#include "platform/Log.h"
#include "readers/FrameFileHeader.h"

IdentifiedFrame IdentifyFrameFile(const std::string& path) {
  // One open and one read of the file's start: the magic number picks the
  // reader, which takes the same bytes as its header and the same handle.
  // What went wrong is looked into only when the open fails.
  std::optional<fs_services::ReadHandle> file = fs_services::ReadHandle::openForReading(path);
  if (!file) {
    const int openErrno = errno;
    IdentifiedFrame refused;
    if (!fs_services::fileExistsAtPath(path)) {
      SysLog("Can't find file at path: %s\n", path.c_str());
      refused.refusal.reason = "no such file";
      return refused;
    }
    SysLog("Error: couldn't open file %s\n", path.c_str());
    // Opened again to say why; a failure that has passed since (too many
    // files open at that moment) is told by the first open's error.
    const fileio::OpenedFile again = fileio::openForReading(path);
    refused.refusal.reason =
        fs_services::isDirectory(path)
            ? "a folder"
            : "can't be opened for reading (" +
                  (again ? fileio::errnoText(openErrno) : fileio::describeOpenFailure(again)) + ")";
    return refused;
  }
  return IdentifyOpenFrameFile(path, std::move(*file));
}

IdentifiedFrame IdentifyFrameFileInFolder(int folderFd, const std::string& name, const std::string& path) {
  std::optional<fs_services::ReadHandle> file = fs_services::ReadHandle::openInFolder(folderFd, name);
  // A failed open is looked into by path, which says why.
  if (!file) return IdentifyFrameFile(path);
  return IdentifyOpenFrameFile(path, std::move(*file));
}

IdentifiedFrame IdentifyOpenFrameFile(const std::string& path, fs_services::ReadHandle&& file) {
  IdentifiedFrame identified;
  FrameFileStart start;
  if (ReadFrameFileStart(std::move(file), start) != noErr) {
    // Not a file of another kind: one whose bytes can't be read now.
    const int readErrno = errno;
    SysLog("Error: couldn't read file %s: %s\n", path.c_str(), fileio::errnoText(readErrno).c_str());
    identified.refusal.reason = "can't be read: " + fileio::errnoText(readErrno);
    return identified;
  }
  const uint32_t magic = start.firstWord;
  const std::optional<FrameFileMagic> kind = start.magic;
  if (!kind) {
    unsigned char head[4];
    bytes::storeBE32(head, magic);
    char shown[4];
    MagicNumberCharacters(head, shown);
    SysLog("Can't identify file %s - contains unknown ID: '%c%c%c%c' (0x%08x)\n", path.c_str(), shown[0], shown[1],
           shown[2], shown[3], magic);
    identified.refusal.reason = FormatLogMessage("not a DPX or Cineon file (it begins 0x%08x)", magic);
    return identified;
  }
  identified.byteOrder = kind->bigEndian ? 1 : 0;
  const int32_t code = kind->format == FrameFileFormat::dpx ? kDpxFrameFile : kCineonFrameFile;
  FrameReaderPtr reader = NewFrameFileReader(*kind, path, std::move(start.opened));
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
