// Calls into a video output device component. Each packs its arguments into
// a parameter block (see platform/ComponentManager.h for the layout), hands
// it to CallComponentDispatch and answers the component's result unchanged.
// They examine and convert nothing: every argument is one 32-bit word, a
// number or a caller-storage token, whose meaning the component defines for
// its selector. Exported from the shared library under these plain names.
#pragma once

#include <cstdint>

#include "platform/ComponentManager.h"
#include "seq2mov/Export.h"

// Selectors of the device component.
enum : int16_t {
  kVideoOutGetEchoPortParamsSelect = 0x0100,
  kVideoOutSetTimeCodeSelect = 0x0101,
  kVideoOutSetDownstreamKeyerModeSelect = 0x0102,
  kVideoOutGetDownstreamKeyerModeSelect = 0x0103,
  kVideoOutDownloadDSKGraphicSelect = 0x0106,
  kVideoOutGetCurrentFrameTimeSelect = 0x0219,
};

extern "C" {

// Block words, in order: arg1.
SEQ2MOV_API ComponentResult VideoOutGetEchoPortParams(ComponentInstance instance, uint32_t arg1);
// Block words, in order: arg2, arg1.
SEQ2MOV_API ComponentResult VideoOutSetTimeCode(ComponentInstance instance, uint32_t arg1, uint32_t arg2);
// Block words, in order: arg1, arg2, arg3.
SEQ2MOV_API ComponentResult VideoOutSetDownstreamKeyerMode(ComponentInstance instance, uint32_t arg1, uint32_t arg2,
                                                           uint32_t arg3);
// Block words, in order: arg1, arg2, arg3.
SEQ2MOV_API ComponentResult VideoOutGetDownstreamKeyerMode(ComponentInstance instance, uint32_t arg1, uint32_t arg2,
                                                           uint32_t arg3);
// Block words, in order: arg1, arg2.
SEQ2MOV_API ComponentResult VideoOutDownloadDSKGraphic(ComponentInstance instance, uint32_t arg1, uint32_t arg2);
// Block words, in order: arg4, arg3, arg2, arg1.
SEQ2MOV_API ComponentResult VideoOutGetCurrentFrameTime(ComponentInstance instance, uint32_t arg1, uint32_t arg2,
                                                        uint32_t arg3, uint32_t arg4);

}  // extern "C"
