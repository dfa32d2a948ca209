// Fixity: each frame's checksum taken in the same pass that puts its pixel
// data into the movie, and the manifest of them written beside the movie.
#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "translator/VavIdUZTranslator.h"

namespace {

fixity::ManifestEntry entryFor(const std::string& framePath, size_t position) {
  const std::string name = fs_services::lastPathComponent(framePath);
  return {std::string(), fixity::frameNumberOfName(name, static_cast<int64_t>(position) + 1), name};
}

}  // namespace

// A queued job whose result belongs to no frame (its sample was not added).
constexpr size_t kNoEntry = SIZE_MAX;

void VavIdUZTranslator::startFrameChecksum(const void* bytes, size_t size) {
  // XXH3 hashes faster than the bytes could be copied for a worker: a
  // worker hashes them where they are while they are written. MD5 is slow
  // enough that a copy handed to the workers (after the write) pays.
  if (!m_checksumAlgorithm || *m_checksumAlgorithm != fixity::DigestAlgorithm::xxh128) return;
  if (!m_digestQueue || m_digestQueue->algorithm() != *m_checksumAlgorithm) {
    m_digestQueue = std::make_unique<fixity::DigestQueue>(*m_checksumAlgorithm);
  }
  m_startedChecksum = m_digestQueue->addBytesInPlace(bytes, size);
  m_queuedChecksums.push_back(kNoEntry);
}

void VavIdUZTranslator::dropFrameChecksum() {
  if (!m_startedChecksum) return;
  m_digestQueue->waitFor(*m_startedChecksum);
  m_startedChecksum.reset();
}

void VavIdUZTranslator::recordFrameChecksum(const std::string& framePath, const void* bytes, size_t size) {
  if (!m_checksumAlgorithm) return;
  m_frameChecksums.push_back(entryFor(framePath, m_frameChecksums.size()));
  if (m_startedChecksum) {
    // Job numbers and slots of m_queuedChecksums go together.
    m_digestQueue->waitFor(*m_startedChecksum);
    m_queuedChecksums[*m_startedChecksum] = m_frameChecksums.size() - 1;
    m_startedChecksum.reset();
    return;
  }
  if (*m_checksumAlgorithm == fixity::DigestAlgorithm::xxh128) {
    if (!m_digest || m_digest->algorithm() != *m_checksumAlgorithm) {
      m_digest = std::make_unique<fixity::Digest>(*m_checksumAlgorithm);
    }
    m_digest->update(bytes, size);
    m_frameChecksums.back().checksum = m_digest->finishHex();
    return;
  }
  if (!m_digestQueue || m_digestQueue->algorithm() != *m_checksumAlgorithm) {
    m_digestQueue = std::make_unique<fixity::DigestQueue>(*m_checksumAlgorithm);
  }
  m_queuedChecksums.push_back(m_frameChecksums.size() - 1);
  m_digestQueue->addBytes(bytes, size);
}

void VavIdUZTranslator::recordFrameChecksumFromFile(const std::string& framePath, uint64_t offset, uint64_t size) {
  if (!m_checksumAlgorithm) return;
  m_frameChecksums.push_back(entryFor(framePath, m_frameChecksums.size()));
  if (!m_digestQueue || m_digestQueue->algorithm() != *m_checksumAlgorithm) {
    m_digestQueue = std::make_unique<fixity::DigestQueue>(*m_checksumAlgorithm);
  }
  m_queuedChecksums.push_back(m_frameChecksums.size() - 1);
  m_digestQueue->addFileRange(framePath, offset, size);
}

bool VavIdUZTranslator::finishFrameChecksums() {
  bool whole = true;
  if (m_digestQueue) {
    std::vector<fixity::DigestQueue::Result> results = m_digestQueue->finish();
    for (size_t i = 0; i < results.size() && i < m_queuedChecksums.size(); ++i) {
      if (m_queuedChecksums[i] == kNoEntry) continue;
      fixity::ManifestEntry& entry = m_frameChecksums[m_queuedChecksums[i]];
      if (results[i].checksum) {
        entry.checksum = std::move(*results[i].checksum);
      } else if (whole) {
        whole = false;
        m_manifestProblem = "frame " + std::to_string(entry.frameNumber) + ": " + results[i].problem;
        SysLog("No checksum for frame %@: %@\n", entry.fileName.c_str(), results[i].problem.c_str());
      }
    }
  }
  m_queuedChecksums.clear();
  m_startedChecksum.reset();
  return whole;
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
