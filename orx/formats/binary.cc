// The "binary" vector: the raw bytes of a file as one ".data" section, described by three
// symbols named after the file. Only used when asked for by name.
#include <sys/stat.h>

#include <cstring>

#include "orx/formats/binary-format.h"
#include "orx/internal.h"
#include "support/chartab.h"

namespace {

// Refuses any descriptor on which the default target was used, so this vector matches only when
// picked by name. Otherwise the whole file becomes one section at address 0, whose contents start
// at file offset 0. Its size is the stat size, and a negative size counts as 0. The section is
// stored in format_data for the symbol table.
recognizer_cleanup binary_recognize(orx* abfd) {
  if (abfd->default_target_used) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  abfd->symbol_count = binary_symbol_count;
  struct stat status;
  if (orx_file_status(abfd, &status) != 0) return nullptr;
  constexpr flagword flags = SECT_ALLOC | SECT_LOAD | SECT_DATA | SECT_HAS_CONTENTS;
  asection* section = orx_add_section_always(abfd, binary_section_name, flags);
  if (!section) return nullptr;
  section->flags = flags;
  section->address = 0;
  section->load_address = 0;
  section->size = status.st_size > 0 ? static_cast<orx_size_type>(status.st_size) : 0;
  section->file_pos = 0;
  abfd->format_data = section;
  return orx_no_cleanup;
}

// The read position is the section's file position plus the offset. A negative part, a 64-bit
// overflow or a sum past INT64_MAX is rejected with a bad-value error before the cast to file_ptr.
// Here the file position is 0, so the offset is the file offset.
bool binary_get_section_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                                 orx_size_type count) {
  uint64_t position;
  if (offset < 0 || section->file_pos < 0 ||
      !checked_add(static_cast<uint64_t>(section->file_pos), static_cast<uint64_t>(offset),
                   &position) ||
      position > static_cast<uint64_t>(INT64_MAX)) {
    orx_set_error(orx_err_bad_value);
    return false;
  }
  return orx_read_at(abfd, static_cast<file_ptr>(position), buffer, count);
}

// Room for the three symbol pointers plus the null pointer that ends the table: 4 pointers, or 32
// bytes with 8-byte pointers.
long binary_symbol_table_bound(orx*) {
  return static_cast<long>((binary_symbol_count + 1) * sizeof(asymbol*));
}

// "_binary_" + file name + "_" + suffix, with every character that is not an ASCII letter or
// digit turned into '_'.
char* binary_symbol_name(orx* abfd, const char* file_name, const char* suffix) {
  std::size_t prefix_length = sizeof binary_symbol_prefix - 1;
  std::size_t file_length = std::strlen(file_name);
  std::size_t suffix_length = std::strlen(suffix);
  uint64_t size;
  // The two extra bytes hold the '_' before the suffix and the final NUL. Example: "a.bin" and
  // "start" give 8 + 5 + 5 + 2 = 20 bytes for "_binary_a_bin_start".
  if (!checked_add(prefix_length + file_length, suffix_length + 2, &size)) return nullptr;
  auto* name = static_cast<char*>(orx_pool_alloc(abfd, size));
  if (!name) return nullptr;
  char* p = name;
  std::memcpy(p, binary_symbol_prefix, prefix_length);
  p += prefix_length;
  std::memcpy(p, file_name, file_length);
  p += file_length;
  *p++ = '_';
  std::memcpy(p, suffix, suffix_length + 1);
  for (p = name; *p; ++p)
    if (!char_has(static_cast<unsigned char>(*p), CHAR_DIGIT | CHAR_LOWER | CHAR_UPPER)) *p = '_';
  return name;
}

// Builds the three symbols anew on every call.
long binary_read_symbol_table(orx* abfd, asymbol** symbols) {
  // The section comes from binary_recognize; without it the call fails with a bad-operation error.
  auto* section = static_cast<asection*>(abfd->format_data);
  if (!section) {
    orx_set_error(orx_err_bad_operation);
    return -1;
  }
  asymbol* records = pool_new_array<asymbol>(abfd, binary_symbol_count);
  if (!records) return -1;
  // A descriptor without a file name yields names such as "_binary__start".
  const char* file_name = abfd->file_name ? abfd->file_name : "";
  // Start is 0 and end is the size, both inside the section. The size symbol also holds the size
  // but sits in the absolute section. A 100-byte file gives 0, 100 and 100.
  const orx_vma values[binary_symbol_count] = {0, section->size, section->size};
  asection* const homes[binary_symbol_count] = {section, section, &orx_abs_section};
  for (unsigned i = 0; i < binary_symbol_count; ++i) {
    records[i].owner = abfd;
    records[i].name = binary_symbol_name(abfd, file_name, binary_symbol_suffixes[i]);
    if (!records[i].name) return -1;
    records[i].value = values[i];
    records[i].flags = SYM_GLOBAL;
    records[i].section = homes[i];
    symbols[i] = &records[i];
  }
  symbols[binary_symbol_count] = nullptr;
  return binary_symbol_count;
}

}  // namespace

constinit const orx_target_vector binary_vec = {
    .target_name = "binary",
    .flavour = orx_flavour_unknown,
    .object_flags_mask = 0x2,
    .section_flags_mask = 0x173,
    .recognition_rank = 255,
    .recognize = {orx_wrong_format, binary_recognize, orx_wrong_format, orx_wrong_format},
    .read_section_contents = binary_get_section_contents,
    .symbol_table_bound = binary_symbol_table_bound,
    .read_symbol_table = binary_read_symbol_table,
};
