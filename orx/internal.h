// Shared internals of the orx modules: the bounds-checked byte cursor, the recognition-time
// pool guard, the standard section ids and the process-wide section counter.
#pragma once

#include <atomic>
#include <cstring>
#include <span>
#include <string_view>

#include "orx/orx.h"

// Decodes records from a block of bytes. Failure is sticky: after a short read every read
// returns 0, so a record is checked once with ok().
class byte_cursor {
 public:
  byte_cursor(std::span<const orx_byte> bytes, const orx_swap_slots& order)
      : bytes_(bytes), order_(&order) {}
  byte_cursor(const void* data, std::size_t size, const orx_swap_slots& order)
      : bytes_(static_cast<const orx_byte*>(data), size), order_(&order) {}

  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }
  std::size_t size() const { return bytes_.size(); }

  uint8_t u8() {
    const orx_byte* p = take(1);
    return p ? *p : 0;
  }
  uint16_t u16() { return decode<2>(order_->get_u16); }
  int16_t s16() { return decode<2>(order_->get_s16); }
  uint32_t u32() { return decode<4>(order_->get_u32); }
  int32_t s32() { return decode<4>(order_->get_s32); }
  uint64_t u64() { return decode<8>(order_->get_u64); }
  // The next n bytes, or null (and failure) when fewer remain.
  const orx_byte* bytes(std::size_t n) { return take(n); }
  void skip(std::size_t n) { take(n); }
  // Moves to an absolute offset inside the block.
  void seek(std::size_t offset) {
    if (!ok_ || offset > bytes_.size())
      ok_ = false;
    else
      pos_ = offset;
  }
  // Up to the NUL, which must be present.
  std::string_view cstr() {
    if (!ok_) return {};
    const void* nul = std::memchr(bytes_.data() + pos_, 0, bytes_.size() - pos_);
    if (!nul) {
      ok_ = false;
      return {};
    }
    std::size_t n = static_cast<const orx_byte*>(nul) - (bytes_.data() + pos_);
    std::string_view s(reinterpret_cast<const char*>(bytes_.data() + pos_), n);
    pos_ += n + 1;
    return s;
  }
  // The next n bytes as a cursor of their own.
  byte_cursor sub(std::size_t n) {
    const orx_byte* p = take(n);
    if (!p) {
      byte_cursor c({}, *order_);
      c.ok_ = false;
      return c;
    }
    return byte_cursor(std::span<const orx_byte>(p, n), *order_);
  }

 private:
  // The next N bytes in the byte order's reading of them, or 0 when fewer remain.
  template <std::size_t N, typename T>
  T decode(T (*get)(const void*)) {
    const orx_byte* p = take(N);
    return p ? get(p) : 0;
  }
  const orx_byte* take(std::size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return nullptr;
    }
    const orx_byte* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }
  std::span<const orx_byte> bytes_;
  const orx_swap_slots* order_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Checked arithmetic on values that come from files.
inline bool checked_add(uint64_t a, uint64_t b, uint64_t* out) {
  return !__builtin_add_overflow(a, b, out);
}
inline bool checked_mul(uint64_t a, uint64_t b, uint64_t* out) {
  return !__builtin_mul_overflow(a, b, out);
}

// Lowers `first` to `index` unless it is lower already: the first place any thread of a
// side-by-side pass stopped at.
inline void note_first_stop(std::atomic<uint64_t>& first, uint64_t index) {
  uint64_t known = first.load(std::memory_order_relaxed);
  while (index < known && !first.compare_exchange_weak(known, index)) {
  }
}

// Reads exactly `count` bytes at `offset` of the descriptor; false (error set) otherwise.
[[nodiscard]] bool orx_read_at(orx* abfd, file_ptr offset, void* buffer, orx_size_type count);
// Reads `count` bytes at the current position; a short read fails with "file truncated" unless
// the read failed with an error of its own.
[[nodiscard]] bool _orx_read_exact(orx* abfd, void* buffer, orx_size_type count);

// A heap block a reader holds while it works: freed on every way out of the reader, or handed
// on with release() to a record that keeps it.
using heap_block = unique_free_ptr<orx_byte>;

// A new heap block of `size` bytes; empty (out of memory set) when there is no room.
[[nodiscard]] inline heap_block _orx_heap_block(orx_size_type size) {
  return heap_block(static_cast<orx_byte*>(orx_heap_alloc(size)));
}

// `count` bytes read at `offset` of the descriptor into a new heap block; empty (error set) when
// there is no room or the bytes cannot be read.
[[nodiscard]] heap_block _orx_read_heap_block(orx* abfd, file_ptr offset, orx_size_type count);

// Makes room for one more entry in a pool array of `count` entries in `*room` slots: a full
// array moves to a new block of twice the room (`first` slots when it has none). False when the
// room cannot double or the pool has no space; the array is unchanged then.
template <typename T>
[[nodiscard]] bool pool_array_make_room(orx* abfd, T** items, uint32_t count, uint32_t* room,
                                        uint32_t first) {
  if (count < *room) return true;
  if (*room > UINT32_MAX / 2) return false;
  uint32_t grown_room = *room ? *room * 2 : first;
  T* grown = pool_new_array<T>(abfd, grown_room);
  if (!grown) return false;
  if (count) std::memcpy(grown, *items, count * sizeof(T));
  *items = grown;
  *room = grown_room;
  return true;
}

// Records a copy of the `size` bytes at `desc` in the descriptor's pool as its build identifier;
// null when the pool has no room.
struct orx_build_id* _orx_set_build_id(orx* abfd, const orx_byte* desc, uint32_t size);

// The process-wide next section id (ids 0-3 belong to the standard sections).
extern unsigned _orx_section_id;

// Frees the descriptor's section table and empties its section list.
void _orx_section_list_clear(orx* abfd);
[[nodiscard]] bool _orx_section_table_init(orx* abfd);

// Releases a descriptor record and all it owns (the end of every close path).
void _orx_free_descriptor(orx* abfd);
[[nodiscard]] orx* _orx_new_descriptor();

// The recognition message cache of this thread (null when reports go straight to the hook).
message_cache* _orx_held_reports();
bool _orx_reports_dropped();
// The number of reports made on this thread so far (held, dropped or printed alike): a step that
// must repeat its reports when it runs again tells from it whether it made any.
uint64_t _orx_report_count();

// Supplied by the format readers; weak defaults give no group name and the 32-bit ELF class.
// The COFF section's comdat name, for "%pA".
const char* _orx_coff_comdat_name(const asection* section);
// The name of the ELF section's group when it is a member (not itself the group section).
const char* _orx_elf_group_name(const asection* section);
// The ELF class (32 or 64) of an ELF descriptor's vector.
int _orx_elf_class_bits(const orx* abfd);
// The ELF section header's flags (0 for sections of other formats), and a change of them: the
// bits of `set` are set and those of `clear` cleared.
uint64_t _orx_elf_section_header_flags(const asection* section);
void _orx_elf_change_section_header_flags(asection* section, uint64_t set, uint64_t clear);
