// The 32-bit ELF vectors: i386, IAMCU and the generic little- and big-endian ones. All four
// share one reader; the format record of each says what differs (machine, architecture, page
// size, relocation kinds, PLT symbols).
#include "orx/archive/archive.h"
#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

alent* elf_line_numbers_of(orx*, asymbol*) { ORX_FAIL_INTERNAL(); }

constexpr elf_backend_data elf32_i386_backend = {
    .arch_code = orx_arch_i386,
    .arch_machine = 0,
    .expected_machine = em_386,
    .alternate_machines = {em_none, em_none},
    .required_osabi = 0,
    .os_kind = elf_os_kind::normal,
    .max_page_size = 0x1000,
    .sign_extend_addresses = false,
    .map_contents = true,
    .object_hook = nullptr,
    .section_hook = elf_make_ordinary_section,
    .howto_for = elf_i386_howto_for,
    .address_bits = 32,
};

// IAMCU differs from i386 in its architecture, machine and object check; the generic format
// record knows no machine, no page size and no relocations, and reads contents unmapped.
constexpr elf_backend_data elf32_iamcu_backend = [] {
  elf_backend_data b = elf32_i386_backend;
  b.arch_code = orx_arch_iamcu;
  b.expected_machine = em_iamcu;
  b.object_hook = elf_i386_object_hook_iamcu;
  return b;
}();

constexpr elf_backend_data elf32_generic_backend = [] {
  elf_backend_data b = elf32_i386_backend;
  b.arch_code = orx_arch_unknown;
  b.expected_machine = em_none;
  b.max_page_size = 1;
  b.map_contents = false;
  b.howto_for = nullptr;
  return b;
}();

// The vectors differ in name, byte order, rank and format record; the x86 ones add relocations
// and PLT symbols.
constexpr orx_target_vector elf32_vector(const char* name, orx_endian order, uint8_t rank,
                                         bool retain, const elf_backend_data* backend,
                                         const orx_target_vector* alternative, bool x86) {
  const orx_swap_slots& slots =
      order == orx_endian_little ? orx_little_endian_slots : orx_big_endian_slots;
  return with_archive_slots({
      .target_name = name,
      .flavour = orx_flavour_elf,
      .byte_order = order,
      .header_byte_order = order,
      .object_flags_mask = 0xcec1ff,
      .section_flags_mask = 0x3c1a13f,
      .recognition_rank = rank,
      .retain_section_symbols = retain,
      .data = slots,
      .header = slots,
      .recognize = {orx_wrong_format, elf_object_recognize, orx_wrong_format, orx_wrong_format},
      .create_format = {orx_false, elf_create_format, orx_invalid_bool, orx_invalid_bool},
      .free_cached_data = elf_free_cached_data,
      .section_created = elf_section_created,
      .symbol_table_bound = elf_symbol_table_bound,
      .read_symbol_table = elf_read_symbol_table,
      .new_symbol = elf_new_symbol,
      .symbol_version_string = elf_symbol_version_string,
      .line_numbers_of = elf_line_numbers_of,
      .find_source_line = elf_find_source_line,
      .find_source_line_alt = elf_find_source_line_alt,
      .find_symbol_line = elf_find_symbol_line,
      .find_inliner = elf_find_inliner,
      .reloc_table_bound = x86 ? elf_reloc_table_bound : nullptr,
      .read_relocs = x86 ? elf_read_relocs : nullptr,
      .reloc_howto_by_code = x86 ? elf_i386_reloc_howto_by_code : nullptr,
      .reloc_howto_by_name = x86 ? elf_i386_reloc_howto_by_name : nullptr,
      .set_architecture = orx_choose_architecture,
      .dynamic_symbol_table_bound = elf_dynamic_symbol_table_bound,
      .read_dynamic_symbol_table = elf_read_dynamic_symbol_table,
      .make_synthetic_symbols = x86 ? elf_i386_get_synthetic_symtab : nullptr,
      .dynamic_reloc_table_bound = x86 ? elf_dynamic_reloc_table_bound : orx_invalid_long,
      .read_dynamic_relocs = x86 ? elf_read_dynamic_relocs : nullptr,
      .alternative_vector = alternative,
      .format_backend = backend,
  });
}

}  // namespace

constinit const orx_target_vector elf32_i386_vec =
    elf32_vector("elf32-i386", orx_endian_little, 1, false, &elf32_i386_backend, nullptr, true);

constinit const orx_target_vector elf32_iamcu_vec =
    elf32_vector("elf32-iamcu", orx_endian_little, 1, false, &elf32_iamcu_backend, nullptr, true);

constinit const orx_target_vector elf32_little_vec = elf32_vector(
    "elf32-little", orx_endian_little, 2, true, &elf32_generic_backend, &elf32_big_vec, false);

constinit const orx_target_vector elf32_big_vec = elf32_vector(
    "elf32-big", orx_endian_big, 2, true, &elf32_generic_backend, &elf32_little_vec, false);
