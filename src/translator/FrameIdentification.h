// Frame file identification: the first four bytes pick the reader and the
// byte order, the reader judges the header. The answer is a value: the
// reader, the kind of file, the byte order and, for a file not taken, why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "readers/FrameReader.h"

// Kinds of frame file.
enum : int32_t {
  kNoFrameFile = 0,
  kDpxFrameFile = 1,
  kCineonFrameFile = 2,
};

// Why a file was not taken as a frame file ("16-bit RGB, not 10-bit RGB in
// filled 32-bit words"); empty when it was. isFrameFile: its first bytes
// were a DPX or Cineon magic number.
struct FrameRefusal {
  std::string reason;
  bool isFrameFile = false;
};

struct IdentifiedFrame {
  // The file's reader, the caller's to close; none when the file was not
  // taken.
  FrameReaderPtr reader;
  // kDpxFrameFile or kCineonFrameFile with a reader, else kNoFrameFile.
  int32_t fileCode = kNoFrameFile;
  // 1 big-endian, 0 little-endian, as the magic number tells it; known
  // whenever the magic number is, even for a header the reader refuses.
  std::optional<uint32_t> byteOrder;
  FrameRefusal refusal;
};

// The file at path: one open and one read of its start.
IdentifiedFrame IdentifyFrameFile(const std::string& path);
// The same for name in the folder open as folderFd (path is where that is,
// for the reader and the messages): no lookup of the folder's path.
IdentifiedFrame IdentifyFrameFileInFolder(int folderFd, const std::string& name, const std::string& path);
// The same for a file already open (its handle is the reader's then).
IdentifiedFrame IdentifyOpenFrameFile(const std::string& path, fs_services::ReadHandle&& file);
// Whether the path names a usable DPX or Cineon frame file; why not in
// *refusal when given.
bool IsFrameFile(const std::string& path, FrameRefusal* refusal = nullptr);
