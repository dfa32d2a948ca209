// Fixity: each sample's checksum is taken as its bytes go into the movie:
// from the pieces of its copy as they pass through memory, or from the frame
// file's pixel range where they do not (a reference, or blocks shared with
// the frame file). Recorded once the sample is in the movie; the hashing
// goes on in worker threads where it would hold the loop up. One job's
// checksums, then its manifest beside the movie.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Digest.h"
#include "platform/DigestQueue.h"
#include "platform/RangeCopy.h"
#include "translator/FrameManifest.h"
#include "translator/SequencePlan.h"

class FrameChecksums {
 public:
  explicit FrameChecksums(fixity::DigestAlgorithm algorithm);
  ~FrameChecksums();
  FrameChecksums(const FrameChecksums&) = delete;
  FrameChecksums& operator=(const FrameChecksums&) = delete;

  // Starts a frame's checksum and answers what the copy shows its pieces
  // to; record takes it once that copy's sample was added.
  fileio::CopyObserver* observer(size_t frameBytes);
  void record(const std::string& framePath);
  // A sample whose bytes the loop never sees: hashed from the frame file.
  void recordFromFile(const std::string& framePath, uint64_t offset, uint64_t size);
  // Waits for the checksums still being taken; false, with the reason in
  // *problem, when a frame file's range could not be read.
  bool finish(std::string* problem);
  // The checksums in movie order.
  const std::vector<fixity::ManifestEntry>& entries() const { return m_entries; }

 private:
  // One frame's checksum from the pieces of its copy: XXH3 hashes faster
  // than the bytes could be kept for a worker, so it hashes each piece as it
  // goes by; MD5 is slow enough that keeping them (from the cache) for a
  // worker while the copy goes on pays.
  struct PieceChecksum final : fileio::CopyObserver {
    explicit PieceChecksum(fixity::DigestAlgorithm algorithm) : digest(algorithm) {}
    void piece(const void* data, size_t size) override;
    fixity::Digest digest;
    bool keep = false;
    std::vector<unsigned char> bytes;
  };
  // The workers, started when first needed.
  fixity::DigestQueue& queue();

  fixity::DigestAlgorithm m_algorithm;
  std::vector<fixity::ManifestEntry> m_entries;
  std::unique_ptr<fixity::DigestQueue> m_queue;
  std::vector<size_t> m_queued;  // the entry of each queued job, in queue order
  PieceChecksum m_pieces;
};

// Writes the plan's manifest (see FrameManifest.h) beside its movie; its
// path, or none with the reason in *problem.
std::optional<std::string> WriteFrameManifest(const SequencePlan& plan,
                                              const std::vector<fixity::ManifestEntry>& entries,
                                              std::string* problem);
