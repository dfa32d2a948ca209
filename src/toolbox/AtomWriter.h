// The one writer of atoms: every atom this system stores (the movie header
// and its children, 'ftyp', 'wide', 'mdat' and 'free' headers, user data
// items, sample description extensions, the timecode source) is made here.
// Sizes are never computed by hand: an atom's size field is reserved when it
// opens and filled in when it closes. An atom that ends up past 4 GiB gets a
// 64-bit size where its list allows one; inside a 32-bit record it is
// refused (end() answers false, failed() stays true), never truncated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Types.h"

namespace atoms {

constexpr uint64_t kMax32BitSize = 0xFFFFFFFFu;

class AtomWriter {
 public:
  // largest32 is the largest size a 32-bit size field takes; a smaller one
  // lets a test reach the 64-bit and refusal paths without 4 GiB of memory.
  explicit AtomWriter(uint64_t largest32 = kMax32BitSize) : m_largest32(largest32) {}

  // extended: the atom may take a 64-bit size if it grows past 4 GiB.
  void begin(OSType type, bool extended = true) {
    m_open.push_back({m_out.size(), extended});
    u32(0);
    u32(type);
  }
  void beginFull(OSType type, uint8_t version, uint32_t flags) {
    begin(type);
    u32((uint32_t{version} << 24) | (flags & 0xFFFFFF));
  }
  // An atom inside a 32-bit record: never given a 64-bit size.
  void begin32(OSType type) { begin(type, false); }

  bool end() {
    const Open atom = m_open.back();
    m_open.pop_back();
    const uint64_t size = m_out.size() - atom.start;
    if (size <= m_largest32) {
      bytes::storeBE32(m_out.data() + atom.start, static_cast<uint32_t>(size));
      return true;
    }
    if (!atom.extended) {
      m_failed = true;
      return false;
    }
    // Size 1, the type, then the size in 64 bits: eight more header bytes.
    uint8_t wide[8];
    bytes::storeBE64(wide, size + 8);
    m_out.insert(m_out.begin() + static_cast<ptrdiff_t>(atom.start + 8), wide, wide + 8);
    bytes::storeBE32(m_out.data() + atom.start, 1);
    return true;
  }

  void u8(uint8_t v) { m_out.push_back(v); }
  void u16(uint16_t v) {
    uint8_t b[2];
    bytes::storeBE16(b, v);
    m_out.insert(m_out.end(), b, b + 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4];
    bytes::storeBE32(b, v);
    m_out.insert(m_out.end(), b, b + 4);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    bytes::storeBE64(b, v);
    m_out.insert(m_out.end(), b, b + 8);
  }
  void zeros(size_t n) { m_out.insert(m_out.end(), n, 0); }
  void raw(const std::vector<uint8_t>& v) { m_out.insert(m_out.end(), v.begin(), v.end()); }
  void raw(const uint8_t* p, size_t n) { m_out.insert(m_out.end(), p, p + n); }
  void pascal(const std::string& s) {
    const size_t n = std::min<size_t>(s.size(), 255);
    u8(static_cast<uint8_t>(n));
    m_out.insert(m_out.end(), s.begin(), s.begin() + static_cast<ptrdiff_t>(n));
  }
  void matrix(const int32_t (&m)[9]) {
    for (int32_t v : m) u32(static_cast<uint32_t>(v));
  }

  size_t size() const { return m_out.size(); }
  // Room for n bytes in all, so that a large header is not copied as it grows.
  void reserve(size_t n) { m_out.reserve(n); }
  bool failed() const { return m_failed; }
  std::vector<uint8_t> take() { return std::move(m_out); }

 private:
  struct Open {
    size_t start;
    bool extended;
  };
  std::vector<uint8_t> m_out;
  std::vector<Open> m_open;
  uint64_t m_largest32;
  bool m_failed = false;
};

// The header alone of an atom of size bytes whose body is written elsewhere
// (streamed sample data, free space): 8 bytes, or 16 with a 64-bit size when
// it does not fit 32 bits. size 0 means "to the end of the file".
inline std::vector<uint8_t> AtomHeader(OSType type, uint64_t size) {
  std::vector<uint8_t> h(size > kMax32BitSize ? 16 : 8);
  bytes::storeBE32(h.data(), size > kMax32BitSize ? 1 : static_cast<uint32_t>(size));
  bytes::storeBE32(h.data() + 4, type);
  if (size > kMax32BitSize) bytes::storeBE64(h.data() + 8, size);
  return h;
}

// The file type atom every movie file starts with (20 bytes).
inline std::vector<uint8_t> FileTypeAtom() {
  AtomWriter w;
  w.begin(FourCC("ftyp"));
  w.u32(FourCC("qt  "));  // major brand
  w.u32(0x00000200);      // minor version
  w.u32(FourCC("qt  "));  // compatible brand
  w.end();
  return w.take();
}

}  // namespace atoms
