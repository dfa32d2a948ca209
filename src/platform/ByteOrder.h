// The one place for fixed-width big- and little-endian loads and stores.
// Everything the system writes into a movie is big-endian; frame pixel words
// keep their file's order and never pass through here.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace bytes {

// The operands promote to int, so v << 8 still carries the old high byte above bit 15; the cast
// drops it. 0x1234 becomes 0x3412.
inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t swap64(uint64_t v) { return __builtin_bswap64(v); }

// Assembling the value from single bytes lets p have any alignment and gives the same result on
// every host: bytes 12 34 read as 0x1234.
inline uint16_t loadBE16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t loadBE32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  // Each byte is widened to uint32_t first; left to promote to int, a byte of 0x80 or more shifted
  // by 24 would reach the sign bit.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
inline uint64_t loadBE64(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  // The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  return (uint64_t{loadBE32(b)} << 32) | loadBE32(b + 4);
}
inline uint16_t loadLE16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t loadLE32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline void storeBE16(void* p, uint16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v >> 8);
  b[1] = static_cast<unsigned char>(v);
}
inline void storeBE32(void* p, uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}
inline void storeBE64(void* p, uint64_t v) {
  auto* b = static_cast<unsigned char*>(p);
  // The high half goes to the lower address, matching loadBE64; the second cast keeps only the low
  // 32 bits.
  storeBE32(b, static_cast<uint32_t>(v >> 32));
  storeBE32(b + 4, static_cast<uint32_t>(v));
}
inline void storeLE32(void* p, uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

// Host order <-> big-endian, for records kept in memory in stored order.
inline uint16_t hostToBE16(uint16_t v) {
  // The host order is a compile-time constant, so only one branch ever applies.
  return std::endian::native == std::endian::big ? v : swap16(v);
}
inline uint32_t hostToBE32(uint32_t v) {
  return std::endian::native == std::endian::big ? v : swap32(v);
}
// Swapping twice restores the value, so the same function serves both directions.
inline uint16_t beToHost16(uint16_t v) { return hostToBE16(v); }
inline uint32_t beToHost32(uint32_t v) { return hostToBE32(v); }

}  // namespace bytes
