// Short import-library members: a 20-byte header followed by the symbol name, the DLL name and,
// for export-as imports, the export name. Such a member is turned into a small COFF object with
// the sections, symbols and relocations that a full import object would carry: the import lookup
// and address entries (".idata$4", ".idata$5"), the hint/name entry (".idata$6"), the jump thunk
// (".text") of code imports, the "__imp_" pointer and the reference to the DLL's import descriptor.
//
// Everything is made at recognition time, so reading symbols and relocations later reads nothing
// from the file. The symbol records, relocations and section contents live in the descriptor's
// pool; the raw symbol records and the string table are heap blocks owned by the COFF format data,
// which the shared COFF cleanup frees.
#include <cstdlib>
#include <cstring>

#include "orx/coff/coff-format.h"
#include "orx/coff/coff.h"
#include "orx/coff/pe.h"

namespace {

const orx_swap_slots& le = orx_little_endian_slots;

constexpr std::size_t header_size = 20;
constexpr uint16_t i386_machine = 0x14c;
constexpr uint16_t characteristics = 0x104;  // line numbers stripped, 32-bit machine

// At most 7 symbols and 3 relocations are made; the tables have room for 8 of each.
constexpr unsigned max_symbols = 8;
constexpr unsigned max_relocs = 8;

// Relocation kinds of the i386 COFF table.
constexpr unsigned reloc_dir32 = 6;
constexpr unsigned reloc_rva32 = 7;

// Machines that other import libraries name; they are left to other readers.
constexpr uint16_t unhandled_machines[] = {0x0,   0x162, 0x166,  0x168,  0x184,  0x1a2,
                                           0x1a6, 0x1c0, 0x1c2,  0x200,  0x266,  0x284,
                                           0x366, 0x466, 0x5064, 0x6264, 0x8664, 0xaa64};
static_assert(sizeof unhandled_machines / sizeof unhandled_machines[0] == 18);

enum import_type : unsigned { import_code = 0, import_data = 1, import_const = 2 };
enum name_type : unsigned {
  name_ordinal = 0,
  name_plain = 1,
  name_no_prefix = 2,
  name_undecorate = 3,
  name_export_as = 4,
};

constexpr orx_byte jump_thunk[8] = {0xff, 0x25, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90};

constexpr const char imp_prefix[] = "__imp_";
constexpr const char descriptor_prefix[] = "__IMPORT_DESCRIPTOR_";

}  // namespace

// The working record of the synthesis.
struct pe_ILF_vars {
  orx* abfd;
  coff_symbol* symbols;         // canonical symbols (pool)
  asymbol** symbol_pointers;    // what relocations point at (pool)
  combined_entry_type* native;  // normalised raw entries (pool)
  uint32_t* conversion;         // raw index -> canonical index (pool)
  orx_byte* raw_symbols;        // 18-byte symbol records (heap, handed to the format data)
  arelent* relocs;              // every relocation made (pool)
  orx_byte* raw_relocs;         // 10-byte relocation records (pool)
  char* strings;                // 4-byte size field, then the names (heap, as above)
  uint64_t strings_capacity;
  uint64_t strings_used;
  unsigned symbol_count;
  int32_t section_number;  // the number of the last section made
  unsigned relocs_made;
  unsigned relocs_pending_from;  // first relocation not yet attached to a section
  uint16_t machine;
};

namespace {

// Frees the heap blocks the record still owns (those not yet handed to the format data).
void pe_ILF_release(pe_ILF_vars* vars) {
  std::free(vars->raw_symbols);
  std::free(vars->strings);
  vars->raw_symbols = nullptr;
  vars->strings = nullptr;
}

bool pe_ILF_allocate(pe_ILF_vars* vars, uint64_t strings_capacity) {
  orx* abfd = vars->abfd;
  vars->symbols = pool_new_array<coff_symbol>(abfd, max_symbols);
  vars->symbol_pointers = pool_new_array<asymbol*>(abfd, max_symbols + 1);
  vars->native = pool_new_array<combined_entry_type>(abfd, max_symbols);
  vars->conversion = pool_new_array<uint32_t>(abfd, max_symbols);
  vars->relocs = pool_new_array<arelent>(abfd, max_relocs);
  vars->raw_relocs = pool_new_array<orx_byte>(abfd, max_relocs * coff_disk::reloc_size);
  if (!vars->symbols || !vars->symbol_pointers || !vars->native || !vars->conversion ||
      !vars->relocs || !vars->raw_relocs)
    return false;
  vars->raw_symbols = static_cast<orx_byte*>(std::calloc(max_symbols, coff_disk::symbol_size));
  // The string table keeps one byte after its used length, as every COFF string table does.
  vars->strings = static_cast<char*>(std::calloc(1, strings_capacity + 1));
  if (!vars->raw_symbols || !vars->strings) {
    orx_set_error(orx_err_out_of_memory);
    return false;
  }
  vars->strings_capacity = strings_capacity;
  vars->strings_used = coff_disk::string_table_size_field;
  return true;
}

// Appends prefix + name (of `length` bytes) and a NUL to the string table; the offset, or 0 when
// the area is full (an internal error: the area is sized for the names of the member).
uint32_t pe_ILF_add_string(pe_ILF_vars* vars, const char* prefix, const char* name,
                           std::size_t length) {
  const std::size_t prefix_length = std::strlen(prefix);
  const uint64_t need = prefix_length + length + 1;
  ORX_ASSERT(vars->strings_used + need <= vars->strings_capacity);
  if (vars->strings_used + need > vars->strings_capacity) return 0;
  const uint64_t offset = vars->strings_used;
  std::memcpy(vars->strings + offset, prefix, prefix_length);
  std::memcpy(vars->strings + offset + prefix_length, name, length);
  vars->strings[offset + prefix_length + length] = '\0';
  vars->strings_used += need;
  return static_cast<uint32_t>(offset);
}

// Makes one symbol named prefix + name (`length` bytes of it) in `section`; its index, or -1.
int pe_ILF_make_a_symbol(pe_ILF_vars* vars, const char* prefix, const char* name,
                         std::size_t length, asection* section, flagword flags) {
  ORX_ASSERT(vars->symbol_count < max_symbols);
  if (vars->symbol_count >= max_symbols) return -1;
  const uint32_t offset = pe_ILF_add_string(vars, prefix, name, length);
  if (offset == 0) return -1;
  const unsigned index = vars->symbol_count;
  const bool section_symbol = (flags & SYM_LOCAL) != 0;
  const uint8_t storage_class = section_symbol ? coff_disk::c_static : coff_disk::c_external;
  int32_t number = 0;
  if (section != &orx_und_section) number = coff_section(section)->target_index;

  orx_byte* raw = vars->raw_symbols + index * coff_disk::symbol_size;
  orx_putl32(0, raw);
  orx_putl32(offset, raw + 4);
  orx_putl32(0, raw + 8);
  orx_putl16(static_cast<uint16_t>(number), raw + 12);
  orx_putl16(0, raw + 14);
  raw[16] = storage_class;
  raw[17] = 0;

  combined_entry_type* e = &vars->native[index];
  e->u.sym.marks.is_symbol = true;
  e->u.sym.storage_class = storage_class;
  e->u.sym.section_number = number;
  e->u.sym.name = vars->strings + offset;

  coff_symbol* cs = &vars->symbols[index];
  cs->symbol.owner = vars->abfd;
  cs->symbol.name = vars->strings + offset;
  cs->symbol.value = 0;
  cs->symbol.flags = flags;
  cs->symbol.section = section;
  cs->native = e;
  vars->symbol_pointers[index] = &cs->symbol;
  vars->conversion[index] = index;
  ++vars->symbol_count;
  return static_cast<int>(index);
}

// Makes a section with its own symbol; null on failure.
asection* pe_ILF_make_a_section(pe_ILF_vars* vars, const char* name, uint32_t size,
                                flagword extra_flags) {
  constexpr flagword flags =
      SECT_HAS_CONTENTS | SECT_ALLOC | SECT_LOAD | SECT_KEEP | SECT_IN_MEMORY;
  orx* abfd = vars->abfd;
  auto* contents = static_cast<orx_byte*>(orx_pool_zalloc(abfd, size));
  if (!contents) return nullptr;
  asection* section = coff_make_section(abfd, name, flags | extra_flags, ++vars->section_number);
  if (!section) return nullptr;
  section->size = size;
  section->data = contents;
  section->align_log2 = 2;
  section->file_pos = -1;
  section->rel_file_pos = -1;
  if (pe_ILF_make_a_symbol(vars, "", name, std::strlen(name), section, SYM_LOCAL | SYM_GLOBAL) < 0)
    return nullptr;
  coff_section(section)->section_symbol_index = vars->symbol_count - 1;
  return section;
}

// Makes one relocation at `address` of kind `type` against symbol `index`; pending until saved.
bool pe_ILF_make_a_reloc(pe_ILF_vars* vars, uint32_t address, unsigned type, unsigned index) {
  ORX_ASSERT(vars->relocs_made < max_relocs);
  if (vars->relocs_made >= max_relocs || index >= vars->symbol_count) return false;
  arelent* r = &vars->relocs[vars->relocs_made];
  r->address = address;
  r->addend = 0;
  r->howto = coff_i386_howto(type);
  r->sym_ptr_ptr = &vars->symbol_pointers[index];
  orx_byte* raw = vars->raw_relocs + vars->relocs_made * coff_disk::reloc_size;
  orx_putl32(address, raw);
  orx_putl32(index, raw + 4);
  orx_putl16(static_cast<uint16_t>(type), raw + 8);
  ++vars->relocs_made;
  return true;
}

}  // namespace

// Attaches the pending relocations to `section` and starts a new pending list.
void pe_ILF_save_relocs(pe_ILF_vars* vars, asection* section) {
  if (!coff_section(section)) ORX_FAIL_INTERNAL();
  const unsigned count = vars->relocs_made - vars->relocs_pending_from;
  if (count == 0) return;
  section->relocs = vars->relocs + vars->relocs_pending_from;
  section->relocation_count = count;
  section->flags |= SECT_RELOC;
  vars->relocs_pending_from = vars->relocs_made;
}

namespace {

bool is_unhandled_machine(uint16_t machine) {
  for (uint16_t m : unhandled_machines)
    if (m == machine) return true;
  return false;
}

// Reads the `size` data bytes after the header into a pool block. When the member's size is
// unknown the block is filled in steps, so that a large size field alone allocates nothing big.
char* read_member_data(orx* abfd, uint32_t size) {
  if (orx_readable_limit(abfd) != 0) {
    if (orx_set_position(abfd, header_size, SEEK_SET) != 0) return nullptr;
    return static_cast<char*>(orx_pool_read(abfd, size, size));
  }
  constexpr uint32_t step = 1u << 16;
  auto* heap = static_cast<char*>(std::malloc(std::min(size, step)));
  if (!heap) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  uint32_t capacity = std::min(size, step);
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = std::min(size - done, step);
    if (done + n > capacity) {
      const uint32_t grown = static_cast<uint32_t>(
          std::min<uint64_t>(size, std::max<uint64_t>(uint64_t{capacity} * 2, done + n)));
      auto* bigger = static_cast<char*>(std::realloc(heap, grown));
      if (!bigger) {
        std::free(heap);
        orx_set_error(orx_err_out_of_memory);
        return nullptr;
      }
      heap = bigger;
      capacity = grown;
    }
    if (!orx_read_at(abfd, static_cast<file_ptr>(header_size) + done, heap + done, n)) {
      std::free(heap);
      return nullptr;
    }
    done += n;
  }
  auto* kept = static_cast<char*>(orx_pool_alloc(abfd, size));
  if (kept) std::memcpy(kept, heap, size);
  std::free(heap);
  return kept;
}

// The synthesis proper, once the member's names are known. False on failure; the caller frees
// what `vars` still owns.
bool pe_ILF_build_a_bfd(pe_ILF_vars* vars, uint16_t ordinal, unsigned import, unsigned naming,
                        const char* symbol_name, const char* dll_name, const char* import_name) {
  orx* abfd = vars->abfd;
  const std::size_t symbol_length = std::strlen(symbol_name);
  const std::size_t dll_length = std::strlen(dll_name);

  // Room for every name that can be made, with the size field in front.
  const uint64_t strings_capacity = coff_disk::string_table_size_field + 3 * sizeof ".idata$4" +
                                    sizeof ".text" + sizeof imp_prefix + symbol_length +
                                    symbol_length + 1 + sizeof descriptor_prefix + dll_length;
  if (!pe_ILF_allocate(vars, strings_capacity)) return false;

  // The format data of the object this member stands for comes first, so that the sections made
  // below are numbered in it.
  const coff_format_backend* be = coff_backend(abfd);
  coff_file_header header{};
  header.machine = vars->machine;
  header.characteristics = characteristics;
  abfd->entry_point = 0;
  (void)be->set_architecture_from_header(abfd, &header);
  coff_format_data* cd = be->make_format_data(abfd, &header, nullptr);
  if (!cd) return false;
  abfd->format_data = cd;
  cd->is_pe = true;

  asection* idata4 = pe_ILF_make_a_section(vars, ".idata$4", 4, 0);
  asection* idata5 = pe_ILF_make_a_section(vars, ".idata$5", 4, 0);
  if (!idata4 || !idata5) return false;

  if (naming == name_ordinal) {
    const uint32_t entry = 0x80000000u | ordinal;
    orx_putl32(entry, idata4->data);
    orx_putl32(entry, idata5->data);
  } else {
    const std::size_t read_length = std::strlen(import_name);
    if (read_length > 0xfffffff0u) return false;
    asection* idata6 =
        pe_ILF_make_a_section(vars, ".idata$6", static_cast<uint32_t>(read_length + 4), 0);
    if (!idata6) return false;
    const char* name = import_name;
    std::size_t length = read_length;
    if (naming == name_no_prefix || naming == name_undecorate) {
      if (length > 0 && (name[0] == '?' || name[0] == '@' ||
                         (name[0] == '_' && abfd->target->leading_char != 0))) {
        ++name;
        --length;
      }
    }
    if (naming == name_undecorate) {
      if (const void* at = std::memchr(name, '@', length))
        length = static_cast<std::size_t>(static_cast<const char*>(at) - name);
    }
    idata6->data[0] = static_cast<orx_byte>(ordinal & 0xff);
    idata6->data[1] = static_cast<orx_byte>(ordinal >> 8);
    std::memcpy(idata6->data + 2, name, length);
    idata6->data[2 + length] = 0;

    const unsigned idata6_symbol = coff_section(idata6)->section_symbol_index;
    if (!pe_ILF_make_a_reloc(vars, 0, reloc_rva32, idata6_symbol)) return false;
    pe_ILF_save_relocs(vars, idata4);
    if (!pe_ILF_make_a_reloc(vars, 0, reloc_rva32, idata6_symbol)) return false;
    pe_ILF_save_relocs(vars, idata5);
  }

  const int imp_symbol =
      pe_ILF_make_a_symbol(vars, imp_prefix, symbol_name, symbol_length, idata5, SYM_GLOBAL);
  if (imp_symbol < 0) return false;

  if (import == import_const) {
    if (pe_ILF_make_a_symbol(vars, "", symbol_name, symbol_length, idata5, SYM_GLOBAL) < 0)
      return false;
  } else if (import == import_code) {
    asection* text = pe_ILF_make_a_section(vars, ".text", sizeof jump_thunk, SECT_CODE);
    if (!text) return false;
    std::memcpy(text->data, jump_thunk, sizeof jump_thunk);
    if (!pe_ILF_make_a_reloc(vars, 2, reloc_dir32, static_cast<unsigned>(imp_symbol))) return false;
    pe_ILF_save_relocs(vars, text);
    if (pe_ILF_make_a_symbol(vars, "", symbol_name, symbol_length, text,
                             SYM_GLOBAL | SYM_FUNCTION | SYM_NOT_AT_END) < 0)
      return false;
  }

  // The DLL's import descriptor, named after the DLL without its last extension.
  std::size_t stem = dll_length;
  if (const char* dot = std::strrchr(dll_name, '.'))
    stem = static_cast<std::size_t>(dot - dll_name);
  if (pe_ILF_make_a_symbol(vars, descriptor_prefix, dll_name, stem, &orx_und_section, SYM_GLOBAL) <
      0)
    return false;

  cd->header_section_count = static_cast<uint32_t>(vars->section_number);
  cd->highest_section_number = static_cast<uint32_t>(vars->section_number);

  // The symbol tables are complete: reading symbols later hands these out.
  abfd->flags |= FILE_HAS_SYMBOLS;
  cd->symbol_table_position = 0;
  cd->canonical_symbols = vars->symbols;
  cd->canonical_count = vars->symbol_count;
  abfd->symbol_count = vars->symbol_count;
  cd->raw_entries = vars->native;
  cd->raw_count = vars->symbol_count;
  cd->conversion_table = vars->conversion;
  cd->conversion_size = vars->symbol_count;
  cd->external_symbols = vars->raw_symbols;
  cd->keep_symbols = true;
  cd->strings = vars->strings;
  cd->strings_length = vars->strings_used;
  cd->keep_strings = true;
  cd->symbols_read = true;
  vars->symbol_pointers[vars->symbol_count] = nullptr;
  // The heap blocks now belong to the format data.
  vars->raw_symbols = nullptr;
  vars->strings = nullptr;
  return true;
}

}  // namespace

recognizer_cleanup pe_read_import_member(orx* abfd) {
  orx_byte rest[header_size - 6];
  if (!orx_read_at(abfd, 6, rest, sizeof rest)) return nullptr;
  byte_cursor c(rest, sizeof rest, le);
  const uint16_t machine = c.u16();
  c.skip(4);  // time stamp
  const uint32_t size = c.u32();
  const uint16_t ordinal = c.u16();
  const uint16_t type_bits = c.u16();

  if (machine != i386_machine) {
    if (is_unhandled_machine(machine)) {
      orx_report(
          "%pB: recognised but unhandled machine type (0x%x) in Import Library Format archive",
          abfd, static_cast<unsigned>(machine));
      orx_set_error(orx_err_wrong_format);
    } else {
      orx_report("%pB: unrecognised machine type (0x%x) in Import Library Format archive", abfd,
                 static_cast<unsigned>(machine));
      orx_set_error(orx_err_bad_archive);
    }
    return nullptr;
  }
  if (size == 0) {
    orx_report("%pB: size field is zero in Import Library Format header", abfd);
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  const orx_size_type limit = orx_readable_limit(abfd);
  if (limit != 0 && (limit < header_size || limit - header_size < size)) {
    orx_set_error(orx_err_truncated);
    return nullptr;
  }
  const char* data = read_member_data(abfd, size);
  if (!data) return nullptr;

  // The data must end with a NUL, and the symbol name must end before it.
  const std::size_t symbol_length = strnlen(data, size);
  if (data[size - 1] != '\0' || symbol_length + 1 >= size) {
    orx_report("%pB: string not null terminated in ILF object file", abfd);
    orx_set_error(orx_err_bad_archive);
    return nullptr;
  }
  const char* symbol_name = data;
  const char* dll_name = data + symbol_length + 1;
  const char* end = data + size;

  const unsigned import = type_bits & 0x3;
  const unsigned naming = (type_bits >> 2) & 0x7;
  if (import == 3) {
    orx_report("%pB: unrecognized import type; %x", abfd, import);
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  const char* import_name = symbol_name;
  if (naming == name_export_as) {
    const char* after = dll_name + std::strlen(dll_name) + 1;
    if (after >= end || *after == '\0') {
      orx_report("%pB: missing import name for IMPORT_NAME_EXPORTAS for %s", abfd, symbol_name);
      orx_set_error(orx_err_wrong_format);
      return nullptr;
    }
    import_name = after;
  } else if (naming > name_export_as) {
    orx_report("%pB: unrecognized import name type; %x", abfd, naming);
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }

  // An ordinal import needs an ordinal; refused before anything is made, without a report.
  if (naming == name_ordinal && ordinal == 0) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }

  pe_ILF_vars vars{};
  vars.abfd = abfd;
  vars.machine = machine;
  const flagword saved_flags = abfd->flags;
  void* const saved_data = abfd->format_data;
  if (!pe_ILF_build_a_bfd(&vars, ordinal, import, naming, symbol_name, dll_name, import_name)) {
    pe_ILF_release(&vars);
    abfd->flags = saved_flags;
    abfd->format_data = saved_data;
    return nullptr;
  }
  return coff_recognizer_cleanup;
}
