// The stabs fallback: the ".stab" symbol table of an object, indexed by function, for the line
// of an address.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orx/dwarf/dwarf2.h"

namespace {

// One stab: string offset (4 bytes), type (1), other (1), description (2), value (4).
inline constexpr uint64_t stab_entry_size = 12;

// The stab types the index and the walk use.
enum : uint8_t {
  n_undf = 0x00,    // a unit header: the value is the size of the unit's strings
  n_fun = 0x24,     // a function; an empty name ends it, with its size as the value
  n_sline = 0x44,   // a line in the text segment
  n_dsline = 0x46,  // a line in the data segment
  n_bsline = 0x48,  // a line in the bss segment
  n_so = 0x64,      // a source file; an empty name ends the unit
  n_sol = 0x84,     // an included source file
};

// One decoded stab.
struct stab_entry {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// One index record: a stretch of stabs that starts a function or a source file at `address`.
// The walk of a query covers the stabs [first, end).
struct stab_index_record {
  orx_vma address;
  uint64_t first;
  uint64_t end;
  uint64_t string_base;       // the unit's first string offset, for the names the walk meets
  const char* directory;      // null unless two source-file stabs came in a row
  const char* file;           // null after the end of a unit
  const char* function;       // the function stab's text, type and all; null outside functions
  const char* function_name;  // that text cut at ':', made on first use (pool)
};

// A relative file name joined to its directory, kept in the pool for the descriptor's life.
struct joined_name {
  const char* directory;
  const char* file;
  const char* text;
};

hashval_t hash_joined(const void* entry) {
  const auto* j = static_cast<const joined_name*>(entry);
  const void* key[2] = {j->directory, j->file};
  return hash_bytes(key, sizeof key);
}

bool joined_equal(const void* entry, const void* key) {
  const auto* a = static_cast<const joined_name*>(entry);
  const auto* b = static_cast<const joined_name*>(key);
  return a->directory == b->directory && a->file == b->file;
}

}  // namespace

struct stab_info {
  orx* abfd = nullptr;
  orx_byte* stabs = nullptr;  // the relocated ".stab" contents (heap)
  uint64_t stab_count = 0;
  char* strings = nullptr;  // the ".stabstr" contents with one NUL after them (heap)
  uint64_t string_size = 0;
  // Ascending by address, the last a sentinel (heap); null when the file has no usable stabs.
  stab_index_record* index = nullptr;
  uint64_t index_count = 0;
  uint64_t last_hit = UINT64_MAX;  // the index record of the previous answer
  hash_table joined{hash_joined, joined_equal};
};

namespace {

stab_entry decode_stab(const stab_info* info, const orx_swap_slots& order, uint64_t i) {
  byte_cursor c(info->stabs + i * stab_entry_size, stab_entry_size, order);
  stab_entry e;
  e.strx = c.u32();
  e.type = c.u8();
  (void)c.u8();
  e.desc = c.u16();
  e.value = c.u32();
  return e;
}

// The text of a stab, or null when its offset lies outside ".stabstr".
const char* stab_string(const stab_info* info, uint64_t base, uint32_t strx) {
  uint64_t offset;
  if (!checked_add(base, strx, &offset) || offset >= info->string_size) return nullptr;
  return info->strings + offset;
}

bool is_empty(const char* text) { return !text || !*text; }

// Whether a relocation is a plain 32-bit absolute one against a symbol: ELF R_386_32 or COFF
// dir32, the only kinds the compilers put in ".stab".
bool is_plain_absolute32(const orx* abfd, const reloc_howto_type* howto) {
  if (!howto || howto->size != 4 || howto->bitsize != 32 || howto->pc_relative ||
      howto->dst_mask != 0xffffffff)
    return false;
  switch (abfd->target->flavour) {
    case orx_flavour_elf: return howto->type == 1;
    case orx_flavour_coff: return howto->type == 6;
    default: return false;
  }
}

orx_vma symbol_address(const asymbol* sym) {
  const asection* s = sym->section;
  if (!s || orx_is_und_section(s) || orx_is_com_section(s)) return 0;
  return sym->value + dwarf_section_address(nullptr, s);
}

enum class load_result { ok, unusable, failed };

// Applies the relocations of ".stab" in a relocatable object. Anything but a plain 32-bit
// absolute relocation inside the section against a valid symbol makes the table unusable, as
// does a relocation table the reader refuses (it reports why).
load_result relocate_stabs(orx* abfd, asection* section, asymbol** symbols, orx_byte* buffer,
                           uint64_t size) {
  const bool relocatable =
      (abfd->flags & FILE_HAS_RELOCS) && !(abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC));
  if (!relocatable || !(section->flags & SECT_RELOC) || !symbols ||
      !abfd->target->reloc_table_bound || !abfd->target->read_relocs)
    return load_result::ok;
  long bound = abfd->target->reloc_table_bound(abfd, section);
  if (bound < 0) return load_result::unusable;
  if (bound == 0) return load_result::ok;
  auto** relocs = static_cast<arelent**>(orx_heap_alloc(static_cast<uint64_t>(bound)));
  if (!relocs) return load_result::failed;
  long count = abfd->target->read_relocs(abfd, section, relocs, symbols);
  if (count < 0) {
    std::free(relocs);
    return load_result::unusable;
  }
  const orx_swap_slots& order = abfd->target->data;
  const bool coff = abfd->target->flavour == orx_flavour_coff;
  for (long i = 0; i < count; ++i) {
    const arelent* r = relocs[i];
    const asymbol* sym = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
    if (!is_plain_absolute32(abfd, r->howto) || !sym || sym == orx_und_section.section_symbol ||
        r->address > size || 4 > size - r->address) {
      std::free(relocs);
      orx_report("unsupported .stab relocation");
      orx_set_error(orx_err_bad_operation);
      return load_result::unusable;
    }
    orx_byte* at = buffer + r->address;
    // A COFF addend only cancels what a linker adds back: the symbol's address is the value.
    uint64_t value = symbol_address(sym) + (coff ? 0 : r->addend);
    if (r->howto->partial_inplace) value += order.get_u32(at);
    order.put_32(value, at);
  }
  std::free(relocs);
  return load_result::ok;
}

// Reads a section whole into a heap buffer with one NUL after its contents. A section the file
// cannot hold gives null with `*implausible` set.
orx_byte* read_section(orx* abfd, asection* section, uint64_t* size_out, bool* implausible) {
  *implausible = orx_section_size_implausible(abfd, section);
  if (*implausible) return nullptr;
  uint64_t size;
  orx_byte* data = alloc_section_buffer(abfd, section, &size);
  if (!data) return nullptr;
  if (size != 0 && !orx_read_section(abfd, section, data, 0, size)) {
    std::free(data);
    return nullptr;
  }
  *size_out = size;
  return data;
}

// Builds the index: one record per source-file and function stab and per end of a function or
// unit, in address order, then a sentinel.
bool build_index(stab_info* info) {
  const orx_swap_slots& order = info->abfd->target->data;
  const uint64_t n = info->stab_count;
  uint64_t records = 1;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t type = decode_stab(info, order, i).type;
    if (type == n_so || type == n_fun) ++records;
  }
  uint64_t bytes;
  if (!checked_mul(records, sizeof(stab_index_record), &bytes)) {
    orx_set_error(orx_err_out_of_memory);
    return false;
  }
  auto* index = static_cast<stab_index_record*>(orx_heap_alloc(bytes));
  if (!index) return false;

  uint64_t count = 0;
  uint64_t base = 0;
  uint64_t next_base = 0;
  const char* directory = nullptr;
  const char* file = nullptr;
  bool in_function = false;
  orx_vma function_start = 0;
  bool previous_was_file = false;
  auto add = [&](orx_vma address, uint64_t at, const char* function) {
    if (count > 0) index[count - 1].end = at;
    index[count++] = {address, at + 1, n, base, directory, file, function, nullptr};
  };
  for (uint64_t i = 0; i < n; ++i) {
    const stab_entry e = decode_stab(info, order, i);
    const bool was_file = previous_was_file;
    previous_was_file = false;
    switch (e.type) {
      case n_undf:
        // A new unit: its string offsets start where the previous unit's strings end.
        base = next_base;
        if (!checked_add(base, e.value, &next_base)) next_base = UINT64_MAX;
        break;
      case n_so: {
        const char* name = stab_string(info, base, e.strx);
        in_function = false;
        if (is_empty(name)) {
          directory = nullptr;
          file = nullptr;
          add(e.value, i, nullptr);
        } else if (was_file && count > 0) {
          // Two source-file stabs in a row: the first named the directory.
          stab_index_record& r = index[count - 1];
          directory = r.file;
          file = name;
          r.directory = directory;
          r.file = file;
          r.first = i + 1;
        } else {
          directory = nullptr;
          file = name;
          add(e.value, i, nullptr);
          previous_was_file = true;
        }
        break;
      }
      case n_fun: {
        const char* name = stab_string(info, base, e.strx);
        if (!is_empty(name)) {
          in_function = true;
          function_start = e.value;
          add(e.value, i, name);
        } else if (in_function) {
          // The end of the function: the value is its size.
          in_function = false;
          add(function_start + e.value, i, nullptr);
        }
        break;
      }
      default: break;
    }
  }
  if (count > 0) index[count - 1].end = n;
  index[count++] = {UINT64_MAX, n, n, base, nullptr, nullptr, nullptr, nullptr};
  std::stable_sort(
      index, index + count,
      [](const stab_index_record& a, const stab_index_record& b) { return a.address < b.address; });
  info->index = index;
  info->index_count = count;
  return true;
}

// Reads ".stab" and ".stabstr" and builds the index; false on a failure that ends the query.
// Sections the file cannot hold and unsupported relocations leave the file without an index.
bool load(stab_info* info, orx* abfd, asymbol** symbols) {
  asection* stab = orx_find_section(abfd, ".stab");
  asection* strings = orx_find_section(abfd, ".stabstr");
  if (!stab || !strings || !(stab->flags & SECT_HAS_CONTENTS) ||
      !(strings->flags & SECT_HAS_CONTENTS))
    return true;
  uint64_t stab_size = 0;
  bool implausible = false;
  orx_byte* stabs = read_section(abfd, stab, &stab_size, &implausible);
  if (!stabs) return implausible;
  load_result relocated = relocate_stabs(abfd, stab, symbols, stabs, stab_size);
  if (relocated != load_result::ok) {
    std::free(stabs);
    return relocated == load_result::unusable;
  }
  uint64_t string_size = 0;
  orx_byte* text = read_section(abfd, strings, &string_size, &implausible);
  if (!text) {
    std::free(stabs);
    return implausible;
  }
  info->stabs = stabs;
  info->stab_count = stab_size / stab_entry_size;  // a trailing partial entry is ignored
  info->strings = reinterpret_cast<char*>(text);
  info->string_size = string_size;
  if (!build_index(info)) {
    std::free(info->stabs);
    std::free(info->strings);
    info->stabs = nullptr;
    info->strings = nullptr;
    info->stab_count = 0;
    return false;
  }
  return true;
}

// The file name of an answer: a relative name joined to its directory, made once per pair.
const char* join_file(stab_info* info, const char* directory, const char* file) {
  if (!file || !directory || file[0] == '/' || !*directory) return file;
  joined_name key{directory, file, nullptr};
  if (auto* known = static_cast<joined_name*>(info->joined.find(&key))) return known->text;
  const std::size_t dir_length = std::strlen(directory);
  const std::size_t file_length = std::strlen(file);
  const bool slash = directory[dir_length - 1] != '/';
  char* text = static_cast<char*>(orx_pool_alloc(info->abfd, dir_length + slash + file_length + 1));
  auto* entry = pool_new<joined_name>(info->abfd);
  if (!text || !entry) return file;
  std::memcpy(text, directory, dir_length);
  if (slash) text[dir_length] = '/';
  std::memcpy(text + dir_length + slash, file, file_length + 1);
  *entry = {directory, file, text};
  void** slot = info->joined.find_slot(&key, true);
  if (slot) *slot = entry;
  return text;
}

const char* function_name(stab_info* info, stab_index_record* r) {
  if (!r->function) return nullptr;
  if (!r->function_name) {
    const char* colon = std::strchr(r->function, ':');
    r->function_name = colon ? orx_pool_strdup(info->abfd, r->function,
                                               static_cast<std::size_t>(colon - r->function))
                             : r->function;
  }
  return r->function_name;
}

// The index record whose stretch holds the address: the last one starting at or below it.
uint64_t find_record(stab_info* info, orx_vma address) {
  const stab_index_record* index = info->index;
  const uint64_t n = info->index_count;
  const uint64_t last = info->last_hit;
  if (last != UINT64_MAX && last + 1 < n && index[last].address <= address &&
      address < index[last + 1].address)
    return last;
  const stab_index_record* after =
      std::upper_bound(index, index + n, address,
                       [](orx_vma a, const stab_index_record& r) { return a < r.address; });
  if (after == index) return UINT64_MAX;
  return static_cast<uint64_t>(after - index) - 1;
}

}  // namespace

bool stab_find_nearest_line(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                            bool* found, const char** file, const char** function, unsigned* line,
                            stab_info** slot) {
  *found = false;
  stab_info* info = *slot;
  if (!info) {
    info = new (std::nothrow) stab_info;
    if (!info) {
      orx_set_error(orx_err_out_of_memory);
      return false;
    }
    info->abfd = abfd;
    *slot = info;
    if (!load(info, abfd, symbols)) return false;
  }
  if (!info->index || !section) return true;

  const orx_vma address = offset + dwarf_section_address(nullptr, section);
  const uint64_t at = find_record(info, address);
  if (at == UINT64_MAX || at + 1 >= info->index_count) return true;
  stab_index_record* r = &info->index[at];
  if (!r->file && !r->function) return true;
  info->last_hit = at;

  // Walk the stretch for the line at or before the address; inside a function the line values
  // are offsets from its start. The first line counts even when it starts after the address.
  const orx_swap_slots& order = abfd->target->data;
  const orx_vma line_base = r->function ? r->address : 0;
  const char* current = r->file;
  const char* line_file = r->file;
  unsigned found_line = 0;
  bool saw_line = false;
  for (uint64_t i = r->first; i < r->end && i < info->stab_count; ++i) {
    const stab_entry e = decode_stab(info, order, i);
    if (e.type == n_sol) {
      const char* name = stab_string(info, r->string_base, e.strx);
      if (!is_empty(name) && e.value <= address) current = name;
    } else if (e.type == n_sline || e.type == n_dsline || e.type == n_bsline) {
      const orx_vma at_line = line_base + e.value;
      if (!saw_line || at_line <= address) {
        found_line = e.desc;
        line_file = current;
      }
      saw_line = true;
      if (at_line > address) break;
    } else if (e.type == n_fun || e.type == n_so || e.type == n_undf) {
      break;
    }
  }
  *file = join_file(info, r->directory, saw_line ? line_file : current);
  if (function) *function = function_name(info, r);
  *line = found_line;
  *found = true;
  return true;
}

void stab_cleanup(stab_info** slot) {
  stab_info* info = *slot;
  if (info) {
    std::free(info->stabs);
    std::free(info->strings);
    std::free(info->index);
    delete info;
  }
  *slot = nullptr;
}
