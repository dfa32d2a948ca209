// A small component manager: components register instances with a handler,
// and CallComponentDispatch delivers a parameter block to the handler of the
// instance that the block names.
//
// Parameter block (host byte order), as callers build it:
//   offset 0      flags, 1 byte (0)
//   offset 1      parameter size n, 1 byte: bytes of parameter words that
//                 follow, the instance not counted
//   offset 2      selector, signed 16-bit request number
//   offset 4      n bytes of parameter words, 32 bits each
//   offset 4 + n  the component instance, 32 bits
//
// Every word of the block is 32 bits, also on a 64-bit host where an
// address does not fit in one. Two consequences:
// - Component instances are 32-bit identifiers handed out by this manager
//   (never 0), not addresses.
// - An argument that is caller-owned storage travels as a 32-bit token: the
//   caller registers the storage (RegisterCallerStorage), passes the token
//   in the word, and the component turns it back into the address
//   (ResolveCallerStorage). The block layout stays exactly as above.
// Instances and tokens come from one sequence of numbers, so no value is
// ever both at once.
//
// All functions are thread-safe. A handler is called without the manager's
// lock held, so it may itself register, unregister or dispatch. Unregistering
// does not wait for calls already in progress; a component releases its
// refCon only once no call to it can still be running.
#pragma once

#include <cstdint>

#include "platform/Types.h"
#include "seq2mov/Export.h"

using ComponentInstance = uint32_t;

// Fixed head of every parameter block; the words follow it.
struct ComponentParameters {
  uint8_t flags;
  uint8_t paramSize;
  int16_t what;
};
static_assert(sizeof(ComponentParameters) == 4);

// Status for a block naming no registered instance (the toolbox's value).
constexpr ComponentResult badComponentInstance = static_cast<ComponentResult>(0x80008001u);
// Status for a missing block or argument.
constexpr ComponentResult kComponentParamErr = paramErr;

// The calls in C linkage are what a program driving a component through the
// shared library needs (it registers the component and its storage and
// dispatches), so they are exported from it under their plain names.
extern "C" {

// Called for each block delivered to an instance; answers the call's result.
using ComponentHandler = ComponentResult (*)(const ComponentParameters* params, void* refCon);

// Delivers the block to the handler of the instance in its last word and
// answers the handler's result unchanged; badComponentInstance when no
// instance of that number is registered, -50 for a null block.
SEQ2MOV_API ComponentResult CallComponentDispatch(ComponentParameters* params);

// Registers an instance; *outInstance receives its identifier. -50 for a
// null handler or out place, -108 when the identifiers are used up.
SEQ2MOV_API ComponentResult RegisterComponentInstance(ComponentHandler handler, void* refCon, ComponentInstance* outInstance);
// badComponentInstance when the instance is not registered.
SEQ2MOV_API ComponentResult UnregisterComponentInstance(ComponentInstance instance);

// Registers caller storage; *outToken receives the 32-bit token for it.
SEQ2MOV_API ComponentResult RegisterCallerStorage(void* address, uint32_t* outToken);
// The address registered under the token, or null for an unknown token.
SEQ2MOV_API void* ResolveCallerStorage(uint32_t token);
// -50 when the token is not registered.
SEQ2MOV_API ComponentResult UnregisterCallerStorage(uint32_t token);

}  // extern "C"

// Reading a delivered block, for handlers: the index-th (from 0) parameter
// word, the number of parameter words and the instance the block names.
uint32_t ComponentParameterWord(const ComponentParameters* params, unsigned index);
unsigned ComponentParameterCount(const ComponentParameters* params);
ComponentInstance ComponentParametersInstance(const ComponentParameters* params);
