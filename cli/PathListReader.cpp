#include "PathListReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace seq2mov_cli {

namespace {
// A path that fits: PATH_MAX counts its terminating NUL.
constexpr size_t kLongestPath = PATH_MAX - 1;
constexpr size_t kReadSize = 64 * 1024;
}  // namespace

bool PathListReader::fill() {
  if (m_atEnd) return false;
  char chunk[kReadSize];
  for (;;) {
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) m_error = errno;
    if (n <= 0) {
      m_atEnd = true;
      return false;
    }
    m_buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

void PathListReader::decide() {
  // A list that holds a NUL byte among what has arrived is one of NUL-ended
  // paths, whose names may hold newlines. The list's first entry, when it
  // is a path, ends within PATH_MAX bytes, so that is enough to look at.
  m_decided = true;
  m_separator = m_buffer.find('\0') != std::string::npos ? '\0' : '\n';
}

PathListReader::Entry PathListReader::next() {
  Entry entry;
  bool passingOver = false;  // the entry is too long; its bytes are dropped as they come
  for (;;) {
    size_t end = std::string::npos;
    if (m_decided) {
      end = m_buffer.find(m_separator, m_scanned);
    } else {
      const size_t at = m_buffer.find_first_of(std::string("\n\0", 2), m_scanned);
      if (at != std::string::npos) {
        decide();
        end = m_buffer.find(m_separator);
      }
    }
    if (end != std::string::npos) {
      entry.number = ++m_count;
      if (passingOver) {
        entry.kind = Kind::tooLong;
      } else {
        entry.text = m_buffer.substr(0, end);
        if (m_separator == '\n' && !entry.text.empty() && entry.text.back() == '\r') entry.text.pop_back();
        entry.kind = entry.text.empty() ? Kind::empty
                     : entry.text.size() > kLongestPath ? Kind::tooLong
                                                        : Kind::path;
        if (entry.kind == Kind::tooLong) entry.text.clear();
      }
      m_buffer.erase(0, end + 1);
      m_scanned = 0;
      return entry;
    }
    m_scanned = m_buffer.size();
    // An entry longer than any path: only that it was one is kept.
    if (m_buffer.size() > kLongestPath + 1) {
      passingOver = true;
      m_buffer.clear();
      m_scanned = 0;
    }
    if (!fill()) {
      if (m_error != 0) {
        entry.kind = Kind::failed;
        entry.error = m_error;
        return entry;
      }
      // The last entry may lack its separator.
      if (passingOver || !m_buffer.empty()) {
        entry.number = ++m_count;
        entry.kind = passingOver || m_buffer.size() > kLongestPath ? Kind::tooLong : Kind::path;
        if (entry.kind == Kind::path) entry.text = m_buffer;
        if (entry.kind == Kind::path && m_separator == '\n' && entry.text.back() == '\r') entry.text.pop_back();
        m_buffer.clear();
        return entry;
      }
      entry.kind = Kind::end;
      return entry;
    }
  }
}

}  // namespace seq2mov_cli
