// On-disk facts of the i386 PE/COFF formats: record sizes, field offsets, signatures, section
// characteristics and storage classes. Every multi-byte field is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace coff_disk {

// File headers.
inline constexpr std::size_t file_header_size = 20;
// 56 bytes, as the field sum asserted below shows. It takes the place of the 20-byte
// file_header_size in big objects, and its one 16-byte field matches the length of
// bigobj_class_id.
inline constexpr std::size_t bigobj_header_size = 56;
// 152 = the 128-byte dos_header_size plus the 24-byte pe_signature_block_size, which is the 4-byte
// signature and the 20-byte COFF header.
inline constexpr std::size_t image_file_header_size = 152;  // DOS header + signature + COFF header
// 224 = 96 fixed bytes plus 16 data directories of 8 bytes each, an address and a size (see the
// assertion on optional_header_size).
inline constexpr std::size_t optional_header_size = 224;    // the PE32 optional header
inline constexpr std::size_t section_header_size = 40;
inline constexpr std::size_t symbol_size = 18;
// Two bytes longer than symbol_size: the asserted sums differ only in the section-number field,
// which is 4 bytes here and 2 in the plain record.
inline constexpr std::size_t bigobj_symbol_size = 20;
inline constexpr std::size_t reloc_size = 10;
inline constexpr std::size_t line_size = 6;
inline constexpr std::size_t dos_header_size = 128;
inline constexpr std::size_t dos_stub_size = 64;
inline constexpr std::size_t pe_signature_block_size = 24;  // signature + COFF header
inline constexpr std::size_t string_table_size_field = 4;
// Names of up to 8 bytes sit in the record itself and need not be NUL-terminated, which is why
// coff.h keeps 9-byte copies of short names.
inline constexpr std::size_t short_name_length = 8;
inline constexpr std::size_t data_directory_count = 16;
// Each record size is checked against its field widths, so a changed constant cannot drift from
// its layout. Here four 2-byte fields, a 4-byte field, the 16-byte identifier and seven 4-byte
// fields sum to 8 + 4 + 16 + 28 = 56.
static_assert(bigobj_header_size == 2 + 2 + 2 + 2 + 4 + 16 + 4 + 4 + 4 + 4 + 4 + 4 + 4);
static_assert(section_header_size == 8 + 4 * 6 + 2 * 2 + 4);
static_assert(symbol_size == 8 + 4 + 2 + 2 + 1 + 1);
static_assert(bigobj_symbol_size == 8 + 4 + 4 + 2 + 1 + 1);
static_assert(reloc_size == 4 + 4 + 2);
static_assert(line_size == 4 + 2);
static_assert(optional_header_size == 96 + 8 * data_directory_count);
static_assert(pe_signature_block_size == 4 + file_header_size);

// The big-object header's fixed fields and class identifier.
inline constexpr uint16_t bigobj_signature1 = 0;
inline constexpr uint16_t bigobj_signature2 = 0xffff;
inline constexpr uint16_t bigobj_version = 2;
inline constexpr unsigned char bigobj_class_id[16] = {
    0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b, 0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8};
static_assert(sizeof bigobj_class_id == 16);

inline constexpr uint16_t dos_magic = 0x5a4d;         // "MZ"
inline constexpr uint32_t pe_signature = 0x00004550;  // "PE\0\0"
inline constexpr std::size_t dos_signature_offset = 60;

// Machines that the i386 vectors accept.
inline constexpr uint16_t i386_machines[] = {0x14c,  0x154,  0x175,  0x10d,
                                             0x4708, 0xac88, 0x7a35, 0x18df};
// Pins the list at eight machines, so a change to the accepted set must also update this count.
static_assert(sizeof i386_machines / sizeof i386_machines[0] == 8);

// File header characteristics.
inline constexpr uint16_t f_relocs_stripped = 0x1;
inline constexpr uint16_t f_executable = 0x2;
inline constexpr uint16_t f_line_numbers_stripped = 0x4;
inline constexpr uint16_t f_local_symbols_stripped = 0x8;
inline constexpr uint16_t f_debug_stripped = 0x200;
inline constexpr uint16_t f_dll = 0x2000;

// Section characteristics.
inline constexpr uint32_t scn_dsect = 0x00000001;
inline constexpr uint32_t scn_noload = 0x00000002;
inline constexpr uint32_t scn_group = 0x00000004;
inline constexpr uint32_t scn_no_pad = 0x00000008;
inline constexpr uint32_t scn_copy = 0x00000010;
inline constexpr uint32_t scn_code = 0x00000020;
inline constexpr uint32_t scn_initialized_data = 0x00000040;
inline constexpr uint32_t scn_uninitialized_data = 0x00000080;
inline constexpr uint32_t scn_lnk_other = 0x00000100;
inline constexpr uint32_t scn_lnk_info = 0x00000200;
inline constexpr uint32_t scn_over = 0x00000400;
inline constexpr uint32_t scn_lnk_remove = 0x00000800;
inline constexpr uint32_t scn_lnk_comdat = 0x00001000;
// A field, not a flag: bits 20 to 23, so it holds values 0 to 15. It is extracted with a mask and
// a shift rather than tested as one bit.
inline constexpr uint32_t scn_align_mask = 0x00f00000;
inline constexpr uint32_t scn_lnk_nreloc_ovfl = 0x01000000;
inline constexpr uint32_t scn_mem_discardable = 0x02000000;
inline constexpr uint32_t scn_mem_not_cached = 0x04000000;
inline constexpr uint32_t scn_mem_not_paged = 0x08000000;
inline constexpr uint32_t scn_mem_shared = 0x10000000;
inline constexpr uint32_t scn_mem_execute = 0x20000000;
inline constexpr uint32_t scn_mem_read = 0x40000000;
// The top bit, which is why these are uint32_t; in a signed 32-bit type this value would be
// negative.
inline constexpr uint32_t scn_mem_write = 0x80000000;

// Special section numbers of symbol records.
inline constexpr int32_t n_undefined = 0;
inline constexpr int32_t n_absolute = -1;
inline constexpr int32_t n_debug = -2;

// Storage classes, numbers as stored.
inline constexpr uint8_t c_null = 0;
inline constexpr uint8_t c_automatic = 1;
inline constexpr uint8_t c_external = 2;
inline constexpr uint8_t c_static = 3;
inline constexpr uint8_t c_register = 4;
inline constexpr uint8_t c_external_def = 5;
inline constexpr uint8_t c_label = 6;
inline constexpr uint8_t c_undefined_label = 7;
inline constexpr uint8_t c_struct_member = 8;
inline constexpr uint8_t c_argument = 9;
inline constexpr uint8_t c_struct_tag = 10;
inline constexpr uint8_t c_union_member = 11;
inline constexpr uint8_t c_union_tag = 12;
inline constexpr uint8_t c_type_definition = 13;
inline constexpr uint8_t c_undefined_static = 14;
inline constexpr uint8_t c_enum_tag = 15;
inline constexpr uint8_t c_enum_member = 16;
inline constexpr uint8_t c_register_param = 17;
inline constexpr uint8_t c_bit_field = 18;
inline constexpr uint8_t c_static_load_label = 20;
inline constexpr uint8_t c_system = 23;
inline constexpr uint8_t c_block = 100;
inline constexpr uint8_t c_function = 101;
inline constexpr uint8_t c_end_of_struct = 102;
inline constexpr uint8_t c_file = 103;
inline constexpr uint8_t c_section = 104;
inline constexpr uint8_t c_weak_external = 105;
inline constexpr uint8_t c_hidden = 106;
inline constexpr uint8_t c_file_extension = 112;
inline constexpr uint8_t c_leaf_static = 113;
inline constexpr uint8_t c_nt_weak = 127;
inline constexpr uint8_t c_end_of_function = 255;

// Symbol types: bits 0..3 base type, bits 4..5 derived type.
inline constexpr uint16_t type_base_mask = 0xf;
inline constexpr uint16_t type_derived_mask = 0x30;
inline constexpr uint16_t type_derived_function = 0x20;
// Tests only the derived-type bits, whatever the base type. For example, 0x24 & 0x30 = 0x20 is a
// function, while 0x34 & 0x30 = 0x30 is not.
inline bool is_function_type(uint16_t type) {
  return (type & type_derived_mask) == type_derived_function;
}

// COMDAT selections of the section-definition aux record.
inline constexpr uint8_t comdat_no_duplicates = 1;
inline constexpr uint8_t comdat_any = 2;
inline constexpr uint8_t comdat_same_size = 3;
inline constexpr uint8_t comdat_exact_match = 4;
inline constexpr uint8_t comdat_associative = 5;

// i386 relocation types; 21 entries, of which 18-20 are PC-relative.
inline constexpr unsigned reloc_type_count = 21;

}  // namespace coff_disk
