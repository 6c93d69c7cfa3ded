// ELF string tables: loaded whole on first use (mapped when large), kept for the life of the
// descriptor, and looked up by offset with every offset checked against the table.
#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

// Returns a string table's contents, mapping them with elf_map_at on first use and caching them in
// hdr->contents, so later calls return the same pointer without reading again. An empty table or a
// failed mapping gives null.
const char* orx_elf_string_section(orx* abfd, unsigned index) {
  elf_file_data* t = elf_tdata(abfd);
  if (!t || index >= t->num_sections || !t->sections[index]) return nullptr;
  Elf_Internal_Shdr* hdr = t->sections[index];
  if (hdr->contents) return reinterpret_cast<const char*>(hdr->contents);
  if (hdr->sh_size == 0) return nullptr;
  orx_byte* contents = elf_map_at(abfd, hdr->sh_offset, hdr->sh_size);
  if (!contents) {
    // Setting sh_size to zero after a failed mapping makes later calls stop at the size check
    // above instead of trying the mapping again.
    hdr->sh_size = 0;
    return nullptr;
  }
  // A table whose last byte is not NUL is reported once and then given a NUL there, so any offset
  // below sh_size yields a string that ends inside the table.
  if (contents[hdr->sh_size - 1] != 0) {
    orx_report("%pB: string table [%u] is corrupt", abfd, index);
    contents[hdr->sh_size - 1] = 0;
  }
  hdr->contents = contents;
  return reinterpret_cast<const char*>(contents);
}

// Looks only in tables already loaded, with no report or load, which is why convert_side_by_side
// can call it from several threads. Offset 0 always gives the empty string, even for a missing
// table.
const char* orx_elf_loaded_string(const elf_file_data* t, unsigned index, uint32_t offset) {
  if (offset == 0) return "";
  if (!t || index >= t->num_sections || !t->sections[index]) return nullptr;
  const Elf_Internal_Shdr* hdr = t->sections[index];
  if (!hdr->contents || hdr->sh_size == 0 || hdr->contents[hdr->sh_size - 1] != 0 ||
      offset >= hdr->sh_size)
    return nullptr;
  return reinterpret_cast<const char*>(hdr->contents) + offset;
}

// Tries the loaded lookup first. On a miss it loads the table, but only for SHT_STRTAB or types at
// or above sht_loos. It then checks the offset and reports one that is out of range, naming the
// table.
const char* orx_elf_string_at(orx* abfd, unsigned index, uint32_t offset) {
  elf_file_data* t = elf_tdata(abfd);
  if (const char* s = orx_elf_loaded_string(t, index, offset)) return s;
  if (!t || index >= t->num_sections || !t->sections[index]) return nullptr;
  Elf_Internal_Shdr* hdr = t->sections[index];
  if (!hdr->contents) {
    if (hdr->sh_type != sht_strtab && hdr->sh_type < sht_loos) {
      orx_report("%pB: attempt to load strings from a non-string section (number %d)", abfd,
                 static_cast<int>(index));
      return nullptr;
    }
    if (!orx_elf_string_section(abfd, index)) return nullptr;
  }
  if (hdr->sh_size == 0 || !hdr->contents || hdr->contents[hdr->sh_size - 1] != 0) return nullptr;
  if (offset < hdr->sh_size) return reinterpret_cast<const char*>(hdr->contents) + offset;

  // The table's own name; the section-name table's own name failing is reported as ".shstrtab".
  const char* table_name;
  // Naming the table recurses into the section-name table. The first branch keeps a bad name
  // offset in that table from recursing on itself without end.
  unsigned names = t->header.shstrndx;
  if (index == names && offset == hdr->sh_name)
    table_name = ".shstrtab";
  else if (names == 0)
    table_name = "";
  else
    table_name = orx_elf_string_at(abfd, names, hdr->sh_name);
  orx_report("%pB: invalid string offset %u >= %lu for section `%s'", abfd, offset,
             static_cast<unsigned long>(hdr->sh_size), table_name ? table_name : "");
  return nullptr;
}
