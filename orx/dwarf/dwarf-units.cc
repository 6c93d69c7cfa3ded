// DWARF compilation units: unit headers read lazily in file order, abbreviation tables, the
// root entry's attributes, address ranges (.debug_ranges and .debug_rnglists), and the scan of
// a unit's entries into function and variable records.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orx/dwarf/dwarf-format.h"
#include "orx/dwarf/dwarf2.h"

namespace {

// Byte order of the file's target, used for every multi-byte read below.
const orx_swap_slots& order_of(const dwarf2_debug_file* file) { return file->abfd->target->data; }

// Both a stored entry and a lookup key are read as a uint64_t, so lookups compare the key offset
// with the first 64-bit word of each stored abbrev_table.
hashval_t abbrev_hash(const void* p) { return hash_u64(*static_cast<const uint64_t*>(p)); }
bool abbrev_eq(const void* entry, const void* key) {
  return *static_cast<const uint64_t*>(entry) == *static_cast<const uint64_t*>(key);
}

// Appends one attribute specification after growing the pool array; false only when that growth
// fails.
bool add_attr_spec(orx* abfd, abbrev_entry* e, uint32_t name, uint32_t form, int64_t constant) {
  if (!pool_array_make_room(abfd, &e->attrs, e->attr_count, &e->attr_room, 4)) return false;
  e->attrs[e->attr_count++] = {name, form, constant};
  return true;
}

// Reads the abbreviation table at `offset` of .debug_abbrev.
abbrev_table* read_abbrevs(dwarf2_debug_file* file, uint64_t offset) {
  orx* abfd = file->abfd;
  if (!load_debug_section(file, dwarf_abbrev, offset)) return nullptr;
  const dwarf_buffer& b = file->sections[dwarf_abbrev];
  auto* table = pool_new<abbrev_table>(abfd);
  if (!table) return nullptr;
  table->offset = offset;
  byte_cursor c(b.data + offset, b.size - offset, order_of(file));
  for (;;) {
    uint64_t number;
    // A zero number ends the table; a number already defined ends it too, keeping the first
    // definition.
    if (!read_uleb(c, &number) || number == 0) break;
    if (lookup_abbrev(table, number)) break;
    auto* e = pool_new<abbrev_entry>(abfd);
    if (!e) return nullptr;
    e->number = number;
    e->tag = read_uleb_or_zero(c);
    e->has_children = c.u8() != 0;
    for (;;) {
      uint64_t name = read_uleb_or_zero(c);
      uint64_t form = read_uleb_or_zero(c);
      if (name == 0 && form == 0) break;
      // Only DW_FORM_implicit_const carries its value in the table itself; other specs hold -1.
      int64_t constant = -1;
      if (form == DW_FORM_implicit_const) constant = read_sleb(c);
      if (!c.ok()) break;
      // A name above 32 bits becomes 0 and such a form becomes 0xffffffff rather than being
      // truncated to a smaller code.
      if (!add_attr_spec(abfd, e, static_cast<uint32_t>(name > UINT32_MAX ? 0 : name),
                         static_cast<uint32_t>(form > UINT32_MAX ? 0xffffffff : form), constant))
        return nullptr;
    }
    // Pushed at the head of its bucket (number modulo abbrev_bucket_count); an entry cut short by
    // a read error is still linked before the loop stops.
    abbrev_entry*& head = table->buckets[number % abbrev_bucket_count];
    e->next = head;
    head = e;
    if (!c.ok()) break;
  }
  return table;
}

abbrev_table* abbrevs_at(dwarf2_debug_file* file, uint64_t offset) {
  // Tables are cached by offset, so units that share an abbreviation table parse it once.
  if (!file->abbrevs) {
    file->abbrevs = new (std::nothrow) hash_table(abbrev_hash, abbrev_eq);
    if (!file->abbrevs || !file->abbrevs->create(10)) {
      orx_set_error(orx_err_out_of_memory);
      return nullptr;
    }
  }
  if (void* found = file->abbrevs->find(&offset)) return static_cast<abbrev_table*>(found);
  abbrev_table* table = read_abbrevs(file, offset);
  if (!table) return nullptr;
  void** slot = file->abbrevs->find_slot(&table->offset, true);
  // If no slot can be made, the table is still returned, just not cached.
  if (slot) *slot = table;
  return table;
}

bool indexed_address_of(comp_unit* unit, uint64_t index, orx_vma* out) {
  // Builds a DW_FORM_addrx value holding the index and lets resolve_value look it up; anything but
  // a resolved number fails.
  attribute_value v{};
  v.form = DW_FORM_addrx;
  v.kind = attribute_value::none;
  v.u = index;
  resolve_value(unit, &v);
  if (v.kind != attribute_value::number) return false;
  *out = v.u;
  return true;
}

}  // namespace

uint64_t range_list_offset(comp_unit* unit, const attribute_value& v, bool* ok) {
  *ok = true;
  // Other forms already hold the offset. For rnglistx the index picks an offset_size-wide word
  // after rnglists_base, and that word is relative to the base: index 2, 4-byte offsets and base
  // 0x0c read the word at 0x14, and a word of 0x20 yields 0x2c.
  if (v.form != DW_FORM_rnglistx) return v.u;
  dwarf2_debug_file* file = unit->file;
  if (!unit->has_rnglists_base || !load_debug_section(file, dwarf_rnglists, 0)) {
    *ok = false;
    return 0;
  }
  const dwarf_buffer& b = file->sections[dwarf_rnglists];
  uint64_t at;
  // Product and sum are overflow-checked, and the whole word must lie before the section's end.
  if (!checked_mul(v.u, unit->offset_size, &at) || !checked_add(at, unit->rnglists_base, &at) ||
      at >= b.size || unit->offset_size > b.size - at) {
    *ok = false;
    return 0;
  }
  byte_cursor c(b.data + at, unit->offset_size, order_of(file));
  uint64_t rel = unit->offset_size == 8 ? c.u64() : c.u32();
  uint64_t offset;
  if (!checked_add(rel, unit->rnglists_base, &offset)) {
    *ok = false;
    return 0;
  }
  return offset;
}

bool language_is_unmangled(uint64_t language) {
  switch (language) {
    case 0x1:
    case 0x2:
    case 0x5:
    case 0x6:
    case 0x7:
    case 0x9:
    case 0xc:
    case 0xf:
    case 0x12:
    case 0x1d:
    case 0x2c:
    case 0x2d:
    case 0x31:
    case 0x3e:
    case 0x3f:
    case 0x8001:
    case 0x8004:
    case 0x8006:
    case 0x8007:
    case 0x8765: return true;
    default: return false;
  }
}

void add_range(comp_unit* unit, address_range* list, bool* has_ranges, orx_vma low, orx_vma high,
               bool into_trie) {
  // Empty and inverted ranges are dropped; a range the trie cannot take is not added to the list
  // either.
  if (high <= low) return;
  orx* abfd = unit->file->abfd;
  if (into_trie && !trie_insert(abfd, &unit->file->trie, unit, low, high)) return;
  // The first range goes into the list head itself, which the caller owns; later ones are linked
  // after it.
  if (!*has_ranges) {
    list->low = low;
    list->high = high;
    list->next = nullptr;
    *has_ranges = true;
    return;
  }
  // Extends the first range it touches among the first few; a long list is only appended to,
  // so hostile lists stay linear.
  unsigned looked = 0;
  for (address_range* r = list; r && looked < 8; r = r->next, ++looked) {
    // Only exact adjacency merges, and only within the first eight nodes: [0x10,0x20) then
    // [0x20,0x30) becomes [0x10,0x30), while overlapping ranges become separate nodes.
    if (low == r->high) {
      r->high = high;
      return;
    }
    if (high == r->low) {
      r->low = low;
      return;
    }
  }
  auto* r = pool_new<address_range>(abfd);
  if (!r) return;
  r->low = low;
  r->high = high;
  // New nodes go right after the head, so the list is not kept in address order.
  r->next = list->next;
  list->next = r;
}

bool read_unit_ranges(comp_unit* unit, address_range* ranges, bool* has_ranges, bool into_trie,
                      uint64_t offset) {
  dwarf2_debug_file* file = unit->file;
  const unsigned asize = unit->address_size;
  if (unit->version <= 4) {
    if (!load_debug_section(file, dwarf_ranges, offset)) return false;
    const dwarf_buffer& b = file->sections[dwarf_ranges];
    if (offset >= b.size) return false;
    byte_cursor c(b.data + offset, b.size - offset, order_of(file));
    orx_vma base = unit->base_address;
    // The base-selection marker is the largest address of the unit's size, 0xffffffff for 4-byte
    // addresses; a pair with that low and another high sets a new base, and other pairs are
    // offsets from the current base.
    const orx_vma all_ones = asize >= 8 ? ~orx_vma{0} : (orx_vma{1} << (asize * 8)) - 1;
    for (;;) {
      orx_vma low = read_address(unit, c);
      orx_vma high = read_address(unit, c);
      // A list cut short by the section's end keeps the ranges read so far and counts as success,
      // unlike the DWARF 5 path below.
      if (!c.ok()) return true;
      if (low == 0 && high == 0) return true;
      if (low == all_ones && high != all_ones) {
        base = high;
        continue;
      }
      // Zero-length pairs are skipped without ending the list.
      if (low == high) continue;
      add_range(unit, ranges, has_ranges, base + low, base + high, into_trie);
    }
  }
  if (!load_debug_section(file, dwarf_rnglists, offset)) return false;
  const dwarf_buffer& b = file->sections[dwarf_rnglists];
  if (offset >= b.size) return false;
  byte_cursor c(b.data + offset, b.size - offset, order_of(file));
  // Version 5 lists: the base starts as the unit's low_pc and only offset_pair entries add it; the
  // start and startx kinds are absolute.
  orx_vma base = unit->base_address;
  for (;;) {
    uint8_t kind = c.u8();
    if (!c.ok()) return false;
    orx_vma low = 0, high = 0;
    switch (kind) {
      case DW_RLE_end_of_list: return true;
      case DW_RLE_base_addressx:
        if (!indexed_address_of(unit, read_uleb_or_zero(c), &base)) return false;
        continue;
      case DW_RLE_startx_endx: {
        uint64_t a = read_uleb_or_zero(c), e = read_uleb_or_zero(c);
        if (!indexed_address_of(unit, a, &low) || !indexed_address_of(unit, e, &high)) return false;
        break;
      }
      case DW_RLE_startx_length: {
        uint64_t a = read_uleb_or_zero(c);
        uint64_t length = read_uleb_or_zero(c);
        if (!indexed_address_of(unit, a, &low)) return false;
        // A length that wraps high below low gives a range that add_range drops.
        high = low + length;
        break;
      }
      case DW_RLE_offset_pair:
        low = base + read_uleb_or_zero(c);
        high = base + read_uleb_or_zero(c);
        break;
      case DW_RLE_base_address: base = read_address(unit, c); continue;
      case DW_RLE_start_end:
        low = read_address(unit, c);
        high = read_address(unit, c);
        break;
      case DW_RLE_start_length:
        low = read_address(unit, c);
        high = low + read_uleb_or_zero(c);
        break;
      // An unknown entry kind, like a failed index lookup or a truncated entry, ends the list with
      // failure; ranges already added stay.
      default: return false;
    }
    if (!c.ok()) return false;
    if (low != high) add_range(unit, ranges, has_ranges, low, high, into_trie);
  }
}

// ---------------------------------------------------------------------------------------------
// Units.

namespace {

bool register_unit(dwarf2_debug_file* file, comp_unit* unit) {
  // Every array is grown before anything changes, so on failure the unit is in no list and the
  // file is as before.
  if (!grow_heap_array(reinterpret_cast<void**>(&file->unit_index), &file->unit_index_room,
                       file->unit_index_count + 1, sizeof(comp_unit*)))
    return false;
  if (!unit->has_ranges &&
      (!grow_heap_array(reinterpret_cast<void**>(&file->unscanned_no_ranges),
                        &file->unscanned_no_ranges_room, file->unscanned_no_ranges_count + 1,
                        sizeof(comp_unit*)) ||
       !grow_heap_array(reinterpret_cast<void**>(&file->untried_no_ranges),
                        &file->untried_no_ranges_room, file->untried_no_ranges_count + 1,
                        sizeof(comp_unit*))))
    return false;
  // read_index is the unit's slot in unit_index, which stays in .debug_info order because units
  // are read one after another; the binary search in find_unit_containing depends on it.
  unit->read_index = file->unit_index_count;
  file->unit_index[file->unit_index_count++] = unit;
  // The linked list holds units newest first.
  unit->next = file->units;
  file->units = unit;
  if (!unit->has_ranges) {
    // A unit whose root entry gave no ranges has nothing in the trie, so it is kept on these two
    // lists instead.
    file->unscanned_no_ranges[file->unscanned_no_ranges_count++] = unit;
    file->untried_no_ranges[file->untried_no_ranges_count++] = unit;
  }
  return true;
}

// Keeps the part of a compilation directory after a "host:" prefix.
const char* strip_host(const char* dir) {
  const char* colon = std::strchr(dir, ':');
  // Strips only when the colon is not first, follows a '.' and precedes '/': "host.:/src" gives
  // "/src", while "c:/src" is kept whole.
  if (colon && colon != dir && colon[-1] == '.' && colon[1] == '/') return colon + 1;
  return dir;
}

// Applies the root entry's attributes to the unit; index forms are resolved first, once the
// bases they need are known.
bool apply_root_attributes(comp_unit* unit, uint64_t tag, attribute_value* values, uint32_t count) {
  // The base attributes are taken before any value is resolved, since the string, address and
  // range-list index forms anywhere in the entry need them.
  for (uint32_t i = 0; i < count; ++i) {
    const attribute_value& v = values[i];
    if (!is_integer_form(v)) continue;
    switch (v.name) {
      case DW_AT_str_offsets_base:
        unit->str_offsets_base = v.u;
        unit->has_str_offsets_base = true;
        break;
      case DW_AT_addr_base:
        unit->addr_base = v.u;
        unit->has_addr_base = true;
        break;
      case DW_AT_rnglists_base:
        unit->rnglists_base = v.u;
        unit->has_rnglists_base = true;
        break;
      default: break;
    }
  }
  orx_vma low = 0, high = 0;
  bool have_low = false, have_high = false, high_relative = true;
  const attribute_value* ranges = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    attribute_value& v = values[i];
    resolve_value(unit, &v);
    switch (v.name) {
      case DW_AT_stmt_list:
        if (is_integer_form(v)) {
          unit->line_offset = v.u;
          unit->has_line_program = true;
        }
        break;
      case DW_AT_name:
        // Only a resolved text value is kept; a string form that did not resolve leaves the name
        // unset.
        if (is_string_form(v) && v.kind == attribute_value::text) unit->name = v.s;
        break;
      case DW_AT_low_pc:
        if (is_integer_form(v)) {
          low = v.u;
          have_low = true;
          // Only a compile unit's low_pc becomes the base for its range lists.
          if (tag == DW_TAG_compile_unit) unit->base_address = low;
        }
        break;
      case DW_AT_high_pc:
        if (is_integer_form(v)) {
          high = v.u;
          have_high = true;
          // An address form gives high_pc as an address; any other integer form is a length from
          // low_pc, e.g. low 0x1000 and high 0x40 give 0x1040.
          high_relative =
              v.form != DW_FORM_addr &&
              !(v.form == DW_FORM_addrx || (v.form >= DW_FORM_addrx1 && v.form <= DW_FORM_addrx4));
        }
        break;
      case DW_AT_ranges:
        // Points into values, which the caller frees only after this returns.
        if (is_integer_form(v)) ranges = &v;
        break;
      case DW_AT_comp_dir:
        if (is_string_form(v)) {
          if (v.kind == attribute_value::text) unit->comp_dir = strip_host(v.s);
        } else if (!unit->file->reported_comp_dir) {
          // Reported once per file.
          unit->file->reported_comp_dir = true;
          dwarf_report("DWARF error: DW_AT_comp_dir attribute encountered with a non-string form");
        }
        break;
      case DW_AT_language:
        if (is_integer_form(v)) unit->language = v.u;
        break;
      default: break;
    }
  }
  if (ranges) {
    bool ok;
    uint64_t offset = range_list_offset(unit, *ranges, &ok);
    // A range list that cannot be located or read fails the root entry; stash_comp_unit then keeps
    // the unit but marks it in error.
    if (!ok || !read_unit_ranges(unit, &unit->ranges, &unit->has_ranges, true, offset))
      return false;
  }
  if (have_low && have_high) {
    if (high_relative) high += low;
    // Range lists are read before the low/high pair; a high of zero after adjustment adds nothing.
    if (high != 0) add_range(unit, &unit->ranges, &unit->has_ranges, low, high, true);
  }
  return true;
}

}  // namespace

comp_unit* stash_comp_unit(dwarf2_debug_file* file) {
  // Reads the unit header at info_read; stop() sets info_read to the section size and info_done,
  // so every later call returns at once.
  if (file->info_done) return nullptr;
  const dwarf_buffer& info = file->sections[dwarf_info];
  orx* abfd = file->abfd;
  auto stop = [&]() -> comp_unit* {
    file->info_done = true;
    file->info_read = info.size;
    return nullptr;
  };
  if (file->info_read >= info.size) return stop();
  const uint64_t start = file->info_read;
  byte_cursor c(info.data + start, info.size - start, order_of(file));
  uint64_t length = c.u32();
  unsigned offset_size = 4;
  // 0xffffffff introduces a 64-bit length; an initial zero is followed by a 32-bit length that
  // still selects 8-byte offsets. A zero length in either case ends reading.
  if (length == 0xffffffff) {
    length = c.u64();
    offset_size = 8;
    if (length == 0) return stop();
  } else if (length == 0) {
    length = c.u32();
    offset_size = 8;
    if (length == 0) return stop();
  }
  // The length must fit in the section and leave room for the 2-byte version.
  if (!c.ok() || length > c.remaining() || length < 2) return stop();
  // One past the unit: its start, plus the length field (4, 8 or 12 bytes), plus length.
  const uint64_t end = start + c.position() + length;
  byte_cursor h(info.data + start + c.position(), length, order_of(file));
  uint16_t version = h.u16();
  if (version < 2 || version > 5) {
    dwarf_error(
        "DWARF error: found dwarf version '%u', this reader only handles version 2, 3, 4 "
        "and 5 information",
        version);
    return stop();
  }
  uint64_t abbrev_offset;
  uint8_t address_size;
  // Version 5 puts the unit type first and the address size before the abbreviation offset; type
  // units skip an 8-byte signature and an offset, skeleton units an 8-byte id.
  if (version == 5) {
    uint8_t unit_type = h.u8();
    address_size = h.u8();
    abbrev_offset = offset_size == 8 ? h.u64() : h.u32();
    if (unit_type == DW_UT_type) {
      h.skip(8);
      h.skip(offset_size);
    } else if (unit_type == DW_UT_skeleton) {
      h.skip(8);
    }
  } else {
    abbrev_offset = offset_size == 8 ? h.u64() : h.u32();
    address_size = h.u8();
  }
  if (!h.ok()) return stop();
  // Sizes above 8 get their own message; of the rest only 2, 4 and 8 are accepted.
  if (address_size > 8) {
    dwarf_error(
        "DWARF error: found address size '%u', this reader can not handle sizes greater "
        "than '%u'",
        address_size, 8u);
    return stop();
  }
  if (address_size != 2 && address_size != 4 && address_size != 8) {
    dwarf_error(
        "DWARF error: found address size '%u', this reader can only handle address sizes "
        "'2', '4' and '8'",
        address_size);
    return stop();
  }
  abbrev_table* abbrevs = abbrevs_at(file, abbrev_offset);
  if (!abbrevs) return stop();
  // Position of the root entry: past the length field and the rest of the header.
  uint64_t pos = start + c.position() + h.position();
  byte_cursor r(info.data + pos, end - pos, order_of(file));
  uint64_t number;
  if (!read_uleb(r, &number) || number == 0) return stop();
  abbrev_entry* abbrev = lookup_abbrev(abbrevs, number);
  if (!abbrev) {
    dwarf_error("DWARF error: could not find abbrev number %u", static_cast<unsigned>(number));
    return stop();
  }
  pos += r.position();

  auto* unit = pool_new<comp_unit>(abfd);
  if (!unit) return stop();
  unit->file = file;
  unit->start = start;
  unit->end = end;
  unit->version = version;
  unit->address_size = address_size;
  unit->offset_size = static_cast<uint8_t>(offset_size);
  unit->abbrevs = abbrevs;

  // At least one slot is allocated, so a root entry without attributes still makes a non-zero
  // request.
  auto* values = static_cast<attribute_value*>(
      orx_heap_alloc((abbrev->attr_count ? abbrev->attr_count : 1) * sizeof(attribute_value)));
  if (!values) return stop();
  bool ok = true;
  uint32_t read = 0;
  for (; read < abbrev->attr_count; ++read) {
    const attr_spec& spec = abbrev->attrs[read];
    if (!read_form_value(unit, spec.form, spec.implicit_const, info, &pos, end, &values[read])) {
      ok = false;
      break;
    }
    values[read].name = spec.name;
  }
  // Where the root entry's attributes end, and so where a scan of the unit's entries starts.
  unit->first_child = pos;
  // A failure in the root attributes keeps the unit, marked in error; a form that cannot be read
  // stops reading the whole section.
  if (ok && !apply_root_attributes(unit, abbrev->tag, values, read)) unit->error = true;
  std::free(values);
  if (!ok) return stop();
  // info_read advances only once the unit is registered.
  if (!register_unit(file, unit)) return stop();
  file->info_read = end;
  if (file->info_read >= info.size) file->info_done = true;
  return unit;
}

comp_unit* find_unit_containing(dwarf2_debug_file* file, uint64_t offset, bool read_more) {
  comp_unit** index = file->unit_index;
  uint64_t n = file->unit_index_count;
  // unit_index is sorted by start; the unit just before the first one starting past offset is the
  // only candidate.
  comp_unit** it = std::upper_bound(
      index, index + n, offset, [](uint64_t off, const comp_unit* u) { return off < u->start; });
  if (it != index && offset < (*(it - 1))->end) return *(it - 1);
  if (!read_more) return nullptr;
  // Units read on the way are scanned later, by the queries that reach them; scanning them here
  // could nest one scan inside another for every unit in the file.
  while (comp_unit* u = stash_comp_unit(file))
    if (offset >= u->start && offset < u->end) return u;
  return nullptr;
}

bool unit_ensure_lines(comp_unit* unit) {
  // Decoding is tried once: a failure sets error and lines_tried, and later calls return false
  // without retrying.
  if (unit->lines) return true;
  if (unit->error || unit->lines_tried) return false;
  unit->lines_tried = true;
  if (!unit->has_line_program) {
    unit->error = true;
    return false;
  }
  unit->lines = decode_line_program(unit);
  if (!unit->lines) {
    unit->error = true;
    return false;
  }
  return true;
}

bool unit_ensure_scanned(comp_unit* unit) {
  // scanned is set before any work, so a scan that reaches this unit again returns at once;
  // scanned_count counts tried units, failed ones included.
  if (unit->scanned) return !unit->error;
  unit->scanned = true;
  dwarf2_debug_file* file = unit->file;
  ++file->scanned_count;
  // A unit without a line table is not scanned for symbols, and the symbol scan runs only when
  // bytes remain after the root entry.
  if (!unit_ensure_lines(unit)) return false;
  if (unit->first_child < unit->end && !scan_unit_for_symbols(unit)) {
    unit->error = true;
    return false;
  }
  cover_scanned_unit(unit);
  dwarf2_debug* c = file->cache;
  // Only units of the cache's own file f are queued in entry_pending; if the queue cannot grow the
  // unit is left out and the scan still succeeds.
  if (file == &c->f &&
      grow_heap_array(reinterpret_cast<void**>(&c->entry_pending), &c->entry_pending_room,
                      c->entry_pending_count + 1, sizeof(comp_unit*)))
    c->entry_pending[c->entry_pending_count++] = unit;
  return true;
}

void scan_read_units(dwarf2_debug_file* file) {
  if (file->scanned_count >= file->unit_index_count) return;
  // Newest first, as a walk over the unit list meets them; every unit below the floor is scanned
  // already, and units that these scans read wait for the next call.
  const uint64_t n = file->unit_index_count;
  // Scans can read more units and enlarge unit_index, so the count taken before the loop bounds it
  // and becomes the new floor.
  for (uint64_t i = n; i > file->scanned_floor; --i)
    (void)unit_ensure_scanned(file->unit_index[i - 1]);
  file->scanned_floor = n;
}
