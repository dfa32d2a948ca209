#include "platform/Memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The master pointer is the first member, so a Handle (the address of the
// master pointer) is also the address of its block record.
struct BlockRecord {
  Ptr master = nullptr;
  Size size = 0;
  int lockCount = 0;
};

thread_local OSErr gMemError = noErr;

BlockRecord* recordOf(Handle h) { return reinterpret_cast<BlockRecord*>(h); }

// Upper bound on one block; a request above it is a failed allocation
// rather than an attempt to reserve the address space.
constexpr Size kMaxBlock = Size{1} << 40;

// Large blocks (frame buffers) start on a page boundary: the kernel copies
// file data into a page-aligned buffer several times faster than into one
// that malloc places 16 bytes past a page, which dominated frame reading.
constexpr size_t kAlignedBlock = size_t{1} << 16;
constexpr size_t kPageSize = 4096;

Ptr allocateBlock(size_t bytes, bool clear) {
  if (bytes < kAlignedBlock) return static_cast<Ptr>(clear ? std::calloc(bytes, 1) : std::malloc(bytes));
  const size_t rounded = (bytes + kPageSize - 1) / kPageSize * kPageSize;
  auto p = static_cast<Ptr>(std::aligned_alloc(kPageSize, rounded));
  if (p != nullptr && clear) std::memset(p, 0, bytes);
  return p;
}

Handle allocate(Size byteCount, bool clear) {
  if (byteCount < 0 || byteCount > kMaxBlock) {
    gMemError = memFullErr;
    return nullptr;
  }
  auto* rec = new (std::nothrow) BlockRecord;
  if (rec == nullptr) {
    gMemError = memFullErr;
    return nullptr;
  }
  // Always allocate at least one byte so that an empty handle still has a
  // block (GetHandleSize answers 0, the master pointer is not null).
  const auto bytes = static_cast<size_t>(byteCount > 0 ? byteCount : 1);
  rec->master = allocateBlock(bytes, clear);
  if (rec->master == nullptr) {
    delete rec;
    gMemError = memFullErr;
    return nullptr;
  }
  rec->size = byteCount;
  gMemError = noErr;
  return &rec->master;
}

}  // namespace

Handle NewHandle(Size byteCount) { return allocate(byteCount, false); }

Handle NewHandleClear(Size byteCount) { return allocate(byteCount, true); }

Size GetHandleSize(Handle h) {
  if (h == nullptr || *h == nullptr) {
    gMemError = nilHandleErr;
    return 0;
  }
  gMemError = noErr;
  return recordOf(h)->size;
}

OSErr SetHandleSize(Handle h, Size newSize) {
  if (h == nullptr || *h == nullptr) return gMemError = nilHandleErr;
  if (newSize < 0 || newSize > kMaxBlock) return gMemError = memFullErr;
  BlockRecord* rec = recordOf(h);
  const auto bytes = static_cast<size_t>(newSize > 0 ? newSize : 1);
  auto* grown = static_cast<Ptr>(std::realloc(rec->master, bytes));
  if (grown == nullptr) return gMemError = memFullErr;
  if (newSize > rec->size) {
    std::memset(grown + rec->size, 0, static_cast<size_t>(newSize - rec->size));
  }
  rec->master = grown;
  rec->size = newSize;
  return gMemError = noErr;
}

void HLock(Handle h) {
  if (h == nullptr || *h == nullptr) {
    gMemError = nilHandleErr;
    return;
  }
  ++recordOf(h)->lockCount;
  gMemError = noErr;
}

void HUnlock(Handle h) {
  if (h == nullptr || *h == nullptr) {
    gMemError = nilHandleErr;
    return;
  }
  if (recordOf(h)->lockCount > 0) --recordOf(h)->lockCount;
  gMemError = noErr;
}

bool HIsLocked(Handle h) { return h != nullptr && *h != nullptr && recordOf(h)->lockCount > 0; }

OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, Size size) {
  if (dstHndl == nullptr || (srcPtr == nullptr && size > 0)) return gMemError = paramErr;
  *dstHndl = nullptr;
  Handle h = NewHandle(size);
  if (h == nullptr) return gMemError = memFullErr;
  if (size > 0) std::memcpy(*h, srcPtr, static_cast<size_t>(size));
  *dstHndl = h;
  return gMemError = noErr;
}

OSErr PtrAndHand(const void* ptr, Handle h, Size size) {
  if (h == nullptr || *h == nullptr) return gMemError = nilHandleErr;
  if (size < 0 || (ptr == nullptr && size > 0)) return gMemError = paramErr;
  const Size old = recordOf(h)->size;
  if (OSErr err = SetHandleSize(h, old + size); err != noErr) return err;
  if (size > 0) std::memcpy(*h + old, ptr, static_cast<size_t>(size));
  return gMemError = noErr;
}

void DisposeHandle(Handle h) {
  if (h == nullptr) return;
  BlockRecord* rec = recordOf(h);
  std::free(rec->master);
  delete rec;
  gMemError = noErr;
}

OSErr MemError() { return gMemError; }

Ptr NewPtr(Size byteCount) {
  if (byteCount < 0 || byteCount > kMaxBlock) {
    gMemError = memFullErr;
    return nullptr;
  }
  auto p = static_cast<Ptr>(std::malloc(static_cast<size_t>(byteCount > 0 ? byteCount : 1)));
  gMemError = p ? noErr : memFullErr;
  return p;
}

Ptr NewPtrClear(Size byteCount) {
  if (byteCount < 0 || byteCount > kMaxBlock) {
    gMemError = memFullErr;
    return nullptr;
  }
  auto p = static_cast<Ptr>(std::calloc(static_cast<size_t>(byteCount > 0 ? byteCount : 1), 1));
  gMemError = p ? noErr : memFullErr;
  return p;
}

void DisposePtr(Ptr p) {
  std::free(p);
  gMemError = noErr;
}
