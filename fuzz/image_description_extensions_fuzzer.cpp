// Arbitrary bytes as a stored video sample description (a 86-byte record
// with a fresh size field is put in front when the input is shorter): every
// reader and the add/remove calls must stay inside the bytes, and a
// description they accept must keep its size field equal to its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extensions/ImageDescriptionExtensions.h"
#include "platform/ByteOrder.h"
#include "toolbox/Toolbox.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Size field equals the bytes held, as the calls keep it.
bool consistent(ImageDescriptionHandle desc) {
  return static_cast<Size>(bytes::loadBE32(*AsHandle(desc))) == GetHandleSize(AsHandle(desc));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks whether the size field is taken from the input or
  // set to the input's length, so that both trusted and lying sizes occur.
  if (size < 1) return 0;
  const bool keepSizeField = (data[0] & 1) != 0;
  std::vector<uint8_t> stored(data + 1, data + size);
  if (stored.size() < sizeof(ImageDescription)) stored.resize(sizeof(ImageDescription), 0);
  if (!keepSizeField) bytes::storeBE32(stored.data(), static_cast<uint32_t>(stored.size()));

  Handle h = nullptr;
  if (PtrToHand(stored.data(), &h, static_cast<Size>(stored.size())) != noErr) return 0;
  auto desc = HandleAs<ImageDescription>(h);

  const OSType types[] = {kColorInfoImageDescriptionExtension, kFieldInfoImageDescriptionExtension,
                          kGammaImageDescriptionExtension, kRangeImageDescriptionExtension,
                          kDPXEndianImageDescriptionExtension};
  uint8_t fields = 0;
  uint8_t ordering = 0;
  uint32_t value = 0;
  Fixed gamma = 0;
  uint16_t matrix = 0;
  (void)GetFieldExtData(desc, &fields, &ordering);
  (void)GetRangeExtData(desc, &value);
  (void)GetDpxEExtData(desc, &value);
  (void)GetImageInfo(desc, &gamma, &matrix);

  const bool wasConsistent = consistent(desc);
  for (OSType type : types) {
    long before = 0;
    if (CountImageDescriptionExtensionType(desc, type, &before) != noErr) continue;
    const uint32_t payload = 0x01020304;
    const OSErr added = AddImageDescExtension(desc, type, sizeof(payload), &payload);
    long after = 0;
    check(CountImageDescriptionExtensionType(desc, type, &after) == noErr);
    check(after == before + (added == noErr ? 1 : 0));
    if (wasConsistent) check(consistent(desc));
    Handle copy = nullptr;
    check(GetImageDescriptionExtensionData(desc, type, &copy) == noErr && copy != nullptr);
    // The one just added is the last of its type.
    if (added == noErr) check(GetHandleSize(copy) == 4 && std::memcmp(*copy, &payload, 4) == 0);
    DisposeHandle(copy);
    check(RemoveImageDescExtension(desc, type, -1) == noErr);
    check(CountImageDescriptionExtensionType(desc, type, &after) == noErr);
    check(after == (added == noErr ? before : before - 1));
    (void)RemoveImageDescExtension(desc, type, 0);
    check(CountImageDescriptionExtensionType(desc, type, &after) == noErr && after == 0);
    if (wasConsistent) check(consistent(desc));
  }
  DisposeHandle(h);
  return 0;
}
