// Video sample descriptions built byte by byte in their stored form, for
// tests of the code that reads and edits their extensions: the 86-byte
// record (big-endian), then extension atoms, optionally a zero terminator,
// with the size field counting everything unless told otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Memory.h"
#include "toolbox/ImageDescription.h"

namespace testsupport {

struct StoredExtension {
  StoredExtension(std::string t, std::vector<uint8_t> p, std::optional<uint32_t> size = std::nullopt)
      : type(std::move(t)), payload(std::move(p)), atomSize(size) {}
  std::string type;                  // four characters
  std::vector<uint8_t> payload;
  std::optional<uint32_t> atomSize;  // stored size field; default 8 + payload
};

struct StoredDescriptionLayout {
  std::string codec = "R10k";
  uint16_t width = 1920;
  uint16_t height = 1080;
  std::vector<StoredExtension> extensions;
  bool zeroTerminator = false;       // 4 zero bytes after the last atom
  std::optional<uint32_t> idSize;    // stored size field; default all bytes
  size_t extraHandleBytes = 0;       // zero bytes held past the description
};

std::vector<uint8_t> storedDescriptionBytes(const StoredDescriptionLayout& layout);

// A handle holding the bytes; owned by the caller (see DescriptionHandle).
ImageDescriptionHandle newStoredDescription(const StoredDescriptionLayout& layout);

// The bytes a handle holds, all of them.
std::vector<uint8_t> handleBytes(Handle h);

// Big-endian encodings for payloads.
std::vector<uint8_t> be32(uint32_t v);
std::vector<uint8_t> be16s(std::initializer_list<uint16_t> values);

// Owns a description handle.
class DescriptionHandle {
 public:
  explicit DescriptionHandle(const StoredDescriptionLayout& layout) : m_h(newStoredDescription(layout)) {}
  ~DescriptionHandle() { DisposeHandle(AsHandle(m_h)); }
  DescriptionHandle(const DescriptionHandle&) = delete;
  DescriptionHandle& operator=(const DescriptionHandle&) = delete;
  ImageDescriptionHandle get() const { return m_h; }
  std::vector<uint8_t> bytes() const { return handleBytes(AsHandle(m_h)); }

 private:
  ImageDescriptionHandle m_h;
};

}  // namespace testsupport
