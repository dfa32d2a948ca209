#include "readers/PixelFlavour.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kLumaDescriptor = 6;
constexpr uint8_t kRgbDescriptor = 50;
constexpr uint8_t kRgbaDescriptor = 51;
constexpr uint8_t kCbYCrYDescriptor = 100;
constexpr uint16_t kPacked = 0;
constexpr uint16_t kFilledMethodA = 1;
constexpr uint16_t kFilledMethodB = 2;
constexpr uint16_t kRunLength = 1;

// Writers that don't fill a field in leave it zero or all ones.
bool undefined8(uint8_t v) { return v == 0 || v == 0xFF; }
bool undefined16(uint16_t v) { return v == 0 || v == 0xFFFF; }

std::string descriptorName(uint8_t descriptor) {
  switch (descriptor) {
    case 1: return "1-channel red";
    case 2: return "1-channel green";
    case 3: return "1-channel blue";
    case 4: return "1-channel alpha";
    case 6: return "1-channel luma";
    case 7: return "colour-difference (CbCr)";
    case 8: return "1-channel depth";
    case 9: return "composite video";
    case 50: return "RGB";
    case 51: return "RGBA";
    case 52: return "ABGR";
    case 100: return "CbYCrY 4:2:2";
    case 101: return "CbYACrYA 4:2:2:4";
    case 102: return "CbYCr 4:4:4";
    case 103: return "CbYCrA 4:4:4:4";
    default:
      if (descriptor >= 150 && descriptor <= 156) return "user-defined " + std::to_string(descriptor - 148) + "-component";
      if (undefined8(descriptor)) return "components";
      return "components of descriptor " + std::to_string(descriptor);
  }
}

inline uint16_t load16(const uint8_t* p, bool big) {
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}
inline void storeBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

bool isLittleEndian(PixelFlavour f) {
  return f == PixelFlavour::rgb16Little || f == PixelFlavour::rgb12Little || f == PixelFlavour::luma16Little ||
         f == PixelFlavour::rgba16Little || f == PixelFlavour::rgba12Little ||
         f == PixelFlavour::luma10Little || f == PixelFlavour::cbycry10Little ||
         f == PixelFlavour::rgb10PackedLittle || f == PixelFlavour::rgb10PackedRunLittle;
}

bool isRgb10Packed(PixelFlavour f) {
  return f == PixelFlavour::rgb10PackedBig || f == PixelFlavour::rgb10PackedLittle ||
         f == PixelFlavour::rgb10PackedRunBig || f == PixelFlavour::rgb10PackedRunLittle;
}
bool packedAcrossRows(PixelFlavour f) {
  return f == PixelFlavour::rgb10PackedRunBig || f == PixelFlavour::rgb10PackedRunLittle;
}
// The bytes of that many packed 10-bit RGB pixels in whole 32-bit words.
uint64_t packedRgb10Bytes(uint64_t pixels) { return (pixels * 30 + 31) / 32 * 4; }

bool isCbYCrY10(PixelFlavour f) { return f == PixelFlavour::cbycry10Big || f == PixelFlavour::cbycry10Little; }

// 'v210' rows: six pixels in four little-endian words, each row a whole
// number of 48-pixel blocks of 128 bytes.
uint64_t v210RowBytes(uint64_t width) { return (width + 47) / 48 * 128; }

// A 32-bit word of a frame in its byte order.
uint32_t loadWord(const uint8_t* w, bool big) {
  return big ? uint32_t{w[0]} << 24 | uint32_t{w[1]} << 16 | uint32_t{w[2]} << 8 | w[3]
             : uint32_t{w[3]} << 24 | uint32_t{w[2]} << 16 | uint32_t{w[1]} << 8 | w[0];
}
void storeWord(uint8_t* w, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) w[i] = static_cast<uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
}

// The 10-bit component starting at bit of packed words: they fill each word
// from its least significant bit on, and one that does not fit goes on in
// the next word's low bits.
uint32_t packedComponent(const uint8_t* words, uint64_t bit, bool big) {
  const uint8_t* w = words + bit / 32 * 4;
  const unsigned shift = static_cast<unsigned>(bit % 32);
  uint32_t value = loadWord(w, big) >> shift;
  if (shift > 22) value |= loadWord(w + 4, big) << (32 - shift);
  return value & 0x3FF;
}

// Component k of a row of filled method A words: three to a word, the first
// in the top bits.
uint16_t filledComponent(const uint8_t* row, uint64_t k, bool big) {
  return static_cast<uint16_t>(loadWord(row + (k / 3) * 4, big) >> (22 - 10 * (k % 3)) & 0x3FF);
}

std::optional<uint64_t> times(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return std::nullopt;
  return a * b;
}

// The bytes of one row in the frame file.
std::optional<uint64_t> fileRowBytes(PixelFlavour flavour, uint64_t width) {
  const PixelFlavourRow& row = FlavourRow(flavour);
  if (isCbYCrY10(flavour)) return (width * 2 + 2) / 3 * 4;
  if (isRgb10Packed(flavour)) return width > UINT32_MAX ? std::nullopt : std::optional<uint64_t>(packedRgb10Bytes(width));
  if (row.fileBitsPerPixel == 0) return (width + 2) / 3 * 4;
  const std::optional<uint64_t> bits = times(width, row.fileBitsPerPixel);
  if (!bits) return std::nullopt;
  return *bits / 8;
}

}  // namespace

const PixelFlavourRow& FlavourRow(PixelFlavour flavour) {
  for (const PixelFlavourRow& row : kPixelFlavours) {
    if (row.flavour == flavour) return row;
  }
  return kPixelFlavours[0];
}

std::optional<uint64_t> FlavourFileBytes(PixelFlavour flavour, uint64_t width, uint64_t height) {
  if (packedAcrossRows(flavour)) {
    const std::optional<uint64_t> pixels = times(width, height);
    if (!pixels || *pixels > UINT64_MAX / 32) return std::nullopt;
    return packedRgb10Bytes(*pixels);
  }
  const std::optional<uint64_t> row = fileRowBytes(flavour, width);
  return row ? times(*row, height) : std::nullopt;
}

std::optional<uint64_t> FlavourSampleBytes(PixelFlavour flavour, uint64_t width, uint64_t height) {
  if (isCbYCrY10(flavour)) return times(v210RowBytes(width), height);
  const std::optional<uint64_t> pixels = times(width, height);
  const std::optional<uint64_t> bits = pixels ? times(*pixels, FlavourRow(flavour).sampleBitsPerPixel) : std::nullopt;
  if (!bits) return std::nullopt;
  return *bits / 8;
}

DpxLayoutAnswer FlavourOfDpxLayout(const DpxLayoutFields& f) {
  DpxLayoutAnswer answer;
  const uint8_t descriptor = f.descriptor;
  const bool rgb = descriptor == kRgbDescriptor || undefined8(descriptor);
  const std::string depth = undefined8(f.bitSize) ? "" : std::to_string(f.bitSize) + "-bit ";
  const std::string holds = depth + descriptorName(descriptor);
  const auto refuse = [&answer](std::string why) {
    answer.otherLayout = std::move(why);
    return answer;
  };
  if (f.encoding == kRunLength) return refuse("run-length encoded " + holds);

  // 10-bit RGB, the sequences the program was made for: as it always was,
  // an undefined bit size or packing counts as filled 10-bit words.
  if (rgb && (f.bitSize == 10 || undefined8(f.bitSize))) {
    if (f.packing == kFilledMethodB) return refuse("10-bit RGB in filled 32-bit words of method B");
    if (f.packing != kFilledMethodA && !undefined16(f.packing)) {
      return refuse("10-bit RGB of packing " + std::to_string(f.packing));
    }
    // Packing 0 is also what a writer leaves that fills nothing in; only a
    // file too short for filled words says the words are packed, and its
    // size exactly whether each row starts on a word (as the writers checked
    // do) or runs on from the last. Any other size between could as well be
    // filled words cut short: read as packed, it would be a wrong picture.
    const std::optional<uint64_t> pixels = times(f.width, f.height);
    if (f.packing == kPacked && pixels && *pixels > 0 && *pixels <= UINT64_MAX / 32) {
      const uint64_t filled = *pixels * 4;
      const uint64_t rowPadded = packedRgb10Bytes(f.width) * f.height;
      const uint64_t runOn = packedRgb10Bytes(*pixels);
      if (f.bytesAfterOffset < filled && f.bytesAfterOffset == rowPadded) {
        answer.flavour = f.bigEndian ? PixelFlavour::rgb10PackedBig : PixelFlavour::rgb10PackedLittle;
        return answer;
      }
      if (f.bytesAfterOffset < filled && f.bytesAfterOffset == runOn) {
        answer.flavour = f.bigEndian ? PixelFlavour::rgb10PackedRunBig : PixelFlavour::rgb10PackedRunLittle;
        return answer;
      }
      if (f.bytesAfterOffset < filled && f.bytesAfterOffset > runOn) {
        return refuse("10-bit RGB of packing 0 in " + std::to_string(f.bytesAfterOffset) +
                      " bytes, the size of neither filled words (" + std::to_string(filled) +
                      " bytes) nor packed rows padded to words (" + std::to_string(rowPadded) + ") or run on (" +
                      std::to_string(runOn) + ")");
      }
    }
    answer.flavour = PixelFlavour::rgb10Filled;
    return answer;
  }

  const bool filled = f.packing == kFilledMethodA || undefined16(f.packing);
  std::optional<PixelFlavour> flavour;
  if (descriptor == kRgbDescriptor) {
    if (f.bitSize == 16) flavour = f.bigEndian ? PixelFlavour::rgb16Big : PixelFlavour::rgb16Little;
    if (f.bitSize == 12 && filled) flavour = f.bigEndian ? PixelFlavour::rgb12Big : PixelFlavour::rgb12Little;
    if (f.bitSize == 8) flavour = PixelFlavour::rgb8;
  } else if (descriptor == kRgbaDescriptor) {
    if (f.bitSize == 16) flavour = f.bigEndian ? PixelFlavour::rgba16Big : PixelFlavour::rgba16Little;
    if (f.bitSize == 12 && filled) flavour = f.bigEndian ? PixelFlavour::rgba12Big : PixelFlavour::rgba12Little;
    if (f.bitSize == 8) flavour = PixelFlavour::rgba8;
  } else if (descriptor == kCbYCrYDescriptor) {
    // Two pixels share one Cb and one Cr: an odd width has no codec row.
    if (f.bitSize == 8 && f.width % 2 == 0) flavour = PixelFlavour::cbycry8;
    if (f.bitSize == 10 && f.packing == kFilledMethodA && f.width % 2 == 0) {
      flavour = f.bigEndian ? PixelFlavour::cbycry10Big : PixelFlavour::cbycry10Little;
    }
  } else if (descriptor == kLumaDescriptor) {
    if (f.bitSize == 16) flavour = f.bigEndian ? PixelFlavour::luma16Big : PixelFlavour::luma16Little;
    if (f.bitSize == 10 && f.packing == kFilledMethodA) flavour = f.bigEndian ? PixelFlavour::luma10Big : PixelFlavour::luma10Little;
    if (f.bitSize == 8) flavour = PixelFlavour::luma8;
  }
  if (!flavour) {
    if (f.bitSize == 12 && f.packing == kFilledMethodB) return refuse("12-bit " + descriptorName(descriptor) + " of method B");
    return refuse(holds);
  }
  // The rows of a DPX image element start on 32-bit words; a row of a
  // flavour whose pixels don't fill whole words would end in padding the
  // codec does not have.
  const std::optional<uint64_t> row = fileRowBytes(*flavour, f.width);
  if (FlavourRow(*flavour).fileBitsPerPixel != 0 && row && *row % 4 != 0) {
    return refuse(holds + " in rows of " + std::to_string(*row) + " bytes, not whole 32-bit words");
  }
  answer.flavour = flavour;
  return answer;
}

std::optional<PixelFlavour> FlavourOfCodec(OSType codec, uint16_t depth) {
  if (codec == FourCC("R10k") || codec == FourCC("R10g")) return PixelFlavour::rgb10Filled;
  for (const PixelFlavourRow& row : kPixelFlavours) {
    if (row.codec == codec && row.depth == depth && row.conversion == PixelConversion::none) return row.flavour;
  }
  for (const PixelFlavourRow& row : kPixelFlavours) {
    if (row.codec == codec && row.depth == depth) return row.flavour;
  }
  return std::nullopt;
}

std::string CodecHolds(OSType codec, uint16_t depth) {
  const std::optional<PixelFlavour> flavour = FlavourOfCodec(codec, depth);
  if (!flavour) return {};
  switch (*flavour) {
    case PixelFlavour::rgb10Filled:
    case PixelFlavour::rgb10PackedBig:
    case PixelFlavour::rgb10PackedLittle:
    case PixelFlavour::rgb10PackedRunBig:
    case PixelFlavour::rgb10PackedRunLittle: return "10-bit RGB";
    case PixelFlavour::rgb16Big:
    case PixelFlavour::rgb16Little:
    case PixelFlavour::rgb12Big:
    case PixelFlavour::rgb12Little: return "16-bit RGB";
    case PixelFlavour::rgb8: return "8-bit RGB";
    case PixelFlavour::luma8: return "8-bit grey";
    case PixelFlavour::luma16Big:
    case PixelFlavour::luma16Little:
    case PixelFlavour::luma10Big:
    case PixelFlavour::luma10Little: return "16-bit grey";
    case PixelFlavour::rgba16Big:
    case PixelFlavour::rgba16Little:
    case PixelFlavour::rgba12Big:
    case PixelFlavour::rgba12Little: return "16-bit ARGB";
    case PixelFlavour::rgba8: return "8-bit ARGB";
    case PixelFlavour::cbycry8: return "8-bit Y'CbCr 4:2:2";
    case PixelFlavour::cbycry10Big:
    case PixelFlavour::cbycry10Little: return "10-bit Y'CbCr 4:2:2";
  }
  return {};
}

void ConvertFlavourPixels(PixelFlavour flavour, const uint8_t* in, uint8_t* out, uint64_t width, uint64_t height) {
  const PixelFlavourRow& row = FlavourRow(flavour);
  const uint64_t pixels = width * height;
  switch (row.conversion) {
    case PixelConversion::none:
      if (in != out) std::memmove(out, in, pixels * row.sampleBitsPerPixel / 8);
      return;
    case PixelConversion::swap16: {
      const uint64_t words = pixels * row.sampleBitsPerPixel / 16;
      for (uint64_t i = 0; i < words; ++i) {
        const uint8_t a = in[2 * i];
        const uint8_t b = in[2 * i + 1];
        out[2 * i] = b;
        out[2 * i + 1] = a;
      }
      return;
    }
    case PixelConversion::rgbaToArgb16: {
      const bool big = !isLittleEndian(flavour);
      for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = in + i * 8;
        const uint16_t r = load16(p, big), g = load16(p + 2, big), b = load16(p + 4, big), a = load16(p + 6, big);
        uint8_t* q = out + i * 8;
        storeBE16(q, a);
        storeBE16(q + 2, r);
        storeBE16(q + 4, g);
        storeBE16(q + 6, b);
      }
      return;
    }
    case PixelConversion::rgbaToArgb8:
      for (uint64_t i = 0; i < pixels; ++i) {
        const uint8_t* p = in + i * 4;
        const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
        uint8_t* q = out + i * 4;
        q[0] = a;
        q[1] = r;
        q[2] = g;
        q[3] = b;
      }
      return;
    case PixelConversion::luma10To16: {
      const bool big = !isLittleEndian(flavour);
      // Three samples to a word, the first in its top bits; the sample
      // grows (2 bytes a pixel from 4/3), so rows are done from the last.
      const uint64_t rowWords = (width + 2) / 3;
      for (uint64_t y = height; y-- > 0;) {
        const uint8_t* src = in + y * rowWords * 4;
        uint8_t* dst = out + y * width * 2;
        for (uint64_t x = width; x-- > 0;) {
          const uint16_t value = filledComponent(src, x, big);
          // Scaled to 16 bits as the codec's grey counts: top bits repeated
          // into the bottom, so that 1023 is white (65535).
          storeBE16(dst + x * 2, static_cast<uint16_t>(value << 6 | value >> 4));
        }
      }
      return;
    }
    case PixelConversion::cbycry10ToV210: {
      // The components run Cb Y Cr Y in both: 'v210' packs them three to a
      // little-endian word from the low bits, and pads each row with zeros.
      const bool big = !isLittleEndian(flavour);
      const uint64_t inRow = (width * 2 + 2) / 3 * 4;
      const uint64_t outRow = v210RowBytes(width);
      const uint64_t components = width * 2;
      for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* src = in + y * inRow;
        uint8_t* dst = out + y * outRow;
        std::memset(dst, 0, outRow);
        for (uint64_t k = 0; k < components; k += 3) {
          uint32_t word = 0;
          for (uint64_t j = 0; j < 3 && k + j < components; ++j) word |= uint32_t{filledComponent(src, k + j, big)} << (10 * j);
          uint8_t* w = dst + (k / 3) * 4;
          w[0] = static_cast<uint8_t>(word);
          w[1] = static_cast<uint8_t>(word >> 8);
          w[2] = static_cast<uint8_t>(word >> 16);
          w[3] = static_cast<uint8_t>(word >> 24);
        }
      }
      return;
    }
    case PixelConversion::rgb10PackedToFilled: {
      // Each pixel's R, G and B become one word, R in its top bits, in the
      // frame's own byte order: the filled frame's bytes, which the
      // description's byte order tells the decoder.
      const bool big = !isLittleEndian(flavour);
      const uint64_t rowBits = packedAcrossRows(flavour) ? width * 30 : packedRgb10Bytes(width) * 8;
      for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) {
          const uint64_t bit = y * rowBits + x * 30;
          const uint32_t word = packedComponent(in, bit, big) << 22 | packedComponent(in, bit + 10, big) << 12 |
                                packedComponent(in, bit + 20, big) << 2;
          storeWord(out + (y * width + x) * 4, word, big);
        }
      }
      return;
    }
  }
}

namespace {

uint8_t clamped(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Cb Y0 Cr Y1 per pair of pixels, studio range (BT.601), to RGB.
void renderCbYCrY(const uint8_t* sample, uint8_t* rgba, uint64_t pixels) {
  for (uint64_t i = 0; i < pixels; i += 2) {
    const uint8_t* p = sample + i * 2;
    const int cb = p[0] - 128;
    const int cr = p[2] - 128;
    for (uint64_t k = 0; k < 2 && i + k < pixels; ++k) {
      const int y = (p[1 + 2 * k] - 16) * 298;
      uint8_t* q = rgba + (i + k) * 4;
      q[0] = clamped((y + 409 * cr + 128) >> 8);
      q[1] = clamped((y - 100 * cb - 208 * cr + 128) >> 8);
      q[2] = clamped((y + 516 * cb + 128) >> 8);
      q[3] = 255;
    }
  }
}

}  // namespace

void RenderFlavourPreview(PixelFlavour flavour, const uint8_t* sample, uint8_t* rgba, uint64_t width,
                          uint64_t height) {
  const PixelFlavourRow& row = FlavourRow(flavour);
  if (row.codec == FourCC("2vuy")) {
    renderCbYCrY(sample, rgba, width * height);
    return;
  }
  if (row.codec == FourCC("v210")) {
    // Each row's components to 8 bits, then as 8-bit CbYCrY.
    std::vector<uint8_t> eight(static_cast<size_t>(width * 2));
    for (uint64_t y = 0; y < height; ++y) {
      const uint8_t* src = sample + y * v210RowBytes(width);
      for (uint64_t k = 0; k < width * 2; ++k) {
        const uint8_t* w = src + (k / 3) * 4;
        const uint32_t word = uint32_t{w[3]} << 24 | uint32_t{w[2]} << 16 | uint32_t{w[1]} << 8 | w[0];
        eight[static_cast<size_t>(k)] = static_cast<uint8_t>((word >> (10 * (k % 3)) & 0x3FF) >> 2);
      }
      renderCbYCrY(eight.data(), rgba + y * width * 4, width);
    }
    return;
  }
  const uint64_t pixels = width * height;
  if (isRgb10Packed(flavour)) {
    // Filled words, as the 10-bit RGB preview shows them.
    const bool big = !isLittleEndian(flavour);
    for (uint64_t i = 0; i < pixels; ++i) {
      const uint32_t word = loadWord(sample + i * 4, big);
      uint8_t* q = rgba + i * 4;
      q[0] = static_cast<uint8_t>(word >> 24);
      q[1] = static_cast<uint8_t>(word >> 14);
      q[2] = static_cast<uint8_t>(word >> 4);
      q[3] = 255;
    }
    return;
  }
  const uint64_t step = row.sampleBitsPerPixel / 8;
  for (uint64_t i = 0; i < pixels; ++i) {
    const uint8_t* p = sample + i * step;
    uint8_t* q = rgba + i * 4;
    // The sample's components, most significant byte first.
    switch (row.codec == FourCC("raw ") ? row.depth : row.sampleBitsPerPixel) {
      case 24: q[0] = p[0], q[1] = p[1], q[2] = p[2]; break;    // raw RGB
      case 40: q[0] = q[1] = q[2] = p[0]; break;                // raw grey
      case 32: q[0] = p[1], q[1] = p[2], q[2] = p[3]; break;    // raw ARGB
      case 48: q[0] = p[0], q[1] = p[2], q[2] = p[4]; break;    // b48r
      case 16: q[0] = q[1] = q[2] = p[0]; break;                // b16g
      case 64: q[0] = p[2], q[1] = p[4], q[2] = p[6]; break;    // b64a
      default: q[0] = q[1] = q[2] = 0; break;
    }
    q[3] = 255;
  }
}
