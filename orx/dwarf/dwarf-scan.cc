// The scan of a unit's entries into function records (subprograms, entry points and inlined
// calls, with their names, declaring lines and ranges) and variable records, and the lookup of
// the names and lines of the entries that abstract origins and completed declarations point to.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "orx/dwarf/dwarf-format.h"
#include "orx/dwarf/dwarf2.h"

namespace {

constexpr unsigned max_origin_depth = 100;

bool is_function_tag(uint64_t tag) {
  return tag == DW_TAG_subprogram || tag == DW_TAG_entry_point || tag == DW_TAG_inlined_subroutine;
}
bool is_variable_tag(uint64_t tag) { return tag == DW_TAG_variable || tag == DW_TAG_member; }

bool is_addrx_form(uint32_t form) {
  return form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
}

struct origin_result {
  const char** name;
  bool* is_linkage;
  const char** file;
  uint32_t* line;
  bool* saw_linkage = nullptr;  // set when a linkage name was met
};

bool resolve_origin(comp_unit* unit, const attribute_value& v, unsigned depth,
                    const origin_result& out);

// Reads the entry at `offset` of `unit` for its name, linkage name, declaring file and line.
bool read_origin_entry(comp_unit* unit, uint64_t offset, unsigned depth, const origin_result& out) {
  dwarf2_debug_file* file = unit->file;
  const dwarf_buffer& info = file->sections[dwarf_info];
  byte_cursor c(info.data + offset, unit->end - offset, file->abfd->target->data);
  uint64_t number;
  if (!read_uleb(c, &number)) return true;
  if (number == 0) return true;
  abbrev_entry* abbrev = lookup_abbrev(unit->abbrevs, number);
  if (!abbrev) {
    dwarf_error("DWARF error: could not find abbrev number %u", static_cast<unsigned>(number));
    return false;
  }
  uint64_t pos = offset + c.position();
  for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
    const attr_spec& spec = abbrev->attrs[i];
    attribute_value v{};
    if (!read_form_value(unit, spec.form, spec.implicit_const, info, &pos, unit->end, &v))
      return false;
    v.name = spec.name;
    if (spec.name == DW_AT_name || spec.name == DW_AT_linkage_name ||
        spec.name == DW_AT_MIPS_linkage_name)
      resolve_value(unit, &v);
    switch (spec.name) {
      case DW_AT_name:
        if (is_string_form(v) && v.kind == attribute_value::text && !*out.name) {
          *out.name = v.s;
          *out.is_linkage = language_is_unmangled(unit->language);
        }
        break;
      case DW_AT_specification:
        if (is_integer_form(v) && !resolve_origin(unit, v, depth + 1, out)) return false;
        break;
      case DW_AT_linkage_name:
      case DW_AT_MIPS_linkage_name:
        if (is_string_form(v) && v.kind == attribute_value::text) {
          *out.name = v.s;
          *out.is_linkage = true;
          if (out.saw_linkage) *out.saw_linkage = true;
        }
        break;
      case DW_AT_decl_file:
        if (is_integer_form(v) && unit_ensure_lines(unit))
          *out.file = compose_file_name(file->abfd, unit->lines, v.u);
        break;
      case DW_AT_decl_line:
        if (is_integer_form(v)) *out.line = static_cast<uint32_t>(v.u);
        break;
      default: break;
    }
  }
  return true;
}

bool resolve_origin(comp_unit* unit, const attribute_value& v, unsigned depth,
                    const origin_result& out) {
  if (depth >= max_origin_depth) {
    dwarf_error("DWARF error: abstract instance recursion detected");
    return false;
  }
  dwarf2_debug_file* file = unit->file;
  comp_unit* target = unit;
  uint64_t offset;
  if (v.form == DW_FORM_QRV_ref_alt) {
    // An entry of the alternate file. Without that file the reference gives nothing, and the
    // rest of the entry still counts.
    dwarf2_debug_file* alt = dwarf_alt_info(file->cache);
    if (!alt || v.u >= alt->sections[dwarf_info].size) {
      if (!file->reported_alt) {
        file->reported_alt = true;
        dwarf_report("DWARF error: unable to read alt ref %lu", static_cast<unsigned long>(v.u));
      }
      return true;
    }
    comp_unit* alt_unit = find_unit_containing(alt, v.u, true);
    if (!alt_unit) {
      dwarf_error("DWARF error: unable to locate abstract instance DIE ref %lu",
                  static_cast<unsigned long>(v.u));
      return false;
    }
    return read_origin_entry(alt_unit, v.u, depth, out);
  }
  if (v.form == DW_FORM_ref_addr) {
    offset = v.u;
    if (offset == 0) return true;
    if (offset >= file->sections[dwarf_info].size) {
      dwarf_error("DWARF error: invalid abstract instance DIE ref");
      return false;
    }
    if (offset < unit->start || offset >= unit->end) {
      target = find_unit_containing(file, offset, true);
      if (!target) {
        dwarf_error("DWARF error: unable to locate abstract instance DIE ref %lu",
                    static_cast<unsigned long>(offset));
        return false;
      }
    }
  } else {
    if (v.u == 0 || v.u >= unit->end - unit->start) {
      dwarf_error("DWARF error: invalid abstract instance DIE ref");
      return false;
    }
    offset = unit->start + v.u;
  }
  if (target->error && !target->abbrevs) return false;
  return read_origin_entry(target, offset, depth, out);
}

// What the entry a DW_AT_abstract_origin or DW_AT_specification leads to gives a function, read
// from an empty start: the name met first (with its linkage flag), whether a linkage name was met
// (the last one met is then the name), and the declaring file and line.
struct origin_key {
  const dwarf2_debug_file* file;
  uint64_t offset;
};
struct origin_entry {
  origin_key key;  // first, so that a pointer to a key serves as a lookup key
  const char* name;
  const char* decl_file;
  uint32_t decl_line;
  bool is_linkage;
  bool saw_linkage;
};

hashval_t origin_hash(const void* p) {
  const auto* k = static_cast<const origin_key*>(p);
  return hash_u64(k->offset ^ (reinterpret_cast<uintptr_t>(k->file) << 16));
}
bool origin_eq(const void* entry, const void* key) {
  const auto* a = static_cast<const origin_key*>(entry);
  const auto* b = static_cast<const origin_key*>(key);
  return a->file == b->file && a->offset == b->offset;
}

// The entry a reference leads to, as (file, offset) within that file's info; false when the
// reference must be resolved to find out (it may be reported as invalid).
bool origin_target(const comp_unit* unit, const attribute_value& v, origin_key* key) {
  dwarf2_debug_file* file = unit->file;
  if (v.form == DW_FORM_QRV_ref_alt) {
    *key = {&file->cache->alt, v.u};
    return true;
  }
  if (v.form == DW_FORM_ref_addr) {
    *key = {file, v.u};
    return true;
  }
  if (v.u == 0 || v.u >= unit->end - unit->start) return false;
  *key = {file, unit->start + v.u};
  return true;
}

// Resolves a function's DW_AT_abstract_origin or DW_AT_specification. Inlined calls of one
// function all lead to its abstract instance, so what an entry gives is kept by the entry's
// place and read once; results whose reading reported anything are read again each time, so
// that the reports repeat as they would.
bool resolve_function_origin(comp_unit* unit, const attribute_value& v, function_record* f,
                             const char** file, uint32_t* line) {
  dwarf2_debug_file* info = unit->file;
  origin_key key{};
  const bool keyed = origin_target(unit, v, &key);
  origin_entry* known = nullptr;
  if (keyed && info->origins) known = static_cast<origin_entry*>(info->origins->find(&key));
  origin_entry result{};
  if (known) {
    result = *known;
  } else {
    const uint64_t reports = _orx_report_count();
    if (!resolve_origin(unit, v, 0,
                        {&result.name, &result.is_linkage, &result.decl_file, &result.decl_line,
                         &result.saw_linkage}))
      return false;
    if (keyed && _orx_report_count() == reports) {
      if (!info->origins) {
        info->origins = new (std::nothrow) hash_table(origin_hash, origin_eq);
        if (info->origins && !info->origins->create(64)) {
          delete info->origins;
          info->origins = nullptr;
        }
      }
      void** slot = info->origins ? info->origins->find_slot(&key, true) : nullptr;
      if (slot && !*slot) {
        auto* entry = pool_new<origin_entry>(info->abfd);
        if (entry) {
          *entry = result;
          entry->key = key;
          *slot = entry;
        } else {
          info->origins->clear_slot(slot);
        }
      }
    }
  }
  // Reading with the function's own name in place would have kept that name unless a linkage
  // name replaced it.
  if (result.saw_linkage) {
    f->name = result.name;
    f->is_linkage = true;
  } else if (!f->name && result.name) {
    f->name = result.name;
    f->is_linkage = result.is_linkage;
  }
  *file = result.decl_file;
  *line = result.decl_line;
  return true;
}

// The nesting of the scan: for each open level, the nearest enclosing function record.
struct scan_stack {
  function_record** levels = nullptr;
  uint64_t depth = 0;
  uint64_t room = 0;
  ~scan_stack() { std::free(levels); }
  function_record* enclosing() const { return depth ? levels[depth - 1] : nullptr; }
  bool push(function_record* f) {
    if (depth == room && !grow_heap_array(reinterpret_cast<void**>(&levels), &room, depth + 1,
                                          sizeof(function_record*)))
      return false;
    levels[depth++] = f;
    return true;
  }
};

// A file attribute (decl_file, call_file) names an entry of the unit's line table; a value of
// another form leaves `*file` as it is.
void take_file(comp_unit* unit, const attribute_value& v, const char** file) {
  if (is_integer_form(v)) *file = compose_file_name(unit->file->abfd, unit->lines, v.u);
}

// A line attribute (decl_line, call_line); a value of another form leaves `*line` as it is.
void take_line(const attribute_value& v, uint32_t* line) {
  if (is_integer_form(v)) *line = static_cast<uint32_t>(v.u);
}

void read_function_attribute(comp_unit* unit, function_record* f, attribute_value& v, orx_vma* low,
                             orx_vma* high, bool* high_relative, bool* failed) {
  switch (v.name) {
    case DW_AT_name:
      resolve_value(unit, &v);
      if (is_string_form(v) && v.kind == attribute_value::text && !f->name) {
        f->name = v.s;
        f->is_linkage = language_is_unmangled(unit->language);
      }
      break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
      resolve_value(unit, &v);
      if (is_string_form(v) && v.kind == attribute_value::text) {
        f->name = v.s;
        f->is_linkage = true;
      }
      break;
    case DW_AT_abstract_origin:
    case DW_AT_specification: {
      if (!is_integer_form(v)) break;
      // The entry's own declaring file and line (an out-of-line definition has them) win over
      // those of the declaration it completes.
      const char* file = nullptr;
      uint32_t line = 0;
      if (!resolve_function_origin(unit, v, f, &file, &line)) *failed = true;
      if (!f->file) f->file = file;
      if (!f->line) f->line = line;
      break;
    }
    case DW_AT_decl_file: take_file(unit, v, &f->file); break;
    case DW_AT_decl_line: take_line(v, &f->line); break;
    case DW_AT_call_file: take_file(unit, v, &f->call_file); break;
    case DW_AT_call_line: take_line(v, &f->call_line); break;
    case DW_AT_low_pc:
      resolve_value(unit, &v);
      if (is_integer_form(v)) *low = v.u;
      break;
    case DW_AT_high_pc:
      resolve_value(unit, &v);
      if (is_integer_form(v)) {
        *high = v.u;
        *high_relative = v.form != DW_FORM_addr && !is_addrx_form(v.form);
      }
      break;
    case DW_AT_ranges:
      if (is_integer_form(v)) {
        bool ok = true;
        uint64_t offset = range_list_offset(unit, v, &ok);
        if (!ok || !read_unit_ranges(unit, &f->ranges, &f->has_ranges, false, offset))
          *failed = true;
      }
      break;
    default: break;
  }
}

void read_variable_attribute(comp_unit* unit, variable_record* var, attribute_value& v) {
  orx* abfd = unit->file->abfd;
  if (v.name == DW_AT_name) resolve_value(unit, &v);
  switch (v.name) {
    case DW_AT_location:
      if (v.kind == attribute_value::block && is_block_form(v.form) && v.block_size > 0) {
        const orx_byte op = v.block_data[0];
        if (op == DW_OP_addr) {
          var->on_stack = false;
          if (v.block_size == uint64_t{unit->address_size} + 1) {
            byte_cursor c(v.block_data + 1, unit->address_size, abfd->target->data);
            var->address = read_address(unit, c);
            var->has_address = true;
          }
        } else if (op == DW_OP_addrx) {
          byte_cursor c(v.block_data + 1, v.block_size - 1, abfd->target->data);
          uint64_t index;
          if (read_uleb(c, &index) && c.remaining() == 0) {
            attribute_value a{};
            a.form = DW_FORM_addrx;
            a.kind = attribute_value::none;
            a.u = index;
            resolve_value(unit, &a);
            if (a.kind == attribute_value::number) {
              var->on_stack = false;
              var->address = a.u;
              var->has_address = true;
            }
          }
        }
      }
      break;
    case DW_AT_name:
      if (is_string_form(v) && v.kind == attribute_value::text) var->name = v.s;
      break;
    case DW_AT_decl_file: take_file(unit, v, &var->file); break;
    case DW_AT_decl_line: take_line(v, &var->line); break;
    case DW_AT_external:
      if (is_integer_form(v) && v.u != 0) var->on_stack = false;
      break;
    case DW_AT_specification:
      if (is_integer_form(v) && v.u != 0) {
        bool linkage = false;
        const char* file = nullptr;
        uint32_t line = 0;
        if (!resolve_origin(unit, v, 0, {&var->name, &linkage, &file, &line}))
          dwarf_report("DWARF error: could not find variable declaration at offset 0x%lx",
                       static_cast<unsigned long>(v.u));
        if (!var->file) var->file = file;
        if (!var->line) var->line = line;
      }
      break;
    default: break;
  }
}

}  // namespace

namespace {

// A little-endian value of 1, 2, 4 or 8 bytes (inlined into the scan's value reads).
[[gnu::always_inline]] inline uint64_t load_le(const orx_byte* p, uint64_t width) {
  switch (width) {
    case 1: return p[0];
    case 2: return p[0] | (uint64_t{p[1]} << 8);
    case 4: return p[0] | (uint64_t{p[1]} << 8) | (uint64_t{p[2]} << 16) | (uint64_t{p[3]} << 24);
    default: {
      uint64_t v = 0;
      for (uint64_t i = width; i > 0; --i) v = (v << 8) | p[i - 1];
      return v;
    }
  }
}

// The raw value of a read step that the plan says how to take at once: the number, offset or
// index, and the position after it; false when it does not fit (read_form_value then reads it).
[[gnu::always_inline]] inline bool take_raw(const plan_step& step, const dwarf_buffer& info,
                                            uint64_t at, uint64_t end, uint64_t* value,
                                            uint64_t* next) {
  if (step.width == 0 || at >= end) return false;
  if (step.width != plan_leb) {
    if (step.width > end - at) return false;
    *value = load_le(info.data + at, step.width);
    *next = at + step.width;
    return true;
  }
  return scan_uleb(info.data, at, end, value, next);
}

// Reads one value as read_form_value does, at once when the plan says how.
bool take_value(comp_unit* unit, const plan_step& step, const attr_spec& spec,
                const dwarf_buffer& info, uint64_t* pos, uint64_t end, attribute_value* v) {
  uint64_t value, next;
  if (take_raw(step, info, *pos, end, &value, &next)) {
    v->form = spec.form;
    v->kind = step.number ? attribute_value::number : attribute_value::none;
    v->u = value;
    v->s = nullptr;
    v->block_data = nullptr;
    v->block_size = 0;
    *pos = next;
    return true;
  }
  return read_form_value(unit, spec.form, spec.implicit_const, info, pos, end, v);
}

// Entry `index` of a table of 4-byte little-endian entries at `base` of a loaded section, when
// the section holds it; false otherwise, and the general reader then finds out why.
[[gnu::always_inline]] inline bool quick_entry32(const dwarf_buffer& b, uint64_t base,
                                                 uint64_t index, uint64_t* value) {
  if (!b.loaded || base > b.size || index >= (b.size - base) / 4) return false;
  *value = load_le(b.data + base + index * 4, 4);
  return true;
}

// indexed_address, read at once from a loaded table of 4-byte addresses of a little-endian file.
[[gnu::always_inline]] inline bool quick_indexed_address(comp_unit* unit, bool little,
                                                         uint64_t index, orx_vma* out) {
  if (little && unit->has_addr_base && unit->address_size == 4 &&
      quick_entry32(unit->file->sections[dwarf_addr], unit->addr_base, index, out))
    return true;
  return indexed_address(unit, index, out);
}

// indexed_string, read at once from loaded 4-byte string offsets of a little-endian file.
[[gnu::always_inline]] inline const char* quick_indexed_string(comp_unit* unit, bool little,
                                                               uint64_t index) {
  const dwarf_buffer& strings = unit->file->sections[dwarf_str];
  uint64_t offset;
  if (little && unit->has_str_offsets_base && unit->offset_size == 4 &&
      quick_entry32(unit->file->sections[dwarf_str_offsets], unit->str_offsets_base, index,
                    &offset) &&
      strings.loaded && offset < strings.size) {
    const char* s = reinterpret_cast<const char*>(strings.data + offset);
    return *s ? s : nullptr;
  }
  return indexed_string(unit, index);
}

// What a function's read step with an op other than `generic` does with its raw value, as
// read_function_attribute does with the value read_form_value gives.
void apply_function_op(comp_unit* unit, bool little, function_record* f, plan_step::op_t op,
                       uint64_t value, orx_vma* low, orx_vma* high, bool* high_relative) {
  orx* abfd = unit->file->abfd;
  switch (op) {
    case plan_step::name_index:
    case plan_step::name_strp: {
      const char* s = op == plan_step::name_index ? quick_indexed_string(unit, little, value)
                                                  : string_at(unit->file, dwarf_str, value);
      if (s && !f->name) {
        f->name = s;
        f->is_linkage = language_is_unmangled(unit->language);
      }
      break;
    }
    case plan_step::decl_file: f->file = compose_file_name(abfd, unit->lines, value); break;
    case plan_step::decl_line: f->line = static_cast<uint32_t>(value); break;
    case plan_step::call_file: f->call_file = compose_file_name(abfd, unit->lines, value); break;
    case plan_step::call_line: f->call_line = static_cast<uint32_t>(value); break;
    case plan_step::low_address: *low = value; break;
    case plan_step::low_index: (void)quick_indexed_address(unit, little, value, low); break;
    case plan_step::high_offset:
      *high = value;
      *high_relative = true;
      break;
    case plan_step::high_address:
      *high = value;
      *high_relative = false;
      break;
    case plan_step::high_index:
      if (quick_indexed_address(unit, little, value, high)) *high_relative = false;
      break;
    case plan_step::generic: break;
  }
}

// Steps over one value as read_form_value would.
bool skip_value(comp_unit* unit, const attr_spec& spec, const dwarf_buffer& info, uint64_t* pos,
                uint64_t end) {
  const uint64_t at = *pos;
  if (at < end) {
    const int64_t fixed = fixed_form_size(unit, spec.form);
    if (fixed >= 0) {
      *pos = static_cast<uint64_t>(fixed) > end - at ? end : at + static_cast<uint64_t>(fixed);
      return true;
    }
  }
  return skip_form_value(unit, spec.form, spec.implicit_const, info, pos, end);
}

bool is_function_attribute(uint32_t name) {
  switch (name) {
    case DW_AT_name:
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
    case DW_AT_abstract_origin:
    case DW_AT_specification:
    case DW_AT_decl_file:
    case DW_AT_decl_line:
    case DW_AT_call_file:
    case DW_AT_call_line:
    case DW_AT_low_pc:
    case DW_AT_high_pc:
    case DW_AT_ranges: return true;
    default: return false;
  }
}

bool is_variable_attribute(uint32_t name) {
  switch (name) {
    case DW_AT_location:
    case DW_AT_name:
    case DW_AT_decl_file:
    case DW_AT_decl_line:
    case DW_AT_external:
    case DW_AT_specification: return true;
    default: return false;
  }
}

// How a read step takes a value of `form` at once from a little-endian file (plan_step::width and
// number); false when read_form_value must read it.
bool direct_read(const comp_unit* unit, uint32_t form, uint8_t* width, bool* number) {
  *number = true;
  switch (form) {
    case DW_FORM_data1:
    case DW_FORM_ref1:
    case DW_FORM_flag: *width = 1; return true;
    case DW_FORM_data2:
    case DW_FORM_ref2: *width = 2; return true;
    case DW_FORM_data4:
    case DW_FORM_ref4: *width = 4; return true;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8: *width = 8; return true;
    case DW_FORM_sec_offset:
    case DW_FORM_QRV_ref_alt: *width = unit->offset_size; return true;
    case DW_FORM_addr: *width = unit->address_size; return true;
    case DW_FORM_udata:
    case DW_FORM_ref_udata: *width = plan_leb; return true;
    default: break;
  }
  *number = false;
  switch (form) {
    case DW_FORM_strx1:
    case DW_FORM_addrx1: *width = 1; return true;
    case DW_FORM_strx2:
    case DW_FORM_addrx2: *width = 2; return true;
    case DW_FORM_strx4:
    case DW_FORM_addrx4: *width = 4; return true;
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_QRV_strp_alt: *width = unit->offset_size; return true;
    case DW_FORM_strx:
    case DW_FORM_addrx: *width = plan_leb; return true;
    default: return false;
  }
}

// What a function's entry does at once with a value of this attribute and form (one that
// direct_read takes), as read_function_attribute would; `generic` when that reader must do it.
plan_step::op_t function_op(const attr_spec& spec) {
  const uint32_t form = spec.form;
  const bool strx = form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4);
  const bool addrx = form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
  const bool data = form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4 ||
                    form == DW_FORM_data8 || form == DW_FORM_udata;
  switch (spec.name) {
    case DW_AT_name:
      return strx                   ? plan_step::name_index
             : form == DW_FORM_strp ? plan_step::name_strp
                                    : plan_step::generic;
    case DW_AT_decl_file: return data ? plan_step::decl_file : plan_step::generic;
    case DW_AT_decl_line: return data ? plan_step::decl_line : plan_step::generic;
    case DW_AT_call_file: return data ? plan_step::call_file : plan_step::generic;
    case DW_AT_call_line: return data ? plan_step::call_line : plan_step::generic;
    case DW_AT_low_pc:
      return form == DW_FORM_addr ? plan_step::low_address
             : addrx              ? plan_step::low_index
                                  : plan_step::generic;
    case DW_AT_high_pc:
      return form == DW_FORM_addr ? plan_step::high_address
             : addrx              ? plan_step::high_index
             : data               ? plan_step::high_offset
                                  : plan_step::generic;
    default: return plan_step::generic;
  }
}

// The key of the plans for a unit: what the sizes of its values and their reading depend on.
uint32_t plan_key_of(const comp_unit* unit, bool little) {
  return 0x200u | (little ? 0x400u : 0u) | (unit->version == 2 ? 0x100u : 0u) |
         (uint32_t{unit->offset_size} << 4) | unit->address_size;
}

// The abbreviation's plan for the unit (whose plan key is `key`), made on first need; null when
// it cannot be made.
const plan_step* abbrev_plan(orx* abfd, abbrev_entry* abbrev, const comp_unit* unit, bool little,
                             uint32_t key) {
  if (abbrev->plan_key == key) return abbrev->plan;
  const bool function = is_function_tag(abbrev->tag);
  const bool variable = is_variable_tag(abbrev->tag);
  // At most one step per attribute.
  auto* plan = pool_new_array<plan_step>(abfd, abbrev->attr_count ? abbrev->attr_count : 1);
  if (!plan) return nullptr;
  uint32_t n = 0;
  for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
    const attr_spec& spec = abbrev->attrs[i];
    const bool wanted = function   ? is_function_attribute(spec.name)
                        : variable ? is_variable_attribute(spec.name)
                                   : false;
    if (wanted) {
      plan_step step{plan_step::read, plan_step::generic, 0, false, i, 1, 0};
      if (little && !direct_read(unit, spec.form, &step.width, &step.number)) step.width = 0;
      if (function && step.width != 0) step.op = function_op(spec);
      plan[n++] = step;
      continue;
    }
    const int64_t size = fixed_form_size(unit, spec.form);
    if (size >= 0) {
      if (n > 0 && plan[n - 1].kind == plan_step::fixed_run) {
        ++plan[n - 1].count;
        plan[n - 1].bytes += static_cast<uint64_t>(size);
      } else {
        plan[n++] = {plan_step::fixed_run,       plan_step::generic, 0, false, i, 1,
                     static_cast<uint64_t>(size)};
      }
      continue;
    }
    plan[n++] = {is_leb_form(spec.form)                                       ? plan_step::leb
                 : spec.form == DW_FORM_exprloc || spec.form == DW_FORM_block ? plan_step::block
                                                                              : plan_step::skip,
                 plan_step::generic,
                 0,
                 false,
                 i,
                 1,
                 0};
  }
  abbrev->plan = plan;
  abbrev->plan_count = n;
  abbrev->plan_key = key;
  abbrev->plan_kind = function   ? plan_kind_function
                      : variable ? plan_kind_variable
                                 : plan_kind_other;
  return plan;
}

// A cleared function record of the file's pool. Units hold thousands of them; they are carved
// a block at a time, so that a record costs no pool call of its own.
function_record* new_function_record(dwarf2_debug_file* file) {
  constexpr uint32_t block = 64;
  static_assert(std::is_trivially_destructible_v<function_record>);
  if (file->spare_function_count == 0) {
    // Each record is cleared when it is handed out.
    file->spare_functions =
        static_cast<function_record*>(orx_pool_alloc(file->abfd, block * sizeof(function_record)));
    if (!file->spare_functions) return nullptr;
    file->spare_function_count = block;
  }
  --file->spare_function_count;
  function_record* f = file->spare_functions++;
  *f = function_record{};
  return f;
}

}  // namespace

bool scan_unit_for_symbols(comp_unit* unit) {
  dwarf2_debug_file* file = unit->file;
  orx* abfd = file->abfd;
  const dwarf_buffer& info = file->sections[dwarf_info];
  uint64_t pos = unit->first_child;
  const uint64_t end = unit->end;
  const uint64_t data_end = end < info.size ? end : info.size;
  const bool little = abfd->target->data.get_u32 == orx_getl32;
  const uint32_t key = plan_key_of(unit, little);
  scan_stack stack;
  // Level 0 is the root entry's children; the walk ends when that level closes.
  if (!stack.push(nullptr)) return false;
  uint32_t variables = 0;
  while (pos < end && stack.depth > 0) {
    uint64_t number;
    if (pos < data_end && info.data[pos] < 0x80) {
      number = info.data[pos++];
    } else {
      byte_cursor c(info.data + pos, end - pos, abfd->target->data);
      if (!read_uleb(c, &number)) break;
      pos += c.position();
    }
    if (number == 0) {
      --stack.depth;
      continue;
    }
    abbrev_entry* abbrev = lookup_abbrev(unit->abbrevs, number);
    if (!abbrev) {
      if (file->last_missing_abbrev != number) {
        file->last_missing_abbrev = number;
        dwarf_report("DWARF error: could not find abbrev number %u", static_cast<unsigned>(number));
      }
      orx_set_error(orx_err_bad_value);
      return false;
    }
    const plan_step* plan =
        abbrev->plan_key == key ? abbrev->plan : abbrev_plan(abfd, abbrev, unit, little, key);
    if (!plan) return false;
    function_record* f = nullptr;
    variable_record* var = nullptr;
    if (abbrev->plan_kind == plan_kind_function) {
      f = new_function_record(file);
      if (!f) return false;
      f->tag = static_cast<uint16_t>(abbrev->tag);
      if (abbrev->tag == DW_TAG_inlined_subroutine) f->caller = stack.enclosing();
      f->next = unit->functions;
      unit->functions = f;
      ++unit->function_count;
    } else if (abbrev->plan_kind == plan_kind_variable) {
      var = pool_new<variable_record>(abfd);
      if (!var) return false;
      var->tag = static_cast<uint16_t>(abbrev->tag);
      var->on_stack = true;
      var->unit = unit;
      var->order = variables++;
      var->next = unit->variables;
      unit->variables = var;
    }
    orx_vma low = 0, high = 0;
    bool high_relative = true;
    bool failed = false;
    for (uint32_t k = 0; k < abbrev->plan_count; ++k) {
      const plan_step& step = plan[k];
      switch (step.kind) {
        case plan_step::fixed_run:
          // When the run ends before the unit does, every value in it fits and starts inside.
          if (step.bytes < data_end - pos) {
            pos += step.bytes;
          } else {
            for (uint32_t i = step.first; i < step.first + step.count; ++i)
              if (!skip_value(unit, abbrev->attrs[i], info, &pos, data_end)) return false;
          }
          break;
        case plan_step::leb:
          if (pos < data_end) {
            while (pos < data_end && (info.data[pos] & 0x80)) ++pos;
            if (pos < data_end) ++pos;
            break;
          }
          [[fallthrough]];
        case plan_step::block:
          // An LEB128 length and that many bytes; running out of either ends at the unit's end.
          if (step.kind == plan_step::block && pos < data_end) {
            uint64_t length = 0;
            unsigned shift = 0;
            uint64_t p = pos;
            bool ended = false;
            for (; p < data_end; ++p) {
              const orx_byte b = info.data[p];
              if (shift < 64) length |= static_cast<uint64_t>(b & 0x7f) << shift;
              shift += 7;
              if (!(b & 0x80)) {
                ended = true;
                ++p;
                break;
              }
            }
            pos = !ended || p >= data_end || length > data_end - p ? data_end : p + length;
            break;
          }
          [[fallthrough]];
        case plan_step::skip:
          if (!skip_value(unit, abbrev->attrs[step.first], info, &pos, data_end)) return false;
          break;
        case plan_step::read: {
          const attr_spec& spec = abbrev->attrs[step.first];
          if (f && step.op != plan_step::generic) {
            uint64_t value, next;
            if (take_raw(step, info, pos, data_end, &value, &next)) {
              pos = next;
              apply_function_op(unit, little, f, step.op, value, &low, &high, &high_relative);
              break;
            }
          }
          attribute_value v;
          if (!take_value(unit, step, spec, info, &pos, data_end, &v)) return false;
          v.name = spec.name;
          if (f)
            read_function_attribute(unit, f, v, &low, &high, &high_relative, &failed);
          else
            read_variable_attribute(unit, var, v);
          break;
        }
      }
    }
    if (failed) return false;
    if (f && high != 0) {
      if (high_relative) high += low;
      add_range(unit, &f->ranges, &f->has_ranges, low, high, false);
    }
    if (abbrev->has_children && !stack.push(f ? f : stack.enclosing())) return false;
  }
  return true;
}
