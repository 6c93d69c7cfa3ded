// On-disk facts of 32-bit ELF files: record sizes, header field values, section and segment
// types and flags, symbol bindings and types, dynamic tags, version records and note owners.
#pragma once

#include <cstddef>
#include <cstdint>

// Record sizes of ELFCLASS32.
inline constexpr std::size_t elf32_file_header_size = 52;
// The fixed record sizes of the 32-bit class. The static_asserts below rebuild several of them
// from field widths; for example, a symbol is 4+4+4+1+1+2 = 16 bytes.
inline constexpr std::size_t elf32_program_header_size = 32;
inline constexpr std::size_t elf32_section_header_size = 40;
// A rel is two words (8 bytes), a rela adds a third word (12 bytes), and a relr is one word (4
// bytes).
inline constexpr std::size_t elf32_rel_size = 8;
inline constexpr std::size_t elf32_rela_size = 12;
inline constexpr std::size_t elf32_relr_size = 4;
inline constexpr std::size_t elf32_symbol_size = 16;
inline constexpr std::size_t elf32_dynamic_entry_size = 8;
inline constexpr std::size_t elf_versym_entry_size = 2;
inline constexpr std::size_t elf_verdef_size = 20;
inline constexpr std::size_t elf_verdaux_size = 8;
inline constexpr std::size_t elf_verneed_size = 16;
inline constexpr std::size_t elf_vernaux_size = 16;
// A note head is three 4-byte words: the name size, the descriptor size and the type.
inline constexpr std::size_t elf_note_head_size = 12;
inline constexpr std::size_t elf_shndx_entry_size = 4;
// The 16 identification bytes, two halfwords, five words and six halfwords add up to 16+4+20+12 =
// 52.
static_assert(elf32_file_header_size == 16 + 2 + 2 + 4 + 4 + 4 + 4 + 4 + 6 * 2);
static_assert(elf32_program_header_size == 8 * 4);
static_assert(elf32_section_header_size == 10 * 4);
static_assert(elf32_symbol_size == 4 + 4 + 4 + 1 + 1 + 2);
// Four 2-byte fields and three 4-byte fields give 20 bytes.
static_assert(elf_verdef_size == 2 + 2 + 2 + 2 + 4 + 4 + 4);
static_assert(elf_verneed_size == 2 + 2 + 4 + 4 + 4);
static_assert(elf_vernaux_size == 4 + 2 + 2 + 4 + 4);

// Identification bytes.
inline constexpr unsigned char elf_magic[4] = {0x7f, 'E', 'L', 'F'};
// Byte offsets within the identification bytes; ei_nident is their count.
inline constexpr std::size_t ei_class = 4;
inline constexpr std::size_t ei_data = 5;
inline constexpr std::size_t ei_version = 6;
inline constexpr std::size_t ei_osabi = 7;
inline constexpr std::size_t ei_nident = 16;
inline constexpr unsigned char elfclass32 = 1;
inline constexpr unsigned char elfdata2lsb = 1;
inline constexpr unsigned char elfdata2msb = 2;
inline constexpr unsigned char ev_current = 1;
inline constexpr unsigned char elfosabi_none = 0;
inline constexpr unsigned char elfosabi_gnu = 3;
inline constexpr unsigned char elfosabi_freebsd = 9;

// File types.
inline constexpr unsigned et_rel = 1;
inline constexpr unsigned et_exec = 2;
inline constexpr unsigned et_dyn = 3;
inline constexpr unsigned et_core = 4;

// Machines.
inline constexpr unsigned em_none = 0;
inline constexpr unsigned em_sparc = 2;
inline constexpr unsigned em_386 = 3;
inline constexpr unsigned em_iamcu = 6;
inline constexpr unsigned em_mips = 8;
inline constexpr unsigned em_mips_rs3_le = 10;
inline constexpr unsigned em_old_sparcv9 = 11;
inline constexpr unsigned em_sparc32plus = 18;
inline constexpr unsigned em_sparcv9 = 43;
inline constexpr unsigned em_x86_64 = 62;

// Special section indices.
inline constexpr unsigned shn_undef = 0;
// shn_before shares the value of shn_loreserve, so it is the first reserved index.
inline constexpr unsigned shn_loreserve = 0xff00;
inline constexpr unsigned shn_before = 0xff00;
inline constexpr unsigned shn_after = 0xff01;
inline constexpr unsigned shn_abs = 0xfff1;
inline constexpr unsigned shn_common = 0xfff2;
inline constexpr unsigned shn_xindex = 0xffff;
// Reserved indices are widened into the high range so that they never collide with real ones.
inline constexpr unsigned shn_widen = 0xffff0000u;
// 0xfff1 + 0xffff0000 = 0xfffffff1, and likewise shn_common becomes 0xfffffff2; widened indices
// are compared against these values.
inline constexpr unsigned shn_abs_wide = shn_abs + shn_widen;
inline constexpr unsigned shn_common_wide = shn_common + shn_widen;

// Section types.
inline constexpr unsigned sht_null = 0;
inline constexpr unsigned sht_progbits = 1;
inline constexpr unsigned sht_symtab = 2;
inline constexpr unsigned sht_strtab = 3;
inline constexpr unsigned sht_rela = 4;
inline constexpr unsigned sht_hash = 5;
inline constexpr unsigned sht_dynamic = 6;
inline constexpr unsigned sht_note = 7;
inline constexpr unsigned sht_nobits = 8;
inline constexpr unsigned sht_rel = 9;
inline constexpr unsigned sht_shlib = 10;
inline constexpr unsigned sht_dynsym = 11;
inline constexpr unsigned sht_init_array = 14;
inline constexpr unsigned sht_fini_array = 15;
inline constexpr unsigned sht_preinit_array = 16;
inline constexpr unsigned sht_group = 17;
inline constexpr unsigned sht_symtab_shndx = 18;
inline constexpr unsigned sht_relr = 19;
// The qrv section types lie in the OS-specific range from sht_loos to sht_hios, and the last of
// them equals sht_hios.
inline constexpr unsigned sht_loos = 0x60000000;
inline constexpr unsigned sht_qrv_attributes = 0x6ffffff5;
inline constexpr unsigned sht_qrv_hash = 0x6ffffff6;
inline constexpr unsigned sht_qrv_liblist = 0x6ffffff7;
inline constexpr unsigned sht_qrv_verdef = 0x6ffffffd;
inline constexpr unsigned sht_qrv_verneed = 0x6ffffffe;
inline constexpr unsigned sht_qrv_versym = 0x6fffffff;
inline constexpr unsigned sht_hios = 0x6fffffff;
inline constexpr unsigned sht_loproc = 0x80000000;

// Section flags.
inline constexpr uint64_t shf_write = 0x1;
inline constexpr uint64_t shf_alloc = 0x2;
inline constexpr uint64_t shf_execinstr = 0x4;
inline constexpr uint64_t shf_merge = 0x10;
inline constexpr uint64_t shf_strings = 0x20;
inline constexpr uint64_t shf_info_link = 0x40;
inline constexpr uint64_t shf_link_order = 0x80;
inline constexpr uint64_t shf_os_nonconforming = 0x100;
inline constexpr uint64_t shf_group = 0x200;
inline constexpr uint64_t shf_tls = 0x400;
inline constexpr uint64_t shf_compressed = 0x800;
inline constexpr uint64_t shf_qrv_retain = 0x200000;
inline constexpr uint64_t shf_qrv_mbind = 0x1000000;
inline constexpr uint64_t shf_exclude = 0x80000000;

// The first word of a group section.
inline constexpr uint32_t grp_comdat = 0x1;

// Segment types.
inline constexpr unsigned pt_null = 0;
// These are the segments elf-dynamic.cc searches when it turns an address into a file offset.
inline constexpr unsigned pt_load = 1;
inline constexpr unsigned pt_dynamic = 2;
inline constexpr unsigned pt_tls = 7;

// Symbol bindings and types (st_info: binding in the high four bits, type in the low four).
inline constexpr unsigned stb_local = 0;
inline constexpr unsigned stb_global = 1;
inline constexpr unsigned stb_weak = 2;
inline constexpr unsigned stb_qrv_unique = 10;
inline constexpr unsigned stt_notype = 0;
inline constexpr unsigned stt_object = 1;
inline constexpr unsigned stt_func = 2;
inline constexpr unsigned stt_section = 3;
inline constexpr unsigned stt_file = 4;
inline constexpr unsigned stt_common = 5;
inline constexpr unsigned stt_tls = 6;
inline constexpr unsigned stt_relc = 8;
inline constexpr unsigned stt_srelc = 9;
inline constexpr unsigned stt_qrv_ifunc = 10;
// An st_info of 0x12 gives binding 1 (stb_global) and type 2 (stt_func).
constexpr unsigned elf_st_bind(unsigned info) { return info >> 4; }
constexpr unsigned elf_st_type(unsigned info) { return info & 0xf; }

// Relocation info words of ELFCLASS32.
constexpr uint32_t elf32_r_sym(uint32_t info) { return info >> 8; }
// An info word of 0x00000501 gives symbol 5 and type 1.
constexpr uint32_t elf32_r_type(uint32_t info) { return info & 0xff; }

// Dynamic tags.
inline constexpr uint32_t dt_null = 0;
inline constexpr uint32_t dt_hash = 4;
inline constexpr uint32_t dt_strtab = 5;
inline constexpr uint32_t dt_symtab = 6;
inline constexpr uint32_t dt_strsz = 10;
// elf-dynamic.cc accepts only the value 16 for this tag.
inline constexpr uint32_t dt_syment = 11;
// Read only on non-MIPS machines, while dt_mips_xhash is read only on MIPS; both fill the same
// hash field.
inline constexpr uint32_t dt_qrv_hash = 0x6ffffef5;
inline constexpr uint32_t dt_versym = 0x6ffffff0;
inline constexpr uint32_t dt_verdef = 0x6ffffffc;
inline constexpr uint32_t dt_verneed = 0x6ffffffe;
inline constexpr uint32_t dt_mips_xhash = 0x70000036;

// Version records.
inline constexpr uint16_t ver_flg_base = 0x1;
// In a version symbol entry, the high bit marks the symbol hidden and the low 15 bits give the
// version, so 0x8003 is version 3, hidden.
inline constexpr uint16_t versym_hidden = 0x8000;
inline constexpr uint16_t versym_version = 0x7fff;

// Note owners and types read here.
inline constexpr char elf_note_owner_qrv[] = "QRV";
inline constexpr char elf_note_owner_stapsdt[] = "stapsdt";
// The sizes include the terminating NUL: "QRV" takes 4 bytes and "stapsdt" takes 8.
static_assert(sizeof elf_note_owner_qrv == 4 && sizeof elf_note_owner_stapsdt == 8);
// Type numbers are read per owner, which is why two of these share the value 3.
inline constexpr uint32_t nt_qrv_build_id = 3;
inline constexpr uint32_t nt_qrv_property_type_0 = 5;
inline constexpr uint32_t nt_stapsdt = 3;

// Program properties of the property note.
inline constexpr uint32_t qrv_property_stack_size = 1;
inline constexpr uint32_t qrv_property_no_copy_on_protected = 2;
inline constexpr uint32_t qrv_property_memory_seal = 3;
// The AND properties run from 0xb0000000 to 0xb0007fff and the OR properties from 0xb0008000 to
// 0xb000ffff; qrv_property_1_needed is the first of the OR range.
inline constexpr uint32_t qrv_property_uint32_and_lo = 0xb0000000;
inline constexpr uint32_t qrv_property_uint32_and_hi = 0xb0007fff;
inline constexpr uint32_t qrv_property_uint32_or_lo = 0xb0008000;
inline constexpr uint32_t qrv_property_uint32_or_hi = 0xb000ffff;
inline constexpr uint32_t qrv_property_1_needed = 0xb0008000;
inline constexpr uint32_t qrv_property_loproc = 0xc0000000;
inline constexpr uint32_t qrv_property_hiproc = 0xdfffffff;
// The x86 range begins at qrv_property_loproc and lies inside the processor-specific range that
// ends at qrv_property_hiproc.
inline constexpr uint32_t qrv_property_x86_lo = 0xc0000000;
inline constexpr uint32_t qrv_property_x86_hi = 0xc0017fff;

// Section-name prefixes with a meaning of their own.
inline constexpr char elf_linkonce_prefix[] = ".qrv.linkonce";
