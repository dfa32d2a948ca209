// Fixity: each frame's checksum taken in the same pass that puts its pixel
// data into the movie, and the manifest of them written beside the movie.
#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "translator/SequenceTranslator.h"

namespace {

fixity::ManifestEntry entryFor(const std::string& framePath, size_t position) {
  const std::string name = fs_services::lastPathComponent(framePath);
  return {std::string(), fixity::frameNumberOfName(name, static_cast<int64_t>(position) + 1), name};
}

}  // namespace

fixity::DigestQueue& SequenceTranslator::digestQueue() {
  if (!m_digestQueue || m_digestQueue->algorithm() != *m_checksumAlgorithm) {
    m_digestQueue = std::make_unique<fixity::DigestQueue>(*m_checksumAlgorithm);
  }
  return *m_digestQueue;
}

void SequenceTranslator::PieceChecksum::piece(const void* data, size_t size) {
  if (keep) {
    const auto* first = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), first, first + size);
  } else {
    digest.update(data, size);
  }
}

fileio::CopyObserver* SequenceTranslator::frameChecksumObserver(size_t frameBytes) {
  if (!m_checksumAlgorithm) return nullptr;
  if (!m_pieceChecksum || m_pieceChecksum->digest.algorithm() != *m_checksumAlgorithm) {
    m_pieceChecksum = std::make_unique<PieceChecksum>(*m_checksumAlgorithm);
  }
  PieceChecksum& sum = *m_pieceChecksum;
  sum.keep = *m_checksumAlgorithm == fixity::DigestAlgorithm::md5;
  sum.digest.reset();
  sum.bytes.clear();
  if (sum.keep) {
    if (sum.bytes.capacity() < frameBytes) sum.bytes = digestQueue().spareBytes();
    sum.bytes.reserve(frameBytes);
  }
  return &sum;
}

void SequenceTranslator::recordFrameChecksum(const std::string& framePath) {
  if (!m_checksumAlgorithm || !m_pieceChecksum) return;
  m_frameChecksums.push_back(entryFor(framePath, m_frameChecksums.size()));
  PieceChecksum& sum = *m_pieceChecksum;
  if (!sum.keep) {
    m_frameChecksums.back().checksum = sum.digest.finishHex();
    return;
  }
  m_queuedChecksums.push_back(m_frameChecksums.size() - 1);
  digestQueue().addBytes(std::move(sum.bytes));
  sum.bytes = {};
}

void SequenceTranslator::recordFrameChecksumFromFile(const std::string& framePath, uint64_t offset, uint64_t size) {
  if (!m_checksumAlgorithm) return;
  m_frameChecksums.push_back(entryFor(framePath, m_frameChecksums.size()));
  if (!m_digestQueue || m_digestQueue->algorithm() != *m_checksumAlgorithm) {
    m_digestQueue = std::make_unique<fixity::DigestQueue>(*m_checksumAlgorithm);
  }
  m_queuedChecksums.push_back(m_frameChecksums.size() - 1);
  m_digestQueue->addFileRange(framePath, offset, size);
}

bool SequenceTranslator::finishFrameChecksums() {
  bool whole = true;
  if (m_digestQueue) {
    std::vector<fixity::DigestQueue::Result> results = m_digestQueue->finish();
    for (size_t i = 0; i < results.size() && i < m_queuedChecksums.size(); ++i) {
      fixity::ManifestEntry& entry = m_frameChecksums[m_queuedChecksums[i]];
      if (results[i].checksum) {
        entry.checksum = std::move(*results[i].checksum);
      } else if (whole) {
        whole = false;
        m_manifestProblem = "frame " + std::to_string(entry.frameNumber) + ": " + results[i].problem;
        SysLog("No checksum for frame %s: %s\n", entry.fileName.c_str(), results[i].problem.c_str());
      }
    }
  }
  m_queuedChecksums.clear();
  return whole;
}

bool SequenceTranslator::writeFrameManifest() {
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
  const auto durability = m_request.flushOnlyToReplace ? fs_services::Durability::FlushedWhenReplacing
                                                       : fs_services::Durability::Flushed;
  if (!fixity::writeManifest(manifest, path, &m_manifestProblem, durability)) {
    SysLog("Could not write the checksum manifest %s: %s\n", path.c_str(), m_manifestProblem.c_str());
    return false;
  }
  m_manifestPath = path;
  return true;
}
