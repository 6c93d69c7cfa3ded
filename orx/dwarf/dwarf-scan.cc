// The scan of a unit's entries into function records (subprograms, entry points and inlined
// calls, with their names, declaring lines and ranges) and variable records, and the lookup of
// the names and lines of the entries that abstract origins and completed declarations point to.
#include <cstdlib>
#include <cstring>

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

// The nesting of the scan: for each open level, the nearest enclosing function record.
struct scan_stack {
  function_record** levels = nullptr;
  uint64_t depth = 0;
  uint64_t room = 0;
  ~scan_stack() { std::free(levels); }
  function_record* enclosing() const { return depth ? levels[depth - 1] : nullptr; }
  bool push(function_record* f) {
    if (!grow_heap_array(reinterpret_cast<void**>(&levels), &room, depth + 1,
                         sizeof(function_record*)))
      return false;
    levels[depth++] = f;
    return true;
  }
};

void read_function_attribute(comp_unit* unit, function_record* f, attribute_value& v, orx_vma* low,
                             orx_vma* high, bool* high_relative, bool* failed) {
  orx* abfd = unit->file->abfd;
  switch (v.name) {
    case DW_AT_name:
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
    case DW_AT_low_pc:
    case DW_AT_high_pc: resolve_value(unit, &v); break;
    default: break;
  }
  switch (v.name) {
    case DW_AT_name:
      if (is_string_form(v) && v.kind == attribute_value::text && !f->name) {
        f->name = v.s;
        f->is_linkage = language_is_unmangled(unit->language);
      }
      break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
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
      if (!resolve_origin(unit, v, 0, {&f->name, &f->is_linkage, &file, &line})) *failed = true;
      if (!f->file) f->file = file;
      if (!f->line) f->line = line;
      break;
    }
    case DW_AT_decl_file:
      if (is_integer_form(v)) f->file = compose_file_name(abfd, unit->lines, v.u);
      break;
    case DW_AT_decl_line:
      if (is_integer_form(v)) f->line = static_cast<uint32_t>(v.u);
      break;
    case DW_AT_call_file:
      if (is_integer_form(v)) f->call_file = compose_file_name(abfd, unit->lines, v.u);
      break;
    case DW_AT_call_line:
      if (is_integer_form(v)) f->call_line = static_cast<uint32_t>(v.u);
      break;
    case DW_AT_low_pc:
      if (is_integer_form(v)) *low = v.u;
      break;
    case DW_AT_high_pc:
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
    case DW_AT_decl_file:
      if (is_integer_form(v)) var->file = compose_file_name(abfd, unit->lines, v.u);
      break;
    case DW_AT_decl_line:
      if (is_integer_form(v)) var->line = static_cast<uint32_t>(v.u);
      break;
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

bool scan_unit_for_symbols(comp_unit* unit) {
  dwarf2_debug_file* file = unit->file;
  orx* abfd = file->abfd;
  const dwarf_buffer& info = file->sections[dwarf_info];
  uint64_t pos = unit->first_child;
  const uint64_t end = unit->end;
  scan_stack stack;
  // Level 0 is the root entry's children; the walk ends when that level closes.
  if (!stack.push(nullptr)) return false;
  uint64_t order = 0;
  while (pos < end && stack.depth > 0) {
    byte_cursor c(info.data + pos, end - pos, abfd->target->data);
    uint64_t number;
    if (!read_uleb(c, &number)) break;
    pos += c.position();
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
    function_record* f = nullptr;
    variable_record* var = nullptr;
    if (is_function_tag(abbrev->tag)) {
      f = pool_new<function_record>(abfd);
      if (!f) return false;
      f->tag = static_cast<uint16_t>(abbrev->tag);
      if (abbrev->tag == DW_TAG_inlined_subroutine) f->caller = stack.enclosing();
      f->next = unit->functions;
      unit->functions = f;
      ++unit->function_count;
      (void)order;
    } else if (is_variable_tag(abbrev->tag)) {
      var = pool_new<variable_record>(abfd);
      if (!var) return false;
      var->tag = static_cast<uint16_t>(abbrev->tag);
      var->on_stack = true;
      var->next = unit->variables;
      unit->variables = var;
    }
    orx_vma low = 0, high = 0;
    bool high_relative = true;
    bool failed = false;
    for (uint32_t i = 0; i < abbrev->attr_count; ++i) {
      const attr_spec& spec = abbrev->attrs[i];
      attribute_value v{};
      if (!read_form_value(unit, spec.form, spec.implicit_const, info, &pos, end, &v)) return false;
      v.name = spec.name;
      if (f)
        read_function_attribute(unit, f, v, &low, &high, &high_relative, &failed);
      else if (var)
        read_variable_attribute(unit, var, v);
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
