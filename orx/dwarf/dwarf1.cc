// The DWARF 1 fallback of ELF objects: compilation units of the ".debug" section and their
// ".line" tables.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "orx/dwarf/dwarf2.h"

namespace {

// An entry: a 4-byte length counting itself, a 2-byte tag, then attributes up to the length.
// An entry shorter than 8 bytes is padding without tag or attributes.
inline constexpr uint64_t minimal_entry_size = 8;
inline constexpr uint64_t padding_step = 4;

// The tags the reader uses.
enum : uint16_t {
  tag_global_subroutine = 0x0006,
  tag_compile_unit = 0x0011,
  tag_subroutine = 0x0014,
};

// An attribute is a 2-byte code: the attribute number times 16 plus its form.
enum : uint16_t {
  form_addr = 0x1,    // an address of the target's size
  form_ref = 0x2,     // a 4-byte offset in ".debug"
  form_block2 = 0x3,  // a 2-byte length, then the bytes
  form_block4 = 0x4,  // a 4-byte length, then the bytes
  form_data2 = 0x5,
  form_data4 = 0x6,
  form_data8 = 0x7,
  form_string = 0x8,  // NUL-terminated text
};
enum : uint16_t {
  at_sibling = 0x0012,
  at_name = 0x0038,
  at_stmt_list = 0x0106,
  at_low_pc = 0x0111,
  at_high_pc = 0x0121,
};

// A ".line" table: a 4-byte length counting itself, the base address, then 10-byte rows of line
// (4 bytes), position in the line (2) and address offset from the base (4).
inline constexpr uint64_t line_row_size = 10;

struct entry_info {
  uint64_t length;  // bytes the entry occupies
  uint16_t tag;     // 0 for padding
  uint64_t sibling;
  bool has_sibling;
  const char* name;
  orx_vma low;
  orx_vma high;
  bool has_low;
  bool has_high;
  uint64_t stmt_list;
  bool has_stmt_list;
};

struct dwarf1_row {
  orx_vma address;
  uint32_t line;
};

struct dwarf1_function {
  orx_vma low;
  orx_vma high;  // exclusive
  const char* name;
  dwarf1_function* next;
};

struct dwarf1_unit {
  const char* name;
  orx_vma low;
  orx_vma high;  // exclusive
  uint64_t stmt_list;
  bool has_stmt_list;
  uint64_t first_child;  // offset in ".debug" of the entry after the unit's own
  uint64_t end;          // offset in ".debug" one past the unit's entries
  bool lines_decoded;
  dwarf1_row* rows;  // ascending by address (pool)
  uint64_t row_count;
  bool functions_read;
  dwarf1_function* functions;
  dwarf1_unit* next;
};

}  // namespace

struct dwarf1_debug {
  orx* abfd = nullptr;
  orx_byte* debug = nullptr;  // relocated ".debug" with one NUL after it (heap)
  uint64_t debug_size = 0;
  orx_byte* line = nullptr;  // relocated ".line" (heap); null when absent
  uint64_t line_size = 0;
  unsigned address_size = 4;
  uint64_t next_entry = 0;  // the walk's position in ".debug"
  bool walk_done = false;
  dwarf1_unit* units = nullptr;  // newest first
};

namespace {

// Reads a section with its relocations applied into a heap buffer with one NUL after it; null
// when it is absent, empty of contents or larger than the file can hold.
orx_byte* load_section(orx* abfd, const char* name, asymbol** symbols, uint64_t* size_out) {
  asection* s = orx_find_section(abfd, name);
  if (!s || !(s->flags & SECT_HAS_CONTENTS) || orx_section_size_implausible(abfd, s))
    return nullptr;
  if (orx_section_read_limit(abfd, s) == 0) return nullptr;
  uint64_t size;
  orx_byte* data = alloc_section_buffer(abfd, s, &size);
  if (!data) return nullptr;
  if (!read_relocated_contents(abfd, s, data, symbols, nullptr)) {
    std::free(data);
    return nullptr;
  }
  *size_out = size;
  return data;
}

// Decodes the entry at `offset`; false when no whole entry fits in what remains.
bool read_entry(const dwarf1_debug* d, uint64_t offset, entry_info* e) {
  *e = {};
  if (offset >= d->debug_size || 4 > d->debug_size - offset) return false;
  const orx_swap_slots& order = d->abfd->target->data;
  byte_cursor whole(d->debug + offset, d->debug_size - offset, order);
  const uint64_t length = whole.u32();
  if (length > d->debug_size - offset) return false;
  if (length < minimal_entry_size) {
    e->length = length < padding_step ? padding_step : length;
    return e->length <= d->debug_size - offset;
  }
  e->length = length;
  byte_cursor c(d->debug + offset + 4, length - 4, order);
  e->tag = c.u16();
  while (c.remaining() >= 2) {
    const uint16_t attribute = c.u16();
    switch (attribute & 0xf) {
      case form_addr: {
        const orx_vma v = d->address_size == 8 ? c.u64() : c.u32();
        if (!c.ok()) return true;
        if (attribute == at_low_pc) {
          e->low = v;
          e->has_low = true;
        } else if (attribute == at_high_pc) {
          e->high = v;
          e->has_high = true;
        }
        break;
      }
      case form_ref: {
        const uint32_t v = c.u32();
        if (!c.ok()) return true;
        if (attribute == at_sibling) {
          e->sibling = v;
          e->has_sibling = true;
        }
        break;
      }
      case form_block2: c.skip(c.u16()); break;
      case form_block4: c.skip(c.u32()); break;
      case form_data2: c.skip(2); break;
      case form_data4: {
        const uint32_t v = c.u32();
        if (c.ok() && attribute == at_stmt_list) {
          e->stmt_list = v;
          e->has_stmt_list = true;
        }
        break;
      }
      case form_data8: c.skip(8); break;
      case form_string: {
        const std::string_view text = c.cstr();
        if (c.ok() && attribute == at_name && !text.empty()) e->name = text.data();
        break;
      }
      default: return true;  // an unknown form: the rest of the entry cannot be decoded
    }
    if (!c.ok()) return true;
  }
  return true;
}

// The offset of the entry after `offset` at the same level: the sibling when it lies beyond the
// entry and inside the section, else the next entry in the section.
uint64_t next_offset(const dwarf1_debug* d, uint64_t offset, const entry_info& e, bool siblings) {
  const uint64_t after = offset + e.length;
  if (siblings && e.has_sibling && e.sibling >= after && e.sibling <= d->debug_size)
    return e.sibling;
  return after;
}

// Reads the next compilation unit of the walk; null at the end.
dwarf1_unit* read_next_unit(dwarf1_debug* d) {
  while (!d->walk_done) {
    const uint64_t offset = d->next_entry;
    entry_info e;
    if (!read_entry(d, offset, &e)) {
      d->walk_done = true;
      return nullptr;
    }
    d->next_entry = next_offset(d, offset, e, true);
    if (e.tag != tag_compile_unit) continue;
    auto* u = pool_new<dwarf1_unit>(d->abfd);
    if (!u) {
      d->walk_done = true;
      return nullptr;
    }
    u->name = e.name;
    if (e.has_low && e.has_high && e.high > e.low) {
      u->low = e.low;
      u->high = e.high;
    }
    u->stmt_list = e.stmt_list;
    u->has_stmt_list = e.has_stmt_list;
    u->first_child = offset + e.length;
    u->end = e.has_sibling && e.sibling >= u->first_child && e.sibling <= d->debug_size
                 ? e.sibling
                 : d->debug_size;
    u->next = d->units;
    d->units = u;
    return u;
  }
  return nullptr;
}

// Decodes the unit's ".line" table once; a table whose length does not fit gives no rows.
void decode_lines(dwarf1_debug* d, dwarf1_unit* u) {
  u->lines_decoded = true;
  if (!u->has_stmt_list || !d->line || u->stmt_list >= d->line_size) return;
  const uint64_t remaining = d->line_size - u->stmt_list;
  const uint64_t header_size = 4 + d->address_size;
  if (header_size > remaining) return;
  byte_cursor c(d->line + u->stmt_list, remaining, d->abfd->target->data);
  const uint64_t length = c.u32();
  if (length < header_size || length > remaining) return;
  const orx_vma base = d->address_size == 8 ? c.u64() : c.u32();
  const uint64_t count = (length - header_size) / line_row_size;
  if (count == 0) return;
  dwarf1_row* rows = pool_new_array<dwarf1_row>(d->abfd, count);
  if (!rows) return;
  for (uint64_t i = 0; i < count; ++i) {
    rows[i].line = c.u32();
    (void)c.u16();
    rows[i].address = base + c.u32();
  }
  std::stable_sort(rows, rows + count,
                   [](const dwarf1_row& a, const dwarf1_row& b) { return a.address < b.address; });
  u->rows = rows;
  u->row_count = count;
}

// Collects the unit's subroutines once, walking its entries one after another (nested ones
// included) up to its end or the next unit.
void read_functions(dwarf1_debug* d, dwarf1_unit* u) {
  u->functions_read = true;
  uint64_t offset = u->first_child;
  while (offset < u->end) {
    entry_info e;
    if (!read_entry(d, offset, &e) || e.tag == tag_compile_unit) return;
    if ((e.tag == tag_global_subroutine || e.tag == tag_subroutine) && e.name && e.has_low &&
        e.has_high && e.high > e.low) {
      auto* f = pool_new<dwarf1_function>(d->abfd);
      if (!f) return;
      *f = {e.low, e.high, e.name, u->functions};
      u->functions = f;
    }
    offset = next_offset(d, offset, e, false);
  }
}

// The line and function of an address inside the unit; false without a line.
bool unit_find_line(dwarf1_debug* d, dwarf1_unit* u, orx_vma address, const char** function,
                    unsigned* line) {
  if (!u->lines_decoded) decode_lines(d, u);
  const dwarf1_row* rows = u->rows;
  const dwarf1_row* after =
      std::upper_bound(rows, rows + u->row_count, address,
                       [](orx_vma a, const dwarf1_row& r) { return a < r.address; });
  if (after == rows || (after - 1)->line == 0) return false;
  *line = (after - 1)->line;
  if (!u->functions_read) read_functions(d, u);
  // The innermost subroutine: the smallest range holding the address.
  const dwarf1_function* best = nullptr;
  for (const dwarf1_function* f = u->functions; f; f = f->next)
    if (f->low <= address && address < f->high &&
        (!best || f->high - f->low < best->high - best->low))
      best = f;
  *function = best ? best->name : nullptr;
  return true;
}

bool unit_contains(const dwarf1_unit* u, orx_vma address) {
  return u->low <= address && address < u->high;
}

dwarf1_debug* load(orx* abfd, asymbol** symbols, dwarf1_debug** slot) {
  auto* d = new (std::nothrow) dwarf1_debug;
  if (!d) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  *slot = d;
  d->abfd = abfd;
  d->address_size = _orx_elf_class_bits(abfd) == 64 ? 8 : 4;
  d->debug = load_section(abfd, ".debug", symbols, &d->debug_size);
  if (!d->debug) {
    d->walk_done = true;
    return d;
  }
  d->line = load_section(abfd, ".line", symbols, &d->line_size);
  return d;
}

}  // namespace

bool dwarf1_find_nearest_line(orx* abfd, asection* section, asymbol** symbols, orx_vma offset,
                              const char** file, const char** function, unsigned* line,
                              dwarf1_debug** slot) {
  dwarf1_debug* d = *slot;
  if (!d && !(d = load(abfd, symbols, slot))) return false;
  if (!d->debug || !section) return false;
  const orx_vma address = offset + dwarf_section_address(nullptr, section);

  const char* found_function = nullptr;
  unsigned found_line = 0;
  dwarf1_unit* hit = nullptr;
  for (dwarf1_unit* u = d->units; u && !hit; u = u->next)
    if (unit_contains(u, address) && unit_find_line(d, u, address, &found_function, &found_line))
      hit = u;
  while (!hit) {
    dwarf1_unit* u = read_next_unit(d);
    if (!u) break;
    if (unit_contains(u, address) && unit_find_line(d, u, address, &found_function, &found_line))
      hit = u;
  }
  if (!hit) return false;
  *file = hit->name;
  if (function) *function = found_function;
  *line = found_line;
  return true;
}

void dwarf1_cleanup(dwarf1_debug** slot) {
  dwarf1_debug* d = *slot;
  if (d) {
    std::free(d->debug);
    std::free(d->line);
    delete d;
  }
  *slot = nullptr;
}
