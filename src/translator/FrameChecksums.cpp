// Fixity: each frame's checksum taken in the same pass that puts its pixel
// data into the movie, and the manifest of them written beside the movie.
#include <cerrno>

#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/OutputFile.h"
#include "translator/VavIdUZTranslator.h"

namespace {

fixity::Digest& digestFor(std::unique_ptr<fixity::Digest>& digest, fixity::DigestAlgorithm algorithm) {
  if (!digest || digest->algorithm() != algorithm) digest = std::make_unique<fixity::Digest>(algorithm);
  return *digest;
}

}  // namespace

void VavIdUZTranslator::recordFrameChecksumText(const std::string& framePath, std::string checksum) {
  const std::string name = fs_services::lastPathComponent(framePath);
  const auto position = static_cast<int64_t>(m_frameChecksums.size()) + 1;
  m_frameChecksums.push_back({std::move(checksum), fixity::frameNumberOfName(name, position), name});
}

void VavIdUZTranslator::recordFrameChecksum(const std::string& framePath, const void* bytes, size_t size) {
  if (!m_checksumAlgorithm) return;
  fixity::Digest& digest = digestFor(m_digest, *m_checksumAlgorithm);
  digest.update(bytes, size);
  recordFrameChecksumText(framePath, digest.finishHex());
}

std::optional<std::string> VavIdUZTranslator::frameFileChecksum(const std::string& framePath, uint64_t offset,
                                                                uint64_t size) {
  if (!m_checksumAlgorithm) return std::string();
  const fileio::OpenedFile file = fileio::openForReading(framePath);
  OSErr err = file.status;
  fixity::Digest& digest = digestFor(m_digest, *m_checksumAlgorithm);
  if (file) err = fixity::digestFileRange(digest, file.fd.get(), offset, size);
  if (err != noErr) {
    digest.reset();
    SysLog("Error reading the pixel data of %@ for its checksum (status %d)\n", framePath.c_str(), int{err});
    return std::nullopt;
  }
  return digest.finishHex();
}

bool VavIdUZTranslator::recordFrameChecksumFromFile(const std::string& framePath, uint64_t offset, uint64_t size) {
  if (!m_checksumAlgorithm) return true;
  std::optional<std::string> checksum = frameFileChecksum(framePath, offset, size);
  if (!checksum) return false;
  recordFrameChecksumText(framePath, std::move(*checksum));
  return true;
}

bool VavIdUZTranslator::writeFrameManifest() {
  if (!m_checksumAlgorithm || !m_saveName) return false;
  fixity::FrameManifest manifest;
  manifest.algorithm = *m_checksumAlgorithm;
  manifest.movieName = fs_services::lastPathComponent(*m_saveName);
  const char codec[5] = {static_cast<char>(m_codecType >> 24), static_cast<char>(m_codecType >> 16),
                         static_cast<char>(m_codecType >> 8), static_cast<char>(m_codecType), '\0'};
  manifest.codec = codec;
  manifest.width = m_frameWidth;
  manifest.height = m_frameHeight;
  manifest.entries = m_frameChecksums;
  const std::string path = fixity::manifestPathForMovie(*m_saveName, *m_checksumAlgorithm);
  if (!fixity::writeManifest(manifest, path, &m_manifestProblem)) {
    SysLog("Could not write the checksum manifest %@: %@\n", path.c_str(), m_manifestProblem.c_str());
    return false;
  }
  m_manifestPath = path;
  return true;
}
