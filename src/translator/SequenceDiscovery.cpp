// Sequence discovery: the frames of the start frame's folder that share its
// name prefix and open as frame files, in numeric order.
#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/UnicodeText.h"
#include "translator/SequenceTranslator.h"

int32_t SequenceTranslator::countFramesInPath(const std::string& path) {
  m_directoryPath = fs_services::deletingLastPathComponent(path);
  m_fileBaseName = unicode_text::deletingTrailingDecimalDigits(
      fs_services::deletingPathExtension(fs_services::lastPathComponent(path)));

  const std::optional<std::vector<std::string>> entries = fs_services::contentsOfDirectory(*m_directoryPath);
  m_fileList.emplace();
  m_frameFileIds.clear();
  m_knownFrames.clear();
  if (!entries) return 0;

  // Each frame's byte order is kept beside its name: the movie's sample
  // description tells the order of its first frame, whatever file of the
  // folder happened to be opened last.
  struct Found {
    std::string name;
    uint32_t endian;
    std::optional<KnownFrame> known;
  };
  std::vector<Found> found;
  found.reserve(entries->size());
  std::string framePath;
  for (const std::string& name : *entries) {
    if (!unicode_text::hasCharacterPrefix(name, *m_fileBaseName)) continue;
    framePath = fs_services::appendingPathComponent(*m_directoryPath, name);
    int32_t fileCode = kNoFrameFile;
    FrameReaderPtr reader = openFileAtPath(framePath, fileCode);
    if (reader && fileCode != kNoFrameFile) {
      found.push_back({name, m_endian, std::nullopt});
      if (const std::optional<fileio::FileStamp> stamp = reader->fileStamp()) {
        m_frameFileIds.emplace_back(stamp->device, stamp->inode);
        found.back().known = KnownFrame{*stamp, reader->frameSize(), reader->dataOffset(), m_endian};
      }
    }
    if (reader) reader->closeFile();
  }
  std::sort(m_frameFileIds.begin(), m_frameFileIds.end());

  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return myCompare::numericLess(a.name, b.name); });
  m_fileList->reserve(found.size());
  m_knownFrames.reserve(found.size());
  for (Found& f : found) {
    m_fileList->push_back(std::move(f.name));
    m_knownFrames.push_back(f.known);
  }
  if (!found.empty()) m_endian = found.front().endian;
  return static_cast<int32_t>(m_fileList->size());
}
