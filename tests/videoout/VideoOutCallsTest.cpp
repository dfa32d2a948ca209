// The device calls as a client sees them: loaded from the shared library by
// name, they must hand a recording component blocks of exactly the agreed
// bytes and pass its results back unchanged. The component is registered
// through the library's own component manager, found the same way, so the
// calls and the registration meet in one dispatcher.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ComponentManager.h"

namespace {

using RegisterInstanceFn = ComponentResult (*)(ComponentHandler, void*, ComponentInstance*);
using UnregisterInstanceFn = ComponentResult (*)(ComponentInstance);
using RegisterStorageFn = ComponentResult (*)(void*, uint32_t*);
using ResolveStorageFn = void* (*)(uint32_t);
using UnregisterStorageFn = ComponentResult (*)(uint32_t);
using DispatchFn = ComponentResult (*)(ComponentParameters*);

using Call1 = ComponentResult (*)(ComponentInstance, uint32_t);
using Call2 = ComponentResult (*)(ComponentInstance, uint32_t, uint32_t);
using Call3 = ComponentResult (*)(ComponentInstance, uint32_t, uint32_t, uint32_t);
using Call4 = ComponentResult (*)(ComponentInstance, uint32_t, uint32_t, uint32_t, uint32_t);

// What the component saw of its last call, and what it answers.
struct Recorder {
  // A copy of the raw block in host byte order, replaced on each call, so it can be read after the
  // call has returned.
  std::vector<uint8_t> block;
  int calls = 0;
  // Handed back for whatever selector arrives; a test sets it before calling.
  ComponentResult result = 0;
};

// The refCon is the Recorder given at registration, so that object must stay at the same address
// for as long as the instance is registered.
ComponentResult recordingHandler(const ComponentParameters* params, void* refCon) {
  auto* rec = static_cast<Recorder*>(refCon);
  // Viewed as plain bytes so that the layout itself is recorded, not the struct's fields. The
  // length follows paramSize, which counts the parameter words alone: two words give 8, so 4 + 8 +
  // 4 = 16 bytes are copied.
  const auto* raw = reinterpret_cast<const uint8_t*>(params);
  // Head, parameter words, instance.
  rec->block.assign(raw, raw + 4 + params->paramSize + 4);
  ++rec->calls;
  return rec->result;
}

// Owns one dlopen handle. Copying is deleted because two owners would close the same handle twice.
// A failed load does not throw; it leaves the handle null and the reason in error(), so loaded()
// has to be asked before find().
class Library {
 public:
  Library() {
    const std::string path = std::string(SEQ2MOV_BINARY_DIR) + "/src/libseq2mov.so";
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the library's names out of the global scope, so they are looked up through this
    // handle.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Copied into a string at once, because dlerror's buffer may be overwritten by a later dl
    // call.
    if (m_handle == nullptr) m_error = dlerror();
  }
  ~Library() {
    // Function pointers obtained from find() must not be called after this.
    if (m_handle != nullptr) dlclose(m_handle);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return m_handle != nullptr; }
  const std::string& error() const { return m_error; }

  // Answers null for a name the library does not export. The cast is unchecked, so Fn must match
  // the exported function's real signature. On Linux a null handle would search the global scope
  // instead, which is why loaded() comes first.
  template <typename Fn>
  Fn find(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(m_handle, name));
  }

 private:
  void* m_handle = nullptr;
  std::string m_error;
};

// Keeps the host's byte order: on a little-endian machine 0x0106 becomes 06 01.
std::vector<uint8_t> hostBytes16(int16_t v) {
  std::vector<uint8_t> out(2);
  std::memcpy(out.data(), &v, 2);
  return out;
}

std::vector<uint8_t> hostBytes32(uint32_t v) {
  std::vector<uint8_t> out(4);
  std::memcpy(out.data(), &v, 4);
  return out;
}

// A block as the component must receive it: flags 0, parameter size,
// selector, the words in the given order, then the instance.
std::vector<uint8_t> expectedBlock(int16_t selector, const std::vector<uint32_t>& words, ComponentInstance instance) {
  // The size field is one byte and counts the words without head or instance: two words give 8,
  // four give 16. More than 63 words would not fit.
  std::vector<uint8_t> out = {0, static_cast<uint8_t>(4 * words.size())};
  const std::vector<uint8_t> sel = hostBytes16(selector);
  out.insert(out.end(), sel.begin(), sel.end());
  for (uint32_t w : words) {
    const std::vector<uint8_t> b = hostBytes32(w);
    out.insert(out.end(), b.begin(), b.end());
  }
  const std::vector<uint8_t> inst = hostBytes32(instance);
  out.insert(out.end(), inst.begin(), inst.end());
  return out;
}

// Loads the library and registers a recording instance anew for each test. The instance holds the
// address of m_rec, so TearDown unregisters it before the members are destroyed.
class VideoOutCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp before any lookup on a null handle. The test body is then
    // skipped, but TearDown still runs.
    ASSERT_TRUE(m_lib.loaded()) << m_lib.error();
    registerInstance = m_lib.find<RegisterInstanceFn>("RegisterComponentInstance");
    unregisterInstance = m_lib.find<UnregisterInstanceFn>("UnregisterComponentInstance");
    registerStorage = m_lib.find<RegisterStorageFn>("RegisterCallerStorage");
    resolveStorage = m_lib.find<ResolveStorageFn>("ResolveCallerStorage");
    unregisterStorage = m_lib.find<UnregisterStorageFn>("UnregisterCallerStorage");
    dispatch = m_lib.find<DispatchFn>("CallComponentDispatch");
    getEchoPortParams = m_lib.find<Call1>("VideoOutGetEchoPortParams");
    setTimeCode = m_lib.find<Call2>("VideoOutSetTimeCode");
    setKeyerMode = m_lib.find<Call3>("VideoOutSetDownstreamKeyerMode");
    getKeyerMode = m_lib.find<Call3>("VideoOutGetDownstreamKeyerMode");
    downloadGraphic = m_lib.find<Call2>("VideoOutDownloadDSKGraphic");
    getFrameTime = m_lib.find<Call4>("VideoOutGetCurrentFrameTime");
    for (const void* fn : {reinterpret_cast<const void*>(registerInstance),
                           reinterpret_cast<const void*>(unregisterInstance),
                           reinterpret_cast<const void*>(registerStorage),
                           reinterpret_cast<const void*>(resolveStorage),
                           reinterpret_cast<const void*>(unregisterStorage), reinterpret_cast<const void*>(dispatch),
                           reinterpret_cast<const void*>(getEchoPortParams),
                           reinterpret_cast<const void*>(setTimeCode), reinterpret_cast<const void*>(setKeyerMode),
                           reinterpret_cast<const void*>(getKeyerMode),
                           reinterpret_cast<const void*>(downloadGraphic),
                           reinterpret_cast<const void*>(getFrameTime)}) {
      ASSERT_NE(fn, nullptr) << "an exported name is missing";
    }
    ASSERT_EQ(registerInstance(recordingHandler, &m_rec, &m_instance), 0);
    ASSERT_NE(m_instance, 0u);
  }
  void TearDown() override {
    // The instance is 0 when SetUp stopped early or when a test has already unregistered it and
    // cleared the field; the function pointer may also still be null after an early stop.
    if (m_instance != 0 && unregisterInstance != nullptr) {
      EXPECT_EQ(unregisterInstance(m_instance), 0);
    }
  }

  // Calls each of the six with the words 0x11, 0x22, ... as arguments
  // after the instance; answers one result per call.
  std::vector<ComponentResult> callAll(ComponentInstance instance) {
    // A braced list is evaluated left to right, so the calls happen in this order and results can
    // be matched by position.
    return {getEchoPortParams(instance, 0x11),
            setTimeCode(instance, 0x11, 0x22),
            setKeyerMode(instance, 0x11, 0x22, 0x33),
            getKeyerMode(instance, 0x11, 0x22, 0x33),
            downloadGraphic(instance, 0x11, 0x22),
            getFrameTime(instance, 0x11, 0x22, 0x33, 0x44)};
  }

  // Declared first and so destroyed last: the library stays loaded while the other members go
  // away.
  Library m_lib;
  Recorder m_rec;
  ComponentInstance m_instance = 0;
  RegisterInstanceFn registerInstance = nullptr;
  UnregisterInstanceFn unregisterInstance = nullptr;
  RegisterStorageFn registerStorage = nullptr;
  ResolveStorageFn resolveStorage = nullptr;
  UnregisterStorageFn unregisterStorage = nullptr;
  DispatchFn dispatch = nullptr;
  Call1 getEchoPortParams = nullptr;
  Call2 setTimeCode = nullptr;
  Call3 setKeyerMode = nullptr;
  Call3 getKeyerMode = nullptr;
  Call2 downloadGraphic = nullptr;
  Call4 getFrameTime = nullptr;
};

}  // namespace

// The arguments differ from each other so that a swap shows up. Time code and frame time arrive
// reversed, (0x11, 0x22) as 0x22, 0x11, while the other calls keep their argument order.
TEST_F(VideoOutCalls, EachCallPassesItsBlockByteForByte) {
  struct Case {
    const char* name;
    // Wraps calls of different argument counts so that one loop can run them all.
    std::function<ComponentResult(ComponentInstance)> call;
    int16_t selector;
    std::vector<uint32_t> words;  // in block order
  };
  const std::vector<Case> cases = {
      {"VideoOutGetEchoPortParams", [&](ComponentInstance ci) { return getEchoPortParams(ci, 0x11); }, 0x0100,
       {0x11}},
      {"VideoOutSetTimeCode", [&](ComponentInstance ci) { return setTimeCode(ci, 0x11, 0x22); }, 0x0101,
       {0x22, 0x11}},
      {"VideoOutSetDownstreamKeyerMode", [&](ComponentInstance ci) { return setKeyerMode(ci, 0x11, 0x22, 0x33); },
       0x0102, {0x11, 0x22, 0x33}},
      {"VideoOutGetDownstreamKeyerMode", [&](ComponentInstance ci) { return getKeyerMode(ci, 0x11, 0x22, 0x33); },
       0x0103, {0x11, 0x22, 0x33}},
      {"VideoOutDownloadDSKGraphic", [&](ComponentInstance ci) { return downloadGraphic(ci, 0x11, 0x22); }, 0x0106,
       {0x11, 0x22}},
      {"VideoOutGetCurrentFrameTime",
       [&](ComponentInstance ci) { return getFrameTime(ci, 0x11, 0x22, 0x33, 0x44); }, 0x0219,
       {0x44, 0x33, 0x22, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, because the registered refCon still points at this very object.
    m_rec = Recorder{};
    ASSERT_EQ(c.call(m_instance), 0);
    EXPECT_EQ(m_rec.calls, 1);
    EXPECT_EQ(m_rec.block, expectedBlock(c.selector, c.words, m_instance));
  }
}

// Checks literal offsets without expectedBlock, so a mistake in that helper cannot hide one in the
// layout.
TEST_F(VideoOutCalls, BlocksHoldTheAgreedBytesAtTheirOffsets) {
  // Read back the way a component on this host reads them.
  auto word = [&](size_t offset) {
    uint32_t w = 0;
    // memcpy because the vector's bytes need not be read through a typed pointer.
    std::memcpy(&w, m_rec.block.data() + offset, 4);
    return w;
  };
  auto selector = [&] {
    int16_t s = 0;
    std::memcpy(&s, m_rec.block.data() + 2, 2);
    return s;
  };

  ASSERT_EQ(setTimeCode(m_instance, 0x11, 0x22), 0);
  ASSERT_EQ(m_rec.block.size(), 16u);
  // Both bytes of selector 0x0101 are equal, so this literal comparison holds in either byte
  // order. The selectors below differ in their bytes and are read as host integers.
  EXPECT_EQ((std::vector<uint8_t>(m_rec.block.begin(), m_rec.block.begin() + 4)),
            (std::vector<uint8_t>{0x00, 0x08, 0x01, 0x01}));
  EXPECT_EQ(word(4), 0x22u);
  EXPECT_EQ(word(8), 0x11u);
  EXPECT_EQ(word(12), m_instance);

  ASSERT_EQ(downloadGraphic(m_instance, 0x11, 0x22), 0);
  ASSERT_EQ(m_rec.block.size(), 16u);
  EXPECT_EQ(m_rec.block[0], 0x00);
  EXPECT_EQ(m_rec.block[1], 0x08);
  EXPECT_EQ(selector(), 0x0106);
  EXPECT_EQ(word(4), 0x11u);
  EXPECT_EQ(word(8), 0x22u);
  EXPECT_EQ(word(12), m_instance);

  ASSERT_EQ(getFrameTime(m_instance, 0xA1, 0xB2, 0xC3, 0xD4), 0);
  // Four words: 4 + 16 + 4 = 24. The last word starts at 4 + 3 * 4 = 16 and the instance at 20.
  ASSERT_EQ(m_rec.block.size(), 24u);
  EXPECT_EQ(m_rec.block[1], 16);
  EXPECT_EQ(selector(), 0x0219);
  EXPECT_EQ(word(4), 0xD4u);  // the fourth argument lies first
  EXPECT_EQ(word(16), 0xA1u);
  EXPECT_EQ(word(20), m_instance);

  // Words pass unchanged, whatever their value.
  ASSERT_EQ(getEchoPortParams(m_instance, 0xFFFFFFFFu), 0);
  // With a single word the instance follows directly at offset 8.
  EXPECT_EQ(word(4), 0xFFFFFFFFu);
  EXPECT_EQ(word(8), m_instance);
}

// The values cover both signs and the 32-bit extremes. badComponentInstance is also the
// dispatcher's own refusal, so the count of six calls is what shows that the handler gave the
// answer.
TEST_F(VideoOutCalls, ComponentResultsComeBackUnchanged) {
  for (ComponentResult result : {ComponentResult{0}, ComponentResult{1}, ComponentResult{-1}, ComponentResult{-50},
                                 ComponentResult{-2010}, static_cast<ComponentResult>(0x80000000u),
                                 ComponentResult{0x7FFFFFFF}, badComponentInstance}) {
    SCOPED_TRACE(result);
    m_rec.result = result;
    m_rec.calls = 0;
    for (ComponentResult got : callAll(m_instance)) EXPECT_EQ(got, result);
    EXPECT_EQ(m_rec.calls, 6);
  }
}

TEST_F(VideoOutCalls, UnknownInstanceIsRefusedByTheDispatcher) {
  // Written out as a number, so the test also pins the value clients see.
  constexpr ComponentResult kBadInstance = static_cast<ComponentResult>(0x80008001u);
  for (ComponentInstance bogus : {ComponentInstance{0}, m_instance + 1000, ComponentInstance{0xFFFFFFFFu}}) {
    for (ComponentResult got : callAll(bogus)) EXPECT_EQ(got, kBadInstance) << bogus;
  }
  EXPECT_EQ(m_rec.calls, 0);

  // A number that was valid a moment ago must now be refused like one never issued, both for calls
  // and for a second unregistration.
  ASSERT_EQ(unregisterInstance(m_instance), 0);
  for (ComponentResult got : callAll(m_instance)) EXPECT_EQ(got, kBadInstance);
  EXPECT_EQ(m_rec.calls, 0);
  EXPECT_EQ(unregisterInstance(m_instance), kBadInstance);
  // Keeps TearDown from unregistering the instance again.
  m_instance = 0;

  EXPECT_EQ(dispatch(nullptr), -50);
}

// Block words are 32 bits wide and cannot hold a 64-bit pointer, so the caller registers its
// variable, passes the token, and the handler turns it back into an address.
TEST_F(VideoOutCalls, CallerStorageTravelsAsATokenTheComponentResolves) {
  // A component that writes the current frame time into the storage its
  // first block word names.
  struct FrameTimeComponent {
    ResolveStorageFn resolve;
    uint32_t frameTime;
  } component{resolveStorage, 0x12345678u};
  // Captures nothing, since it must convert to a plain function pointer; its state comes in
  // through refCon.
  auto handler = [](const ComponentParameters* params, void* refCon) -> ComponentResult {
    auto* self = static_cast<FrameTimeComponent*>(refCon);
    if (params->what != 0x0219) return -50;
    // Word 0 is the fourth argument of the frame time call, because that call reverses its
    // arguments.
    const uint32_t token = ComponentParameterWord(params, 0);
    auto* out = static_cast<uint32_t*>(self->resolve(token));
    if (out == nullptr) return -50;
    *out = self->frameTime;
    return 0;
  };
  ComponentInstance ci = 0;
  ASSERT_EQ(registerInstance(handler, &component, &ci), 0);

  uint32_t frameTime = 0;
  uint32_t token = 0;
  ASSERT_EQ(registerStorage(&frameTime, &token), 0);
  EXPECT_NE(token, 0u);
  EXPECT_NE(token, ci);
  EXPECT_EQ(resolveStorage(token), &frameTime);
  EXPECT_EQ(getFrameTime(ci, 0, 0, 0, token), 0);
  EXPECT_EQ(frameTime, 0x12345678u);

  ASSERT_EQ(unregisterStorage(token), 0);
  EXPECT_EQ(resolveStorage(token), nullptr);
  // The instance is still registered, so this -50 is the handler's own answer to a token that
  // resolves to null.
  EXPECT_EQ(getFrameTime(ci, 0, 0, 0, token), -50);
  EXPECT_EQ(unregisterStorage(token), -50);
  EXPECT_EQ(registerStorage(nullptr, &token), -50);
  // TearDown handles only m_instance, so this second instance is removed here, before component
  // goes out of scope.
  EXPECT_EQ(unregisterInstance(ci), 0);
}

TEST_F(VideoOutCalls, RegistrationAndDispatchFromManyThreads) {
  // Each thread owns an instance that answers the thread's own number; the
  // instances come and go while the others call.
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // The refCon carries the number itself, not an address, so the threads share no handler state.
  auto answerRefCon = [](const ComponentParameters*, void* refCon) -> ComponentResult {
    return static_cast<ComponentResult>(reinterpret_cast<intptr_t>(refCon));
  };
  // Threads only count mismatches; the single check follows after the join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it. The rest is captured by reference, which
    // the join below makes valid.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        ComponentInstance ci = 0;
        // Numbers run from 1 to 8, so no thread's answer equals the 0 of a plain success.
        if (registerInstance(answerRefCon, reinterpret_cast<void*>(intptr_t{t + 1}), &ci) != 0) {
          ++wrong;
          continue;
        }
        if (setTimeCode(ci, 1, 2) != t + 1) ++wrong;
        if (unregisterInstance(ci) != 0) ++wrong;
        // Also requires that a freed instance number is not handed to another thread right away;
        // otherwise this call would return that thread's number and count as wrong.
        if (setTimeCode(ci, 1, 2) != badComponentInstance) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
