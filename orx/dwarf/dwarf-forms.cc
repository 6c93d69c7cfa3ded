// Attribute values of DWARF 2-5 entries: every form, the indexed strings and addresses of
// version 5, LEB128 numbers and target addresses. A value that runs past its bounds reads as 0
// (or nothing) and leaves the position at the end.
#include <cstring>

#include "orx/dwarf/dwarf-format.h"
#include "orx/dwarf/dwarf2.h"

// Gathers 7 bits per byte, lowest group first, until a byte without the 0x80 bit; e.g. bytes e5 8e
// 26 give 0x65 + (0x0e << 7) + (0x26 << 14) = 624485. Returns false with the bits gathered so far
// when the cursor runs out first.
bool read_uleb(byte_cursor& c, uint64_t* out) {
  uint64_t value = 0;
  unsigned shift = 0;
  for (;;) {
    uint8_t b = c.u8();
    if (!c.ok()) {
      *out = value;
      return false;
    }
    // Groups past bit 63 are dropped instead of being shifted out of range, yet their bytes are
    // still consumed, so the cursor ends after the whole number.
    if (shift < 64) value |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  *out = value;
  return true;
}

// Drops the success flag: a number cut off by the end yields the bits read so far, and the cursor
// stays failed.
uint64_t read_uleb_or_zero(byte_cursor& c) {
  uint64_t v = 0;
  (void)read_uleb(c, &v);
  return v;
}

// The same encoding read as two's complement; a number cut off by the end returns its bits without
// sign extension.
int64_t read_sleb(byte_cursor& c) {
  uint64_t value = 0;
  unsigned shift = 0;
  uint8_t b = 0;
  for (;;) {
    b = c.u8();
    if (!c.ok()) return static_cast<int64_t>(value);
    if (shift < 64) value |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) break;
  }
  // Bit 6 of the last byte is the sign: 0x7f gives -1, and 80 7f gives 0x3f80 extended from bit
  // 14, that is -128. After 64 or more bits there is nothing left to fill.
  if (shift < 64 && (b & 0x40)) value |= ~uint64_t{0} << shift;
  return static_cast<int64_t>(value);
}

orx_vma read_address(comp_unit* unit, byte_cursor& c) {
  switch (unit->address_size) {
    case 8: return c.u64();
    case 4: return c.u32();
    case 2: return c.u16();
    default: return 0;  // units with other sizes are refused when they are read
  }
}

// Forms whose value is a length followed by that many bytes.
bool is_block_form(uint32_t form) {
  switch (form) {
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block:
    case DW_FORM_exprloc: return true;
    default: return false;
  }
}

namespace {

bool is_strx(uint32_t form) {
  return form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4);
}
bool is_addrx(uint32_t form) {
  return form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
}

const orx_swap_slots& order_of(const comp_unit* unit) { return unit->file->abfd->target->data; }

// Whether the section is loaded and holds `offset` (loading it, and reporting an offset beyond
// it, as load_debug_section does).
bool section_holds(dwarf2_debug_file* file, dwarf_section_id id, uint64_t offset) {
  const dwarf_buffer& b = file->sections[id];
  if (b.loaded && offset < b.size) return true;
  return load_debug_section(file, id, offset);
}

}  // namespace

// The text at `offset` of a string section, or null when it is empty or out of the section.
const char* string_at(dwarf2_debug_file* file, dwarf_section_id id, uint64_t offset) {
  if (!section_holds(file, id, offset)) return nullptr;
  const dwarf_buffer& b = file->sections[id];
  if (offset >= b.size) return nullptr;
  const char* s = reinterpret_cast<const char*>(b.data + offset);
  // An empty string reads as null, the same as a missing one.
  return *s ? s : nullptr;
}

namespace {

// Entry `index` of a table of `size`-byte entries (4 or 8) at `base` in section `id`; false when
// the section is missing or the entry does not lie inside it.
bool read_indexed_entry(comp_unit* unit, dwarf_section_id id, uint64_t base, uint64_t index,
                        unsigned size, uint64_t* value) {
  dwarf2_debug_file* file = unit->file;
  // Offset 0 only asks for the section to be loaded; the entry's own bounds are checked below.
  if (!section_holds(file, id, 0)) return false;
  const dwarf_buffer& b = file->sections[id];
  uint64_t at;
  // index * size + base is computed with overflow checks, so a huge index fails instead of
  // wrapping back into the section.
  if (!checked_mul(index, size, &at) || !checked_add(at, base, &at)) return false;
  // Written as a subtraction so that at + size cannot overflow; e.g. base 8, index 3, size 4 gives
  // at = 20, which needs a section of at least 24 bytes.
  if (at >= b.size || size > b.size - at) return false;
  const orx_swap_slots& order = order_of(unit);
  *value = size == 8 ? order.get_u64(b.data + at) : order.get_u32(b.data + at);
  return true;
}

}  // namespace

const char* indexed_string(comp_unit* unit, uint64_t index) {
  dwarf2_debug_file* file = unit->file;
  if (!unit->has_str_offsets_base) return nullptr;
  uint64_t offset;
  // Each entry of the string-offsets table is as wide as the unit's section offsets and holds an
  // offset into the string section.
  if (!read_indexed_entry(unit, dwarf_str_offsets, unit->str_offsets_base, index, unit->offset_size,
                          &offset))
    return nullptr;
  if (!section_holds(file, dwarf_str, 0)) return nullptr;
  return string_at(file, dwarf_str, offset);
}

bool indexed_address(comp_unit* unit, uint64_t index, orx_vma* out) {
  if (!unit->has_addr_base) return false;
  // read_indexed_entry reads only 4 or 8 bytes, so a unit with any other address size cannot use
  // the table.
  if (unit->address_size != 4 && unit->address_size != 8) return false;
  return read_indexed_entry(unit, dwarf_addr, unit->addr_base, index, unit->address_size, out);
}

namespace {

uint64_t read_u24(byte_cursor& c, const comp_unit* unit) {
  // Fewer than three bytes left gives 0. The bytes are combined in the target's order:
  // little-endian 01 02 03 gives 0x030201.
  const orx_byte* p = c.bytes(3);
  if (!p) return 0;
  if (unit->file->abfd->target->byte_order == orx_endian_big)
    return (uint64_t{p[0]} << 16) | (uint64_t{p[1]} << 8) | p[2];
  return (uint64_t{p[2]} << 16) | (uint64_t{p[1]} << 8) | p[0];
}

// A block of `length` bytes at the cursor; a length past the end gives an empty block at the
// end.
void take_block(byte_cursor& c, uint64_t length, attribute_value* out) {
  out->kind = attribute_value::block;
  // A failed cursor means the length itself could not be read, so the block is empty as well.
  if (!c.ok() || length > c.remaining()) {
    out->block_data = nullptr;
    out->block_size = 0;
    c.skip(c.remaining());
    return;
  }
  out->block_data = c.bytes(length);
  out->block_size = length;
}

}  // namespace

void resolve_value(comp_unit* unit, attribute_value* v) {
  // Values already decoded as a number, text or block are final; only the deferred string and
  // index forms are looked up here, and a lookup that fails leaves the kind none, so a later call
  // tries again.
  if (v->kind != attribute_value::none) return;
  const uint32_t form = v->form;
  if (form == DW_FORM_strp || form == DW_FORM_line_strp || form == DW_FORM_QRV_strp_alt) {
    dwarf2_debug_file* file = unit->file;
    // The alternate file is opened on its first use; without it the string stays unresolved.
    if (form == DW_FORM_QRV_strp_alt) file = dwarf_alt_file(unit->file->cache);
    if (file) v->s = string_at(file, form == DW_FORM_line_strp ? dwarf_line_str : dwarf_str, v->u);
    if (v->s) v->kind = attribute_value::text;
  } else if (is_strx(form)) {
    v->s = indexed_string(unit, v->u);
    if (v->s) v->kind = attribute_value::text;
  } else if (is_addrx(form)) {
    orx_vma a;
    if (indexed_address(unit, v->u, &a)) {
      // The index in u is replaced by the address only on success; otherwise u keeps the index.
      v->u = a;
      v->kind = attribute_value::number;
    }
  }
}

bool read_form_value(comp_unit* unit, uint32_t form, int64_t implicit_const,
                     const dwarf_buffer& buffer, uint64_t* pos, uint64_t end,
                     attribute_value* out) {
  out->form = form;
  out->kind = attribute_value::none;
  out->u = 0;
  out->s = nullptr;
  out->block_data = nullptr;
  out->block_size = 0;
  // Clamped so that an end past the buffer cannot let the cursor reach beyond it.
  if (end > buffer.size) end = buffer.size;
  // Only flag_present reads no bytes, so it alone may sit at or past the end; start is clamped
  // below to give it an empty cursor.
  if (*pos >= end && form != DW_FORM_flag_present) {
    dwarf_error("DWARF error: info pointer extends beyond end of attributes");
    return false;
  }
  const uint64_t start = *pos < end ? *pos : end;
  byte_cursor c(buffer.data + start, end - start, order_of(unit));
  const unsigned offset_size = unit->offset_size;
  auto number = [&](uint64_t v) {
    out->kind = attribute_value::number;
    out->u = v;
  };
  auto offset_value = [&]() -> uint64_t { return offset_size == 8 ? c.u64() : c.u32(); };

  bool indirect_seen = false;
  for (;;) {
    out->form = form;
    switch (form) {
      case DW_FORM_addr: number(read_address(unit, c)); break;
      case DW_FORM_block2: take_block(c, c.u16(), out); break;
      case DW_FORM_block4: take_block(c, c.u32(), out); break;
      case DW_FORM_data2:
      case DW_FORM_ref2: number(c.u16()); break;
      case DW_FORM_data4:
      case DW_FORM_ref4: number(c.u32()); break;
      case DW_FORM_data8:
      case DW_FORM_ref8:
      case DW_FORM_ref_sig8: number(c.u64()); break;
      case DW_FORM_string: {
        std::size_t left = c.remaining();
        // p is taken from the buffer because the cursor's position counts from start; with nothing
        // left there is no pointer to search.
        const orx_byte* p = left ? buffer.data + start + c.position() : nullptr;
        const void* nul = p ? std::memchr(p, 0, left) : nullptr;
        if (!nul) {
          c.skip(left);
          break;
        }
        std::size_t n = static_cast<const orx_byte*>(nul) - p;
        c.skip(n + 1);
        if (n) {
          out->kind = attribute_value::text;
          out->s = reinterpret_cast<const char*>(p);
        }
        break;
      }
      case DW_FORM_block:
      case DW_FORM_exprloc: take_block(c, read_uleb_or_zero(c), out); break;
      case DW_FORM_block1: take_block(c, c.u8(), out); break;
      case DW_FORM_data1:
      case DW_FORM_flag:
      case DW_FORM_ref1: number(c.u8()); break;
      case DW_FORM_sdata: number(static_cast<uint64_t>(read_sleb(c))); break;
      case DW_FORM_strp:
      case DW_FORM_line_strp:
      case DW_FORM_QRV_strp_alt:
        // Strings are looked up when a caller asks for them (resolve_value).
        out->u = offset_value();
        break;
      case DW_FORM_udata:
      case DW_FORM_ref_udata:
      case DW_FORM_loclistx:
      case DW_FORM_rnglistx: number(read_uleb_or_zero(c)); break;
      case DW_FORM_ref_addr:
        // Version 2 wrote these references with the address size; later versions use the offset
        // size.
        number(unit->version == 2 ? read_address(unit, c) : offset_value());
        break;
      case DW_FORM_sec_offset:
      case DW_FORM_QRV_ref_alt: number(offset_value()); break;
      case DW_FORM_flag_present: number(1); break;
      case DW_FORM_strx:
      // Index forms keep the raw index in u with kind none, for resolve_value to look up.
      case DW_FORM_addrx: out->u = read_uleb_or_zero(c); break;
      case DW_FORM_strx1:
      case DW_FORM_addrx1: out->u = c.u8(); break;
      case DW_FORM_strx2:
      case DW_FORM_addrx2: out->u = c.u16(); break;
      case DW_FORM_strx3:
      case DW_FORM_addrx3: out->u = read_u24(c, unit); break;
      case DW_FORM_strx4:
      case DW_FORM_addrx4: out->u = c.u32(); break;
      case DW_FORM_data16: take_block(c, 16, out); break;
      case DW_FORM_implicit_const:
        // The value comes from the abbreviation, not the entry, so the cursor does not move; it is
        // reported as sdata so that it reads as a signed constant.
        out->form = DW_FORM_sdata;
        number(static_cast<uint64_t>(implicit_const));
        break;
      case DW_FORM_indirect: {
        uint64_t next = read_uleb_or_zero(c);
        // An implicit constant named through indirect has no value from the abbreviation, so its
        // constant follows in the entry.
        if (next == DW_FORM_implicit_const) implicit_const = read_sleb(c);
        // At most one level of indirection: an indirect naming indirect again, or a code wider
        // than 32 bits, is refused.
        if (next == DW_FORM_indirect || indirect_seen || next > UINT32_MAX) {
          dwarf_error("DWARF error: invalid or unhandled FORM value: %#x",
                      static_cast<unsigned>(next));
          return false;
        }
        indirect_seen = true;
        form = static_cast<uint32_t>(next);
        continue;
      }
      default: dwarf_error("DWARF error: invalid or unhandled FORM value: %#x", form); return false;
    }
    break;
  }
  // A value cut off by the end still returns true; one with no kind yet gets u 0, and the position
  // goes to end.
  if (!c.ok() && out->kind == attribute_value::none) out->u = 0;
  *pos = c.ok() ? start + c.position() : end;
  return true;
}

namespace {

// The position after an LEB128 number at `at`, or `end` when it runs to the end.
uint64_t after_leb(const dwarf_buffer& buffer, uint64_t at, uint64_t end, uint64_t* value) {
  uint64_t v = 0;
  uint64_t next = end;
  if (scan_uleb(buffer.data, at, end, &v, &next) && value) *value = v;
  return next;
}

}  // namespace

// Forms whose whole value is one LEB128 number, signed or not, so skipping scans past one number.
bool is_leb_form(uint32_t form) {
  switch (form) {
    case DW_FORM_sdata:
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
    case DW_FORM_loclistx:
    case DW_FORM_rnglistx:
    case DW_FORM_strx:
    case DW_FORM_addrx: return true;
    default: return false;
  }
}

// Moves *pos past one value without decoding it where it can: fixed sizes first, then single
// LEB128 numbers, inline strings and blocks; a value that runs past end stops at end. Other forms
// are read in full and discarded.
bool skip_form_value(comp_unit* unit, uint32_t form, int64_t implicit_const,
                     const dwarf_buffer& buffer, uint64_t* pos, uint64_t end) {
  if (end > buffer.size) end = buffer.size;
  const uint64_t at = *pos;
  // Only a nonnegative size is taken as fixed; with no bytes left nothing is asked, so that case
  // reaches the reader and its error.
  const int64_t fixed = at < end ? fixed_form_size(unit, form) : -1;
  if (fixed >= 0) {
    *pos = static_cast<uint64_t>(fixed) > end - at ? end : at + static_cast<uint64_t>(fixed);
    return true;
  }
  if (at < end && is_leb_form(form)) {
    *pos = after_leb(buffer, at, end, nullptr);
    return true;
  }
  if (at < end) {
    const uint64_t left = end - at;
    switch (form) {
      case DW_FORM_string: {
        const void* nul = std::memchr(buffer.data + at, 0, left);
        *pos =
            nul ? static_cast<uint64_t>(static_cast<const orx_byte*>(nul) - buffer.data) + 1 : end;
        return true;
      }
      case DW_FORM_block1:
      case DW_FORM_block2:
      case DW_FORM_block4: {
        const unsigned width = form == DW_FORM_block1 ? 1 : form == DW_FORM_block2 ? 2 : 4;
        if (left < width) {
          *pos = end;
          return true;
        }
        const orx_byte* p = buffer.data + at;
        const orx_swap_slots& order = order_of(unit);
        const uint64_t length = width == 1   ? p[0]
                                : width == 2 ? order.get_u16(p)
                                             : order.get_u32(p);
        *pos = length > left - width ? end : at + width + length;
        return true;
      }
      case DW_FORM_block:
      case DW_FORM_exprloc: {
        uint64_t length = 0;
        const uint64_t data = after_leb(buffer, at, end, &length);
        *pos = data >= end || length > end - data ? end : data + length;
        return true;
      }
      default: break;
    }
  }
  // Everything else (indirect forms, unknown forms, a value at the end) as the reader does it.
  attribute_value v{};
  return read_form_value(unit, form, implicit_const, buffer, pos, end, &v);
}
