/*
 * Hashes blocks of memory and ranges of files on a fixed set of threads. Adding a job first
 * reserves its slot in m_results, then puts it on m_jobs; a worker takes it, hashes it and stores
 * the answer under the reserved index, so results keep their order whichever job ends first.
 * m_mutex guards the lists and counters, while hashing, copying and file reads go on without it.
 * finish waits until m_pending falls to 0 and hands the results over.
 */
#include "platform/DigestQueue.h"

#include <algorithm>

#include "platform/FileIO.h"
#include "platform/Log.h"

namespace fixity {

DigestQueue::DigestQueue(DigestAlgorithm algorithm, unsigned workers, size_t maxBytesInFlight)
    : m_algorithm(algorithm), m_maxBytesInFlight(maxBytesInFlight) {
  if (workers == 0) {
    const unsigned cpus = std::thread::hardware_concurrency();
    // With 4 processors this gives 3 workers, with 16 it gives 4, and with 1 or an unknown number
    // (0) it gives 1.
    workers = std::clamp(cpus > 1 ? cpus - 1 : 1u, 1u, 4u);
  }
  m_workers.reserve(workers);
  // The workers log for whoever made the queue, as its own thread does.
  const LogRoutePtr route = ThreadLogRoute::current();
  for (unsigned i = 0; i < workers; ++i) {
    m_workers.emplace_back([this, route] {
      ThreadLogRoute useRoute(route);
      work();
    });
  }
}

DigestQueue::~DigestQueue() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock, so that a worker about to wait can't miss it. Jobs still queued are
    // hashed before the workers end.
    m_closing = true;
  }
  m_jobReady.notify_all();
  for (std::thread& t : m_workers) t.join();
}

size_t DigestQueue::admit(size_t size) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // With a limit of 64 MiB and 50 in flight, a 20 MiB job waits. An 80 MiB job never fits under
  // the limit and goes in once nothing else is in flight.
  m_progress.wait(lock, [&] { return m_bytesInFlight == 0 || m_bytesInFlight + size <= m_maxBytesInFlight; });
  m_bytesInFlight += size;
  const size_t index = m_results.size();
  m_results.emplace_back();
  m_done.push_back(0);
  ++m_pending;
  return index;
}

void DigestQueue::queue(Job job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_jobReady.notify_one();
}

void DigestQueue::addBytes(const void* data, size_t size) {
  Job job;
  job.index = admit(size);
  // Copied outside the lock: the workers go on meanwhile.
  const auto* first = static_cast<const unsigned char*>(data);
  job.bytes.assign(first, first + size);
  queue(std::move(job));
}

void DigestQueue::addBytes(std::vector<unsigned char>&& bytes) {
  Job job;
  // The size is taken before the move empties the vector.
  job.index = admit(bytes.size());
  job.bytes = std::move(bytes);
  queue(std::move(job));
}

std::vector<unsigned char> DigestQueue::spareBytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_keepSpares = true;
  if (m_spares.empty()) return {};
  std::vector<unsigned char> bytes = std::move(m_spares.back());
  m_spares.pop_back();
  return bytes;
}

void DigestQueue::addFileRange(const std::string& path, uint64_t offset, uint64_t length) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts jobs no worker has taken yet: with 4 workers, 8 may wait and the ninth holds the
    // caller.
    m_progress.wait(lock, [&] { return m_filesQueued < 2 * m_workers.size(); });
    ++m_filesQueued;
    Job job;
    job.index = m_results.size();
    job.path = path;
    job.offset = offset;
    job.length = length;
    m_results.emplace_back();
    m_done.push_back(0);
    ++m_pending;
    m_jobs.push_back(std::move(job));
  }
  m_jobReady.notify_one();
}

std::vector<DigestQueue::Result> DigestQueue::finish() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_progress.wait(lock, [&] { return m_pending == 0; });
  std::vector<Result> results = std::move(m_results);
  m_results.clear();
  m_done.clear();
  return results;
}

void DigestQueue::work() {
  Digest digest(m_algorithm);
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_jobReady.wait(lock, [&] { return m_closing || !m_jobs.empty(); });
      // Woken with no job left means the queue is closing.
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
      if (!job.path.empty()) --m_filesQueued;
    }
    // Wakes all, here and below, because callers wait on m_progress for different things: byte
    // room, a file place or the end of all jobs.
    if (!job.path.empty()) m_progress.notify_all();
    Result result;
    if (job.path.empty()) {
      digest.update(job.bytes.data(), job.bytes.size());
      result.checksum = digest.finishHex();
    } else {
      const fileio::OpenedFile file = fileio::openForReading(job.path);
      OSErr err = file.status;
      if (file) err = digestFileRange(digest, file.fd.get(), job.offset, job.length);
      if (err == noErr) {
        result.checksum = digest.finishHex();
      } else {
        // Pieces read before the failure are already in the digest and would spoil this worker's
        // next checksum.
        digest.reset();
        result.problem = job.path + ": " +
                         (file ? std::string(err == eofErr ? "ends before its pixel data do" : "pixel data unreadable")
                               : fileio::describeOpenFailure(file));
      }
    }
    // Taken before clear, to give back just what admit added; 0 for a file job.
    const size_t copied = job.bytes.size();
    job.bytes.clear();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Kept for a caller that asks for them; two are enough for one that
      // gathers one job at a time.
      if (m_keepSpares && job.bytes.capacity() > 0 && m_spares.size() < 2) m_spares.push_back(std::move(job.bytes));
      m_results[job.index] = std::move(result);
      m_done[job.index] = 1;
      m_bytesInFlight -= copied;
      --m_pending;
    }
    m_progress.notify_all();
  }
}

}  // namespace fixity
