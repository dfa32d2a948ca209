// The path list `seq2mov convert` reads on standard input, one path at a
// time as it arrives: one per line, or one per NUL byte when the list holds
// one (as find -print0 writes it). Memory stays bounded whatever the list:
// no path longer than the system allows is kept, only that there was one.
#pragma once

#include <cstddef>
#include <string>

namespace seq2mov_cli {

class PathListReader {
 public:
  enum class Kind {
    path,     // text holds it
    tooLong,  // longer than PATH_MAX allows; its bytes were passed over
    empty,    // an empty line (or an empty entry between two NUL bytes)
    end,      // the list has ended
    failed,   // reading failed; error holds errno
  };
  struct Entry {
    Kind kind = Kind::end;
    std::string text;
    size_t number = 0;  // the entry's line (or NUL-ended entry), from 1
    int error = 0;
  };

  explicit PathListReader(int fd) : m_fd(fd) {}
  // Blocks until the next entry has arrived whole, or the list has ended.
  Entry next();
  // Whether the entries are NUL-ended (known once the first has arrived).
  bool nulSeparated() const { return m_decided && m_separator == '\0'; }

 private:
  // Reads more into m_buffer; false at the end or on a failure (m_error).
  bool fill();
  // Decides the separator from what has arrived once a record ends.
  void decide();

  int m_fd;
  std::string m_buffer;
  size_t m_scanned = 0;  // bytes of m_buffer known to hold no separator
  bool m_decided = false;
  char m_separator = '\n';
  bool m_atEnd = false;
  int m_error = 0;
  size_t m_count = 0;
};

}  // namespace seq2mov_cli
