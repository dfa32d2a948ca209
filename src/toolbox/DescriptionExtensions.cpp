// The toolbox's extension calls on video sample descriptions. They work on
// the stored bytes directly: the 86-byte record, then extension atoms (u32
// size including the 8-byte header, type, payload) up to the size field at
// offset 0. A walk stops at an atom size of 0 or when fewer than 8 bytes are
// left, so a trailing zero terminator is accepted; anything else that does
// not fit is a malformed description (badImageDescription), never read past.
#include <cstring>
#include <limits>

#include "platform/ByteOrder.h"
#include "toolbox/AtomReader.h"
#include "toolbox/AtomWriter.h"
#include "toolbox/Toolbox.h"

namespace {

constexpr Size kFixedRecordSize = sizeof(ImageDescription);
constexpr Size kAtomHeaderSize = 8;

struct ExtensionAtom {
  Size offset = 0;  // of the atom header within the description
  Size size = 0;    // header included
};

// Checks the description and walks its atoms. visit(atom) returns true to
// stop the walk early. *end is where the atom list stops (the first byte of
// any terminator), where a new extension goes.
template <typename Visit>
OSErr walkExtensions(ImageDescriptionHandle desc, Visit visit, Size* end = nullptr) {
  if (desc == nullptr || *desc == nullptr) return paramErr;
  const Handle h = AsHandle(desc);
  const Size handleSize = GetHandleSize(h);
  if (handleSize < kFixedRecordSize) return badImageDescription;
  const auto* base = reinterpret_cast<const unsigned char*>(*h);
  const Size idSize = bytes::loadBE32(base);
  // The size field is the description's own length: shorter than the fixed
  // record, or longer than the bytes held, means it cannot be trusted.
  if (idSize < kFixedRecordSize || idSize > handleSize) return badImageDescription;
  atoms::AtomReader list(base + kFixedRecordSize, static_cast<size_t>(idSize - kFixedRecordSize), "description");
  atoms::ChildAtom atom;
  std::string why;
  for (;;) {
    const Size pos = kFixedRecordSize + static_cast<Size>(list.position());
    switch (atoms::readChild(list, &atom, &why, atoms::AtomSizes::only32)) {
      case atoms::ChildResult::damaged:
        return badImageDescription;
      case atoms::ChildResult::end:
        if (end != nullptr) *end = pos;
        return noErr;
      case atoms::ChildResult::child:
        if (visit(ExtensionAtom{pos, static_cast<Size>(atom.size())}, atom.type)) {
          if (end != nullptr) *end = pos;
          return noErr;
        }
        break;
    }
  }
}

// The index-th (from 1) atom of the type.
OSErr findExtension(ImageDescriptionHandle desc, OSType idType, long index, ExtensionAtom* found) {
  long seen = 0;
  bool hit = false;
  const OSErr err = walkExtensions(desc, [&](const ExtensionAtom& atom, OSType type) {
    if (type != idType || ++seen != index) return false;
    *found = atom;
    hit = true;
    return true;
  });
  if (err != noErr) return err;
  return hit ? noErr : paramErr;
}

}  // namespace

OSErr CountImageDescriptionExtensionType(ImageDescriptionHandle desc, OSType idType, long* count) {
  if (count == nullptr) return paramErr;
  long n = 0;
  const OSErr err = walkExtensions(desc, [&](const ExtensionAtom&, OSType type) {
    if (type == idType) ++n;
    return false;
  });
  if (err != noErr) return err;
  *count = n;
  return noErr;
}

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, OSType idType, long index) {
  if (extension == nullptr) return paramErr;
  *extension = nullptr;
  ExtensionAtom atom;
  if (OSErr err = findExtension(desc, idType, index, &atom); err != noErr) return err;
  Handle copy = nullptr;
  const char* payload = *AsHandle(desc) + atom.offset + kAtomHeaderSize;
  if (PtrToHand(payload, &copy, atom.size - kAtomHeaderSize) != noErr || copy == nullptr) return memFullErr;
  *extension = copy;
  return noErr;
}

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, OSType idType) {
  if (extension == nullptr || *extension == nullptr) return paramErr;
  Size end = 0;
  if (OSErr err = walkExtensions(desc, [](const ExtensionAtom&, OSType) { return false; }, &end); err != noErr) {
    return err;
  }
  const Handle h = AsHandle(desc);
  const Size idSize = bytes::loadBE32(*h);
  const Size payloadSize = GetHandleSize(extension);
  const Size atomSize = kAtomHeaderSize + payloadSize;
  // Both the atom's and the description's sizes are stored in 32 bits.
  constexpr Size kMax32 = std::numeric_limits<uint32_t>::max();
  if (payloadSize > kMax32 - kAtomHeaderSize || atomSize > kMax32 - idSize) return paramErr;
  // Bytes held past the description's size are not part of it; the new
  // atom goes before any terminator, which then follows it.
  atoms::AtomWriter w;
  w.begin32(idType);
  w.raw(reinterpret_cast<const uint8_t*>(*extension), static_cast<size_t>(payloadSize));
  if (!w.end()) return paramErr;
  const std::vector<uint8_t> atom = w.take();
  const Size newSize = idSize + atomSize;
  if (SetHandleSize(h, newSize) != noErr) return memFullErr;
  auto* base = reinterpret_cast<unsigned char*>(*h);
  std::memmove(base + end + atomSize, base + end, static_cast<size_t>(idSize - end));
  std::memcpy(base + end, atom.data(), atom.size());
  bytes::storeBE32(base, static_cast<uint32_t>(newSize));
  return noErr;
}

OSErr RemoveImageDescriptionExtension(ImageDescriptionHandle desc, OSType idType, long index) {
  ExtensionAtom atom;
  if (OSErr err = findExtension(desc, idType, index, &atom); err != noErr) return err;
  const Handle h = AsHandle(desc);
  auto* base = reinterpret_cast<unsigned char*>(*h);
  const Size idSize = bytes::loadBE32(base);
  const Size tail = atom.offset + atom.size;
  std::memmove(base + atom.offset, base + tail, static_cast<size_t>(idSize - tail));
  const Size newSize = idSize - atom.size;
  bytes::storeBE32(base, static_cast<uint32_t>(newSize));
  // Shrinking needs no memory; were it refused, the size field still
  // excludes the stale tail and the description stays consistent.
  (void)SetHandleSize(h, newSize);
  return noErr;
}

OSErr SetImageDescriptionExtensionData(ImageDescriptionHandle desc, OSType idType, long index, const void* data,
                                       Size size) {
  if (data == nullptr && size > 0) return paramErr;
  ExtensionAtom atom;
  const OSErr err = findExtension(desc, idType, index, &atom);
  if (err != noErr) return err;
  if (atom.size - kAtomHeaderSize != size) return paramErr;
  if (size > 0) std::memcpy(reinterpret_cast<unsigned char*>(*desc) + atom.offset + kAtomHeaderSize, data, size);
  return noErr;
}
