// Checksums taken on worker threads while the caller goes on: a conversion
// hands each frame over and moves to the next, so that a slow hash (MD5
// runs at well under a gigabyte a second on one core) costs the conversion
// little wall time. Frames are independent, so several are hashed at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Digest.h"

namespace fixity {

class DigestQueue {
 public:
  struct Result {
    std::optional<std::string> checksum;  // none when the job failed
    std::string problem;                  // why, naming the file
  };

  // workers 0: one per processor but one, at most four. Copied bytes waiting
  // or being hashed stay under maxBytesInFlight (one job is always let in):
  // convert -j runs a queue per sequence, so each keeps to a few frames.
  explicit DigestQueue(DigestAlgorithm algorithm, unsigned workers = 0, size_t maxBytesInFlight = size_t{64} << 20);
  ~DigestQueue();
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;

  DigestAlgorithm algorithm() const { return m_algorithm; }
  // Queues the checksum of a copy of the bytes; waits while too many copied
  // bytes are in flight.
  void addBytes(const void* data, size_t size);
  // The same with bytes the queue takes over, without a copy.
  void addBytes(std::vector<unsigned char>&& bytes);
  // An empty vector to gather the next job's bytes in: one a worker is done
  // with, its memory kept (no fresh pages to fault in for every frame), or
  // a new one.
  std::vector<unsigned char> spareBytes();
  // Queues the checksum of length bytes of the file from offset; the worker
  // opens and reads it. Waits while more file jobs than twice the workers
  // are queued, so that the bytes are still in the page cache when read.
  void addFileRange(const std::string& path, uint64_t offset, uint64_t length);
  // Waits for every job queued; the results in the order queued. The queue
  // is empty afterwards and takes new jobs.
  std::vector<Result> finish();

 private:
  struct Job {
    size_t index = 0;
    std::vector<unsigned char> bytes;
    std::string path;  // empty: the bytes
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  // Waits for room for size bytes and takes a job's place in the results.
  size_t admit(size_t size);
  void queue(Job job);
  void work();

  const DigestAlgorithm m_algorithm;
  const size_t m_maxBytesInFlight;
  std::mutex m_mutex;
  std::condition_variable m_jobReady;  // a job was queued, or the queue closes
  std::condition_variable m_progress;  // a job ended: room for bytes, or all done
  std::deque<Job> m_jobs;
  std::vector<Result> m_results;
  std::vector<char> m_done;  // per job of m_results
  std::vector<std::vector<unsigned char>> m_spares;  // a few, for spareBytes
  bool m_keepSpares = false;  // spareBytes was asked
  size_t m_pending = 0;  // queued or being hashed
  size_t m_bytesInFlight = 0;
  size_t m_filesQueued = 0;  // file jobs not yet taken by a worker
  bool m_closing = false;
  std::vector<std::thread> m_workers;
};

}  // namespace fixity
