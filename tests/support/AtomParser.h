// An atom walker for tests, written apart from the toolbox so that written
// movies are checked by code that shares nothing with the writer.
//
// Paths name atoms from the top level down, separated by "/": each element
// is a four-character type ("mdia", "url " with its space), "*" for any
// type, and an optional 1-based index among siblings of that type:
// "moov/trak[2]/mdia/minf/stbl/stsd". Without an index the first is taken.
// Sample description and data reference entries are children of 'stsd' and
// 'dref' ("moov/trak/mdia/minf/stbl/stsd/R10k[1]"); the extensions of a
// video entry are reached with childrenAt(entry, 86).
//
// Only the top-level atoms other than 'mdat' are loaded; 'mdat' contents
// are read from the file on request, so large movies can be checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct Atom {
  uint32_t type = 0;
  uint64_t fileOffset = 0;  // of the size field
  uint64_t size = 0;        // whole atom, header included
  uint32_t headerSize = 8;  // 16 for a 64-bit size
  int block = -1;           // loaded top-level atom holding it; -1 not loaded
  uint64_t blockOffset = 0; // position inside that block
  uint32_t parentType = 0;  // 0 at the top level

  std::string typeString() const;
};

class AtomParser {
 public:
  AtomParser() = default;
  // Walks the file's top level; false when it can't be opened or an atom's
  // size runs past the end of the file (error() tells which).
  bool open(const std::string& path);
  // Parses a buffer holding whole atoms (a 'moov' atom in memory).
  bool openBytes(std::vector<uint8_t> bytes);
  const std::string& error() const { return m_error; }

  const std::vector<Atom>& topLevel() const { return m_top; }
  // Children of a container (or of 'stsd'/'dref' entries lists).
  std::vector<Atom> children(const Atom& parent) const;
  // Atoms laid one after another inside parent from byte offset start
  // (counted from the parent's first byte), up to its end.
  std::vector<Atom> childrenAt(const Atom& parent, uint64_t start) const;
  std::optional<Atom> find(const std::string& path) const;
  // Number of atoms matching the last element of path (its index ignored)
  // below the atom the rest of the path names.
  size_t count(const std::string& path) const;

  // Big-endian fields at an offset counted from the atom's first byte. Reads
  // outside the atom throw std::out_of_range, which fails the test.
  uint8_t u8(const Atom& a, uint64_t offset) const;
  uint16_t u16(const Atom& a, uint64_t offset) const;
  uint32_t u32(const Atom& a, uint64_t offset) const;
  uint64_t u64(const Atom& a, uint64_t offset) const;
  int16_t s16(const Atom& a, uint64_t offset) const { return static_cast<int16_t>(u16(a, offset)); }
  int32_t s32(const Atom& a, uint64_t offset) const { return static_cast<int32_t>(u32(a, offset)); }
  std::string fourcc(const Atom& a, uint64_t offset) const;
  std::vector<uint8_t> bytes(const Atom& a, uint64_t offset, uint64_t length) const;
  // Reads a byte range of the file itself (sample data inside 'mdat').
  std::vector<uint8_t> fileBytes(uint64_t offset, uint64_t length) const;

  // Common tables, decoded: sample-to-chunk rows, chunk offsets ('stco' or
  // 'co64', whichever the stbl holds), time-to-sample runs, sample sizes.
  struct StscRow {
    uint32_t firstChunk, samplesPerChunk, descriptionIndex;
  };
  std::vector<StscRow> stsc(const std::string& stblPath) const;
  std::vector<uint64_t> chunkOffsets(const std::string& stblPath) const;
  std::vector<std::pair<uint32_t, uint32_t>> stts(const std::string& stblPath) const;
  std::vector<uint32_t> sampleSizes(const std::string& stblPath) const;

 private:
  bool walk(uint64_t start, uint64_t end, int block, uint64_t blockBase, uint32_t parentType,
            std::vector<Atom>* out, bool topLevel) const;
  const uint8_t* at(const Atom& a, uint64_t offset, uint64_t length) const;

  std::string m_path;
  std::vector<std::vector<uint8_t>> m_blocks;
  std::vector<Atom> m_top;
  mutable std::string m_error;
};

uint32_t fourccValue(const std::string& s);

}  // namespace testsupport
