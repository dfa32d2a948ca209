// The one bounded cursor every walk over stored atoms goes through: the
// movie header and its children, the file's top-level atoms, sample
// description extensions, user data items, the timecode source and the alias
// record's tagged items. A field is read only when the bytes are there, a
// child's size is checked against what is left of its parent, a table's entry
// count against the bytes that hold the entries before anything is allocated
// for it, and nesting is capped by the walkers, so damaged or hostile bytes
// end in a message and a status, never in a read past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/FixedMath.h"
#include "platform/Types.h"

namespace atoms {

// Thrown by the strict reads of AtomReader; the parsers turn it into a status.
class MalformedAtom : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline std::string TypeName(uint32_t type) { return "'" + FourCCString(type) + "'"; }

// Deepest nesting of atoms a walker follows.
constexpr int kMaxAtomDepth = 16;

class AtomReader {
 public:
  AtomReader() = default;
  AtomReader(const uint8_t* data, size_t size, std::string where)
      : m_data(data), m_size(size), m_where(std::move(where)) {}

  size_t remaining() const { return m_size - m_pos; }
  size_t position() const { return m_pos; }
  size_t size() const { return m_size; }
  const std::string& where() const { return m_where; }
  const uint8_t* current() const { return m_data + m_pos; }
  bool has(size_t n) const { return n <= remaining(); }

  [[noreturn]] void fail(const std::string& what) const { throw MalformedAtom(m_where + ": " + what); }

  void need(size_t n, const char* what) const {
    if (n > remaining()) {
      fail(std::string(what) + " needs " + std::to_string(n) + " bytes, only " + std::to_string(remaining()) +
           " left");
    }
  }
  uint8_t u8() {
    need(1, "a field");
    return m_data[m_pos++];
  }
  uint16_t u16() {
    need(2, "a field");
    const uint16_t v = bytes::loadBE16(m_data + m_pos);
    m_pos += 2;
    return v;
  }
  uint32_t u32() {
    need(4, "a field");
    const uint32_t v = bytes::loadBE32(m_data + m_pos);
    m_pos += 4;
    return v;
  }
  uint64_t u64() {
    need(8, "a field");
    const uint64_t v = bytes::loadBE64(m_data + m_pos);
    m_pos += 8;
    return v;
  }
  int16_t s16() { return static_cast<int16_t>(u16()); }
  int32_t s32() { return static_cast<int32_t>(u32()); }
  int64_t s64() { return static_cast<int64_t>(u64()); }
  // Big-endian fields ahead of the position, without moving it.
  uint16_t peek16(size_t at = 0) const {
    need(at + 2, "a field");
    return bytes::loadBE16(m_data + m_pos + at);
  }
  uint32_t peek32(size_t at = 0) const {
    need(at + 4, "a field");
    return bytes::loadBE32(m_data + m_pos + at);
  }
  void skip(size_t n) {
    need(n, "skipped bytes");
    m_pos += n;
  }
  std::vector<uint8_t> bytes(size_t n) {
    need(n, "a byte field");
    std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return out;
  }
  std::vector<uint8_t> rest() { return bytes(remaining()); }
  AtomReader sub(size_t n, std::string where) {
    need(n, "a child atom");
    AtomReader c(m_data + m_pos, n, std::move(where));
    m_pos += n;
    return c;
  }
  // count entries of itemSize bytes each must fit in what is left.
  void requireItems(uint64_t count, uint64_t itemSize, const char* what) const {
    if (itemSize != 0 && count > remaining() / itemSize) {
      fail(std::string(what) + " claims " + std::to_string(count) + " entries of " + std::to_string(itemSize) +
           " bytes, but only " + std::to_string(remaining()) + " bytes hold them");
    }
  }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_pos = 0;
  std::string m_where;
};

// Whether a list of atoms may hold 64-bit sizes (a size field of 1 followed
// by the size in 64 bits). Lists stored inside 32-bit records (sample
// description extensions, user data items) may not.
enum class AtomSizes { extended, only32 };

struct ChildAtom {
  uint32_t type = 0;
  uint32_t headerSize = 8;
  size_t offset = 0;  // of the header within the parent
  AtomReader body;
  uint64_t size() const { return headerSize + body.size(); }
};

enum class ChildResult { child, end, damaged };

// The next child of a list of atoms. Trailing bytes too few for a header, or
// a size of 0, end the list (both are terminators old writers put there); a
// size that does not fit is damage, explained in *why.
inline ChildResult readChild(AtomReader& parent, ChildAtom* out, std::string* why,
                             AtomSizes sizes = AtomSizes::extended) {
  if (parent.remaining() < 8) return ChildResult::end;
  const size_t start = parent.position();
  uint64_t size = parent.peek32();
  const uint32_t type = parent.peek32(4);
  uint32_t header = 8;
  if (size == 0) return ChildResult::end;
  if (size == 1 && sizes == AtomSizes::extended) {
    if (parent.remaining() < 16) {
      *why = "atom " + TypeName(type) + " has a 64-bit size that is cut off";
      return ChildResult::damaged;
    }
    size = bytes::loadBE64(parent.current() + 8);
    header = 16;
  }
  if (size < header) {
    *why = "atom " + TypeName(type) + " at byte " + std::to_string(start) + " has size " + std::to_string(size) +
           ", smaller than its header";
    return ChildResult::damaged;
  }
  if (size > parent.remaining()) {
    *why = "atom " + TypeName(type) + " at byte " + std::to_string(start) + " claims " + std::to_string(size) +
           " bytes, but its parent holds only " + std::to_string(parent.remaining()) + " from there";
    return ChildResult::damaged;
  }
  parent.skip(header);
  out->type = type;
  out->headerSize = header;
  out->offset = start;
  out->body = parent.sub(static_cast<size_t>(size - header), parent.where() + "/" + FourCCString(type));
  return ChildResult::child;
}

// The strict form: damage throws MalformedAtom; the end of the list consumes
// whatever trailing bytes are left.
inline bool nextChild(AtomReader& parent, ChildAtom* out) {
  std::string why;
  switch (readChild(parent, out, &why)) {
    case ChildResult::child:
      return true;
    case ChildResult::end:
      parent.skip(parent.remaining());
      return false;
    case ChildResult::damaged:
      break;
  }
  parent.fail(why);
}

struct VersionFlags {
  uint8_t version;
  uint32_t flags;
};
inline VersionFlags versionFlags(AtomReader& c) {
  const uint32_t v = c.u32();
  return {static_cast<uint8_t>(v >> 24), v & 0x00FFFFFFu};
}

}  // namespace atoms
