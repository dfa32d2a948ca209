/*
 * Reads a movie's atom tree for tests. open() walks the top level of a file and loads every atom
 * except media data and filler into blocks of bytes; openBytes() takes a single block from the
 * caller. An Atom holds no bytes, only a block number and a position, and find() and count() go
 * down from the top level, parsing one level of children for each path element. The field readers
 * and table decoders reach the bytes through at(), which checks the range. One of the opening
 * calls must come first, and a later one leaves earlier Atom values stale.
 */
#include "support/AtomParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

uint32_t be32(const uint8_t* p) {
  // Each byte is widened before the shift, since a uint8_t would turn into a signed int, where
  // 0x80 << 24 doesn't fit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

bool isContainer(uint32_t type, uint32_t parentType) {
  // 'stsd' and 'dref' aren't listed because their children don't follow the header directly;
  // childStart deals with them.
  static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "dinf", "stbl",
                                            "edts", "tref", "udta", "gmhd"};
  for (const char* c : kContainers) {
    if (type == fourccValue(c)) return true;
  }
  // 'tmcd' is a container inside 'gmhd' only; in 'tref' it holds track IDs.
  return type == fourccValue("tmcd") && parentType == fourccValue("gmhd");
}

// Byte offset of the first child of an atom that has children.
std::optional<uint64_t> childStart(const Atom& a) {
  // Four bytes of version and flags and four of entry count come first, so after an 8-byte header
  // the entries begin at 16.
  if (a.type == fourccValue("stsd") || a.type == fourccValue("dref")) return a.headerSize + 8;
  if (isContainer(a.type, a.parentType)) return a.headerSize;
  return std::nullopt;
}

struct PathElement {
  std::string type;
  size_t index = 1;
};

// Turns "moov/trak[2]" into {moov, 1} and {trak, 2}, and drops empty elements.
std::vector<PathElement> splitPath(const std::string& path) {
  std::vector<PathElement> out;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    PathElement e;
    const size_t bracket = part.find('[');
    if (bracket != std::string::npos) {
      // stoul stops at the closing bracket by itself, and throws if no number follows the opening
      // one.
      e.index = std::stoul(part.substr(bracket + 1));
      part = part.substr(0, bracket);
    }
    e.type = part;
    if (!e.type.empty()) out.push_back(e);
    pos = slash + 1;
  }
  return out;
}

bool matches(const Atom& a, const std::string& type) { return type == "*" || a.type == fourccValue(type.c_str()); }

}  // namespace

uint32_t fourccValue(const std::string& s) {
  uint32_t v = 0;
  // Short names are padded with spaces, so "url" and "url " both give 0x75726C20; characters after
  // the fourth are ignored.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | (i < s.size() ? static_cast<uint8_t>(s[i]) : uint8_t{' '});
  return v;
}

std::string Atom::typeString() const {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((type >> shift) & 0xFF));
  return s;
}

bool AtomParser::open(const std::string& path) {
  m_path = path;
  m_blocks.clear();
  m_top.clear();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    m_error = "cannot open " + path;
    return false;
  }
  struct stat st {};
  ::fstat(fd, &st);
  const auto fileSize = static_cast<uint64_t>(st.st_size);
  uint64_t pos = 0;
  bool ok = true;
  while (pos < fileSize) {
    uint8_t head[16] = {};
    // 16 bytes are asked for so that a 64-bit size comes along, but 8 are enough, as a small last
    // atom has no more to give.
    if (fileSize - pos < 8 || ::pread(fd, head, 16, static_cast<off_t>(pos)) < 8) {
      m_error = "truncated atom header at " + std::to_string(pos);
      ok = false;
      break;
    }
    Atom a;
    a.fileOffset = pos;
    a.type = be32(head + 4);
    a.size = be32(head);
    // Size 1 means the real size is the 64-bit field after the type; size 0 means the atom runs to
    // the end of the file.
    if (a.size == 1) {
      a.headerSize = 16;
      a.size = be64(head + 8);
    } else if (a.size == 0) {
      a.size = fileSize - pos;
    }
    // The lower bound also keeps the loop moving, as pos then grows by at least 8 each round.
    // Comparing with the bytes left avoids a sum that could wrap.
    if (a.size < a.headerSize || a.size > fileSize - pos) {
      m_error = "atom '" + a.typeString() + "' at " + std::to_string(pos) + " runs past the end of the file";
      ok = false;
      break;
    }
    // The skipped atoms still enter m_top, with block -1: they can be found and measured, but at()
    // throws for them and childrenAt() returns nothing.
    if (a.type != fourccValue("mdat") && a.type != fourccValue("free") && a.type != fourccValue("skip")) {
      std::vector<uint8_t> block(a.size);
      if (::pread(fd, block.data(), a.size, static_cast<off_t>(pos)) != static_cast<ssize_t>(a.size)) {
        m_error = "short read";
        ok = false;
        break;
      }
      a.block = static_cast<int>(m_blocks.size());
      m_blocks.push_back(std::move(block));
    }
    m_top.push_back(a);
    pos += a.size;
  }
  ::close(fd);
  return ok;
}

bool AtomParser::openBytes(std::vector<uint8_t> bytes) {
  m_path.clear();
  m_top.clear();
  m_blocks.clear();
  m_blocks.push_back(std::move(bytes));
  Atom root;
  root.block = 0;
  root.size = m_blocks[0].size();
  root.headerSize = 0;
  root.type = fourccValue("moov");  // any container: walk its bytes
  // With a block base of 0, fileOffset counts from the start of the buffer.
  return walk(0, root.size, 0, 0, 0, &m_top, false);
}

bool AtomParser::walk(uint64_t start, uint64_t end, int block, uint64_t blockBase, uint32_t parentType,
                      std::vector<Atom>* out, bool) const {
  const auto& b = m_blocks.at(static_cast<size_t>(block));
  uint64_t pos = start;
  // pos can't pass end, because an atom larger than the rest is refused below. A tail under 8
  // bytes is ignored, such as the 32-bit zero that may close a 'udta' list.
  while (end - pos >= 8) {
    const uint8_t* p = b.data() + pos;
    Atom a;
    a.block = block;
    a.blockOffset = pos;
    a.fileOffset = blockBase + pos;
    a.parentType = parentType;
    a.type = be32(p + 4);
    a.size = be32(p);
    if (a.size == 1) {
      if (end - pos < 16) break;
      a.headerSize = 16;
      a.size = be64(p + 8);
    } else if (a.size == 0) {
      a.size = end - pos;
    }
    if (a.size < a.headerSize || a.size > end - pos) {
      m_error = "atom '" + a.typeString() + "' at " + std::to_string(a.fileOffset) + " overruns its parent";
      return false;
    }
    out->push_back(a);
    pos += a.size;
  }
  return true;
}

std::vector<Atom> AtomParser::childrenAt(const Atom& parent, uint64_t start) const {
  std::vector<Atom> out;
  // A start beyond the parent would make end - pos wrap in walk.
  if (parent.block < 0 || start > parent.size) return out;
  // The file position of the block's first byte: a parent at 1132 in the file and 108 in its block
  // gives 1024, which walk adds to each child's block position.
  const uint64_t blockBase = parent.fileOffset - parent.blockOffset;
  walk(parent.blockOffset + start, parent.blockOffset + parent.size, parent.block, blockBase, parent.type, &out,
       false);
  return out;
}

std::vector<Atom> AtomParser::children(const Atom& parent) const {
  const auto start = childStart(parent);
  if (!start) return {};
  return childrenAt(parent, *start);
}

std::optional<Atom> AtomParser::find(const std::string& path) const {
  const auto elements = splitPath(path);
  if (elements.empty()) return std::nullopt;
  std::vector<Atom> level = m_top;
  std::optional<Atom> found;
  for (const auto& e : elements) {
    found.reset();
    size_t seen = 0;
    for (const auto& a : level) {
      // Only matching siblings are counted: among mvhd, trak, trak, the element trak[2] picks the
      // third atom. Index 0 matches nothing.
      if (matches(a, e.type) && ++seen == e.index) {
        found = a;
        break;
      }
    }
    if (!found) return std::nullopt;
    level = children(*found);
  }
  return found;
}

size_t AtomParser::count(const std::string& path) const {
  auto elements = splitPath(path);
  if (elements.empty()) return 0;
  const PathElement last = elements.back();
  std::vector<Atom> level;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    level = m_top;
  } else {
    // Indexes in the parent part still apply, so "moov/trak[2]/edts" counts inside the second
    // track.
    const auto parent = find(path.substr(0, slash));
    if (!parent) return 0;
    level = children(*parent);
  }
  size_t n = 0;
  for (const auto& a : level) n += matches(a, last.type) ? 1 : 0;
  return n;
}

const uint8_t* AtomParser::at(const Atom& a, uint64_t offset, uint64_t length) const {
  if (a.block < 0) throw std::out_of_range("atom '" + a.typeString() + "' is not loaded");
  // Testing offset first keeps a.size - offset from wrapping. In a 20-byte atom, 8 bytes at offset
  // 16 are refused, since only 4 are left.
  if (offset > a.size || length > a.size - offset) {
    throw std::out_of_range("read of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                            " outside atom '" + a.typeString() + "' of " + std::to_string(a.size) + " bytes");
  }
  // Points into the block itself, so it holds only until the next open() or openBytes().
  return m_blocks.at(static_cast<size_t>(a.block)).data() + a.blockOffset + offset;
}

uint8_t AtomParser::u8(const Atom& a, uint64_t offset) const { return *at(a, offset, 1); }
uint16_t AtomParser::u16(const Atom& a, uint64_t offset) const {
  const uint8_t* p = at(a, offset, 2);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t AtomParser::u32(const Atom& a, uint64_t offset) const { return be32(at(a, offset, 4)); }
uint64_t AtomParser::u64(const Atom& a, uint64_t offset) const { return be64(at(a, offset, 8)); }

std::string AtomParser::fourcc(const Atom& a, uint64_t offset) const {
  const uint8_t* p = at(a, offset, 4);
  return std::string(reinterpret_cast<const char*>(p), 4);
}

std::vector<uint8_t> AtomParser::bytes(const Atom& a, uint64_t offset, uint64_t length) const {
  const uint8_t* p = at(a, offset, length);
  return std::vector<uint8_t>(p, p + length);
}

std::vector<uint8_t> AtomParser::fileBytes(uint64_t offset, uint64_t length) const {
  std::vector<uint8_t> out(length);
  const int fd = ::open(m_path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + m_path);
  const ssize_t got = ::pread(fd, out.data(), length, static_cast<off_t>(offset));
  ::close(fd);
  if (got != static_cast<ssize_t>(length)) throw std::out_of_range("file range past its end");
  return out;
}

std::vector<AtomParser::StscRow> AtomParser::stsc(const std::string& stblPath) const {
  std::vector<StscRow> rows;
  const auto a = find(stblPath + "/stsc");
  if (!a) return rows;
  // After 8 bytes of header and 4 of version and flags comes the row count, at 12. Rows of 12
  // bytes start at 16, the second at 28. A count too large for the atom makes u32 throw.
  const uint32_t n = u32(*a, 12);
  for (uint32_t i = 0; i < n; ++i) rows.push_back({u32(*a, 16 + 12 * i), u32(*a, 20 + 12 * i), u32(*a, 24 + 12 * i)});
  return rows;
}

std::vector<uint64_t> AtomParser::chunkOffsets(const std::string& stblPath) const {
  std::vector<uint64_t> out;
  if (const auto a = find(stblPath + "/stco")) {
    const uint32_t n = u32(*a, 12);
    for (uint32_t i = 0; i < n; ++i) out.push_back(u32(*a, 16 + 4 * uint64_t{i}));
  } else if (const auto b = find(stblPath + "/co64")) {
    const uint32_t n = u32(*b, 12);
    for (uint32_t i = 0; i < n; ++i) out.push_back(u64(*b, 16 + 8 * uint64_t{i}));
  }
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> AtomParser::stts(const std::string& stblPath) const {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  const auto a = find(stblPath + "/stts");
  if (!a) return out;
  const uint32_t n = u32(*a, 12);
  for (uint32_t i = 0; i < n; ++i) out.emplace_back(u32(*a, 16 + 8 * uint64_t{i}), u32(*a, 20 + 8 * uint64_t{i}));
  return out;
}

std::vector<uint32_t> AtomParser::sampleSizes(const std::string& stblPath) const {
  std::vector<uint32_t> out;
  const auto a = find(stblPath + "/stsz");
  if (!a) return out;
  const uint32_t constant = u32(*a, 12);
  const uint32_t n = u32(*a, 16);
  // A nonzero constant size stands for all samples and no table is read: constant 12288 with a
  // count of 3 gives 12288 three times.
  for (uint32_t i = 0; i < n; ++i) out.push_back(constant != 0 ? constant : u32(*a, 20 + 4 * uint64_t{i}));
  return out;
}

}  // namespace testsupport
