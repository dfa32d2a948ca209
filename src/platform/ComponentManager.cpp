/*
 * Keeps a process-wide table of component instances and caller storage behind one mutex, and
 * routes parameter blocks to handlers. Registration draws a number from a shared counter and files
 * the entry under it; dispatch reads the instance number from the end of the block, looks it up
 * and calls the handler found. The exported functions take the lock themselves, while the
 * registry's own methods expect it to be held already.
 */
#include "platform/ComponentManager.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct InstanceEntry {
  ComponentHandler handler = nullptr;
  void* refCon = nullptr;
};

// Reached through a function so that components may register from static
// constructors of other libraries, whatever the order of initialisation.
struct Registry {
  std::mutex mutex;
  std::unordered_map<uint32_t, InstanceEntry> instances;
  std::unordered_map<uint32_t, void*> storage;
  uint32_t next = 1;

  bool inUse(uint32_t id) const { return instances.count(id) != 0 || storage.count(id) != 0; }

  // The next free number, never 0; 0 when every number is taken.
  uint32_t allocate() {
    // There are 0xFFFFFFFF usable numbers, 0 being excluded. Without this test the search below
    // would never end once all were taken.
    if (instances.size() + storage.size() >= 0xFFFFFFFFu) return 0;
    while (next == 0 || inUse(next)) ++next;
    // After 0xFFFFFFFF the counter wraps to 0, which the loop skips next time. A released number
    // therefore comes back only after a full round, so a stale one tends to fail its lookup rather
    // than reach a newer entry.
    return next++;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

uint32_t loadWord(const ComponentParameters* params, size_t offset) {
  uint32_t word = 0;
  // Copied bytewise because the offset need not be a multiple of four: a paramSize of 6 puts the
  // instance at offset 10.
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(params) + offset, sizeof(word));
  return word;
}

}  // namespace

extern "C" {

ComponentResult CallComponentDispatch(ComponentParameters* params) {
  if (params == nullptr) return kComponentParamErr;
  const ComponentInstance instance = ComponentParametersInstance(params);
  InstanceEntry entry;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.instances.find(instance);
    if (it == r.instances.end()) return badComponentInstance;
    // The entry is copied because another thread may erase it as soon as the lock is released,
    // which would invalidate the iterator.
    entry = it->second;
  }
  return entry.handler(params, entry.refCon);
}

ComponentResult RegisterComponentInstance(ComponentHandler handler, void* refCon, ComponentInstance* outInstance) {
  if (handler == nullptr || outInstance == nullptr) return kComponentParamErr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const uint32_t id = r.allocate();
  if (id == 0) return memFullErr;
  // Allocation failure becomes a status here so that no exception leaves through the C interface;
  // the out argument is then left unwritten.
  try {
    r.instances.emplace(id, InstanceEntry{handler, refCon});
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  *outInstance = id;
  return noErr;
}

ComponentResult UnregisterComponentInstance(ComponentInstance instance) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.instances.erase(instance) != 0 ? noErr : badComponentInstance;
}

ComponentResult RegisterCallerStorage(void* address, uint32_t* outToken) {
  if (address == nullptr || outToken == nullptr) return kComponentParamErr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const uint32_t token = r.allocate();
  if (token == 0) return memFullErr;
  try {
    r.storage.emplace(token, address);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  *outToken = token;
  return noErr;
}

void* ResolveCallerStorage(uint32_t token) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto it = r.storage.find(token);
  return it != r.storage.end() ? it->second : nullptr;
}

ComponentResult UnregisterCallerStorage(uint32_t token) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.storage.erase(token) != 0 ? noErr : kComponentParamErr;
}

}  // extern "C"

uint32_t ComponentParameterWord(const ComponentParameters* params, unsigned index) {
  if (params == nullptr || index >= ComponentParameterCount(params)) return 0;
  return loadWord(params, sizeof(ComponentParameters) + 4 * size_t{index});
}

unsigned ComponentParameterCount(const ComponentParameters* params) {
  // Division rounds down, so a paramSize of 10 counts as two words and the odd two bytes are not
  // readable as a parameter.
  return params != nullptr ? params->paramSize / 4u : 0;
}

ComponentInstance ComponentParametersInstance(const ComponentParameters* params) {
  // With two parameter words, paramSize is 8 and the instance is read at offset 4 + 8 = 12.
  return params != nullptr ? loadWord(params, sizeof(ComponentParameters) + params->paramSize) : 0;
}
