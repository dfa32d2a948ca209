// The memory manager: relocatable blocks reached through a master pointer
// (handles) and plain blocks (pointers). Handles carry sample descriptions,
// frame buffers, sample data and data references between the subsystems.
#pragma once

#include <memory>

#include "platform/Types.h"
#include "seq2mov/Export.h"

using Ptr = char*;
using Handle = Ptr*;

// Every call below records its status; MemError answers the last one made on
// this thread.
//
// A handle is the address of a block record of this manager, not any
// pointer to a pointer: a program that loads the shared library and hands a
// description to the extension functions (which resize it) must make it
// here, learn the size of the payload they hand back, and release both. So
// these three have C linkage and are exported under their plain names.
extern "C" {
SEQ2MOV_API Handle NewHandle(Size byteCount);
SEQ2MOV_API Size GetHandleSize(Handle h);
SEQ2MOV_API void DisposeHandle(Handle h);
}  // extern "C"
Handle NewHandleClear(Size byteCount);
// Resizes the block, keeping its first bytes; new bytes are zero.
OSErr SetHandleSize(Handle h, Size newSize);
void HLock(Handle h);
void HUnlock(Handle h);
bool HIsLocked(Handle h);
OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, Size size);
// Appends bytes to the end of a handle.
OSErr PtrAndHand(const void* ptr, Handle h, Size size);
OSErr MemError();

Ptr NewPtr(Size byteCount);
Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p);

// Owns a handle for C++ callers; releases it when it goes out of scope.
struct HandleDeleter {
  void operator()(Handle h) const { DisposeHandle(h); }
};
using UniqueHandle = std::unique_ptr<Ptr, HandleDeleter>;
