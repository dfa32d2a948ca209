/*
 * Gathers one checksum per sample, in the order of the record calls, and writes them out as a
 * manifest. For a copied frame, observer comes first, the copy feeds it pieces, then record files
 * the result; recordFromFile needs no observer. MD5 bytes and file ranges go to a worker queue, so
 * their entries hold an empty checksum until finish fills them in, and entries should be read only
 * after it.
 */
#include "translator/FrameChecksums.h"

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "readers/PixelFlavour.h"

namespace {

fixity::ManifestEntry entryFor(const std::string& framePath, size_t position) {
  const std::string name = fs_services::lastPathComponent(framePath);
  return {fixity::FrameChecksum{}, fixity::frameNumberOfName(name, static_cast<int64_t>(position) + 1), name};
}

}  // namespace

FrameChecksums::FrameChecksums(fixity::DigestAlgorithm algorithm) : m_algorithm(algorithm), m_pieces(algorithm) {}

FrameChecksums::~FrameChecksums() = default;

// Created on first use: an XXH3 job that never calls recordFromFile starts no queue, and finish
// then has nothing to wait for.
fixity::DigestQueue& FrameChecksums::queue() {
  if (!m_queue) m_queue = std::make_unique<fixity::DigestQueue>(m_algorithm);
  return *m_queue;
}

void FrameChecksums::PieceChecksum::piece(const void* data, size_t size) {
  if (keep) {
    const auto* first = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), first, first + size);
  } else {
    digest.update(data, size);
  }
}

// Clears whatever an earlier copy left behind, so pieces of a copy that failed before record don't
// leak into the next frame's checksum.
fileio::CopyObserver* FrameChecksums::observer(size_t frameBytes) {
  PieceChecksum& sum = m_pieces;
  sum.keep = m_algorithm == fixity::DigestAlgorithm::md5;
  sum.digest.reset();
  sum.bytes.clear();
  if (sum.keep) {
    // record gives the buffer away to the queue, so a spare one is asked for before reserve has to
    // allocate.
    if (sum.bytes.capacity() < frameBytes) sum.bytes = queue().spareBytes();
    sum.bytes.reserve(frameBytes);
  }
  return &sum;
}

void FrameChecksums::record(const std::string& framePath) {
  m_entries.push_back(entryFor(framePath, m_entries.size()));
  PieceChecksum& sum = m_pieces;
  if (!sum.keep) {
    m_entries.back().checksum = fixity::FrameChecksum::fromHex(sum.digest.finishHex()).value_or(fixity::FrameChecksum{});
    return;
  }
  // An index, not a pointer, because m_entries may move as it grows. Every job added to the queue
  // needs its index added here in the same order, as finish pairs the two by position.
  m_queued.push_back(m_entries.size() - 1);
  queue().addBytes(std::move(sum.bytes));
  sum.bytes = {};
}

void FrameChecksums::recordFromFile(const std::string& framePath, uint64_t offset, uint64_t size) {
  m_entries.push_back(entryFor(framePath, m_entries.size()));
  m_queued.push_back(m_entries.size() - 1);
  queue().addFileRange(framePath, offset, size);
}

bool FrameChecksums::finish(std::string* problem) {
  bool whole = true;
  if (m_queue) {
    std::vector<fixity::DigestQueue::Result> results = m_queue->finish();
    for (size_t i = 0; i < results.size() && i < m_queued.size(); ++i) {
      // With XXH3, if entries 0 and 2 were hashed during the copy and 1 and 3 from their files,
      // m_queued is {1, 3} and result 1 belongs to entry 3.
      fixity::ManifestEntry& entry = m_entries[m_queued[i]];
      if (results[i].checksum) {
        entry.checksum = fixity::FrameChecksum::fromHex(*results[i].checksum).value_or(fixity::FrameChecksum{});
      } else if (whole) {
        // The first failure alone is reported and logged; later results are still stored, and a
        // failed entry keeps its empty checksum.
        whole = false;
        *problem = "frame " + std::to_string(entry.frameNumber) + ": " + results[i].problem;
        SysLog("No checksum for frame %s: %s\n", entry.fileName.c_str(), results[i].problem.c_str());
      }
    }
  }
  m_queued.clear();
  return whole;
}

std::optional<std::string> WriteFrameManifest(const SequencePlan& plan,
                                              const std::vector<fixity::ManifestEntry>& entries,
                                              std::string* problem) {
  // A plan without checksums also gives no value, but leaves *problem as it was.
  if (!plan.checksums) return std::nullopt;
  fixity::FrameManifest manifest;
  manifest.algorithm = *plan.checksums;
  manifest.movieName = fs_services::lastPathComponent(plan.moviePath);
  // The code's bytes as text, highest first: 0x76323130 becomes "v210".
  const char codec[5] = {static_cast<char>(plan.codec >> 24), static_cast<char>(plan.codec >> 16),
                         static_cast<char>(plan.codec >> 8), static_cast<char>(plan.codec), '\0'};
  manifest.codec = codec;
  manifest.width = plan.width;
  manifest.height = plan.height;
  manifest.entries = entries;
  manifest.tenBitWordsAsInFile = plan.flavour == PixelFlavour::rgb10Filled;
  manifest.sequenceFrames = plan.frameCount();
  const std::string path = fixity::manifestPathForMovie(plan.moviePath, *plan.checksums);
  const auto durability = plan.flushOnlyToReplace ? fs_services::Durability::FlushedWhenReplacing
                                                  : fs_services::Durability::Flushed;
  if (!fixity::writeManifest(manifest, path, problem, durability, plan.moviePath)) {
    SysLog("Could not write the checksum manifest %s: %s\n", path.c_str(), problem->c_str());
    return std::nullopt;
  }
  return path;
}
