/*
 * Gives each exported call its own selector and list of words, and leaves the rest to one
 * template. The braced list passed to dispatch fixes N, and so the size of the block built on the
 * stack and the byte count in its head. A call therefore states just its selector and the order of
 * its words, and that order is where the functions differ.
 */
#include "videoout/VideoOutCalls.h"

#include <cstddef>

namespace {

// One block per call, built on the caller's stack: the head, the words in
// the order the component reads them, the instance last. With a 4-byte
// head every word is naturally aligned, so the struct has no padding.
template <size_t N>
struct Block {
  ComponentParameters head;
  uint32_t words[N];
  ComponentInstance instance;
};
// Pins the layout to 32-bit words and a 4-byte instance: one word gives 4 + 4 + 4 = 12 bytes, four
// give 4 + 16 + 4 = 24.
static_assert(sizeof(Block<1>) == 12 && offsetof(Block<1>, instance) == 8);
static_assert(sizeof(Block<4>) == 24 && offsetof(Block<4>, words) == 4 && offsetof(Block<4>, instance) == 20);

template <size_t N>
ComponentResult dispatch(int16_t selector, ComponentInstance instance, const uint32_t (&words)[N]) {
  Block<N> block{};
  block.head.flags = 0;
  // Counts the words alone, without head or instance: four words give 16.
  block.head.paramSize = static_cast<uint8_t>(sizeof(block.words));
  block.head.what = selector;
  for (size_t i = 0; i < N; ++i) block.words[i] = words[i];
  block.instance = instance;
  return CallComponentDispatch(&block.head);
}

}  // namespace

extern "C" {

ComponentResult VideoOutGetEchoPortParams(ComponentInstance instance, uint32_t arg1) {
  return dispatch(kVideoOutGetEchoPortParamsSelect, instance, {arg1});
}

ComponentResult VideoOutSetTimeCode(ComponentInstance instance, uint32_t arg1, uint32_t arg2) {
  // Goes out last argument first, unlike the keyer calls.
  return dispatch(kVideoOutSetTimeCodeSelect, instance, {arg2, arg1});
}

ComponentResult VideoOutSetDownstreamKeyerMode(ComponentInstance instance, uint32_t arg1, uint32_t arg2,
                                               uint32_t arg3) {
  return dispatch(kVideoOutSetDownstreamKeyerModeSelect, instance, {arg1, arg2, arg3});
}

ComponentResult VideoOutGetDownstreamKeyerMode(ComponentInstance instance, uint32_t arg1, uint32_t arg2,
                                               uint32_t arg3) {
  return dispatch(kVideoOutGetDownstreamKeyerModeSelect, instance, {arg1, arg2, arg3});
}

ComponentResult VideoOutDownloadDSKGraphic(ComponentInstance instance, uint32_t arg1, uint32_t arg2) {
  return dispatch(kVideoOutDownloadDSKGraphicSelect, instance, {arg1, arg2});
}

ComponentResult VideoOutGetCurrentFrameTime(ComponentInstance instance, uint32_t arg1, uint32_t arg2,
                                            uint32_t arg3, uint32_t arg4) {
  // Reversed too: arg4 fills words[0].
  return dispatch(kVideoOutGetCurrentFrameTimeSelect, instance, {arg4, arg3, arg2, arg1});
}

}  // extern "C"
