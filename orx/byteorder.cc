// Byte-order readers and writers behind the vectors' byte-swapping slots.
#include "orx/orx.h"

namespace {
inline const orx_byte* b(const void* p) { return static_cast<const orx_byte*>(p); }
inline orx_byte* w(void* p) { return static_cast<orx_byte*>(p); }
}  // namespace

// In little-endian order the first byte is least significant. The bytes 34 12 read as 0x1234.
uint16_t orx_getl16(const void* p) { return static_cast<uint16_t>(b(p)[0] | (b(p)[1] << 8)); }
uint16_t orx_getb16(const void* p) { return static_cast<uint16_t>((b(p)[0] << 8) | b(p)[1]); }
// The signed readers reinterpret the unsigned value as two's complement, so ff ff reads as -1.
int16_t orx_getl_signed_16(const void* p) { return static_cast<int16_t>(orx_getl16(p)); }
int16_t orx_getb_signed_16(const void* p) { return static_cast<int16_t>(orx_getb16(p)); }

uint32_t orx_getl32(const void* p) {
  return static_cast<uint32_t>(b(p)[0]) | (static_cast<uint32_t>(b(p)[1]) << 8) |
         (static_cast<uint32_t>(b(p)[2]) << 16) | (static_cast<uint32_t>(b(p)[3]) << 24);
}
uint32_t orx_getb32(const void* p) {
  return (static_cast<uint32_t>(b(p)[0]) << 24) | (static_cast<uint32_t>(b(p)[1]) << 16) |
         (static_cast<uint32_t>(b(p)[2]) << 8) | static_cast<uint32_t>(b(p)[3]);
}
int32_t orx_getl_signed_32(const void* p) { return static_cast<int32_t>(orx_getl32(p)); }
int32_t orx_getb_signed_32(const void* p) { return static_cast<int32_t>(orx_getb32(p)); }

uint64_t orx_getl64(const void* p) {
  // A 64-bit value is read as two 32-bit halves. The low half comes first in little-endian order,
  // and the high half comes first in big-endian order.
  return static_cast<uint64_t>(orx_getl32(p)) | (static_cast<uint64_t>(orx_getl32(b(p) + 4)) << 32);
}
uint64_t orx_getb64(const void* p) {
  return (static_cast<uint64_t>(orx_getb32(p)) << 32) | static_cast<uint64_t>(orx_getb32(b(p) + 4));
}
int64_t orx_getl_signed_64(const void* p) { return static_cast<int64_t>(orx_getl64(p)); }
int64_t orx_getb_signed_64(const void* p) { return static_cast<int64_t>(orx_getb64(p)); }

// Writers take a 64-bit value and store only its low bytes. For example, orx_putl16(0x12345, p)
// writes 45 23.
void orx_putl16(uint64_t v, void* p) {
  w(p)[0] = static_cast<orx_byte>(v);
  w(p)[1] = static_cast<orx_byte>(v >> 8);
}
void orx_putb16(uint64_t v, void* p) {
  w(p)[0] = static_cast<orx_byte>(v >> 8);
  w(p)[1] = static_cast<orx_byte>(v);
}
void orx_putl32(uint64_t v, void* p) {
  // Byte i receives bits 8i through 8i+7, which puts the least significant byte first.
  for (int i = 0; i < 4; ++i) w(p)[i] = static_cast<orx_byte>(v >> (8 * i));
}
void orx_putb32(uint64_t v, void* p) {
  for (int i = 0; i < 4; ++i) w(p)[i] = static_cast<orx_byte>(v >> (8 * (3 - i)));
}
void orx_putl64(uint64_t v, void* p) {
  for (int i = 0; i < 8; ++i) w(p)[i] = static_cast<orx_byte>(v >> (8 * i));
}
void orx_putb64(uint64_t v, void* p) {
  // This mirrors orx_putl64: byte i receives bits 8(7-i) through 8(7-i)+7, so the most significant
  // byte comes first.
  for (int i = 0; i < 8; ++i) w(p)[i] = static_cast<orx_byte>(v >> (8 * (7 - i)));
}
