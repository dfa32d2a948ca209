/*
 * Assembles video sample descriptions as raw bytes and copies them into and out of handles. The
 * order of assembly matters: record, extensions and terminator come first, then the size is stored
 * over the first four bytes, and only then are the extra bytes added. Size fields can be
 * overridden without changing the bytes themselves, which is how a test gets a description that
 * contradicts its own contents.
 */
#include "support/StoredDescription.h"

#include <cstring>
#include <stdexcept>

#include "platform/ByteOrder.h"

namespace testsupport {

namespace {

void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  bytes::storeBE32(out.data() + at, v);
}

}  // namespace

std::vector<uint8_t> be32(uint32_t v) {
  std::vector<uint8_t> out;
  appendBE32(out, v);
  return out;
}

std::vector<uint8_t> be16s(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::vector<uint8_t> storedDescriptionBytes(const StoredDescriptionLayout& layout) {
  if (layout.codec.size() != 4) throw std::invalid_argument("codec must have four characters");
  ImageDescription record{};
  record.cType = bytes::loadBE32(layout.codec.data());
  record.dataRefIndex = 1;
  record.width = layout.width;
  record.height = layout.height;
  // 72 dots per inch as a 16.16 fixed-point number, 0x00480000.
  record.hRes = 72u << 16;
  record.vRes = 72u << 16;
  record.frameCount = 1;
  record.depth = 24;
  record.clutID = 0xFFFF;
  std::vector<uint8_t> out(sizeof(record));
  std::memcpy(out.data(), &record, sizeof(record));
  for (const StoredExtension& ext : layout.extensions) {
    if (ext.type.size() != 4) throw std::invalid_argument("extension type must have four characters");
    // The default size counts the atom's own 8-byte header, so a 4-byte payload gives 12.
    appendBE32(out, ext.atomSize.value_or(static_cast<uint32_t>(8 + ext.payload.size())));
    out.insert(out.end(), ext.type.begin(), ext.type.end());
    out.insert(out.end(), ext.payload.begin(), ext.payload.end());
  }
  if (layout.zeroTerminator) appendBE32(out, 0);
  // Stored before the extra bytes are added, so they aren't counted. The 86-byte record, a 12-byte
  // atom and a terminator state 102; with 10 extra bytes the handle holds 112.
  bytes::storeBE32(out.data(), layout.idSize.value_or(static_cast<uint32_t>(out.size())));
  out.resize(out.size() + layout.extraHandleBytes, 0);
  return out;
}

ImageDescriptionHandle newStoredDescription(const StoredDescriptionLayout& layout) {
  const std::vector<uint8_t> stored = storedDescriptionBytes(layout);
  Handle h = nullptr;
  if (PtrToHand(stored.data(), &h, static_cast<Size>(stored.size())) != noErr) throw std::bad_alloc();
  return HandleAs<ImageDescription>(h);
}

std::vector<uint8_t> handleBytes(Handle h) {
  // A null handle and one whose block is gone both give an empty result.
  if (h == nullptr || *h == nullptr) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(*h);
  return std::vector<uint8_t>(p, p + GetHandleSize(h));
}

}  // namespace testsupport
