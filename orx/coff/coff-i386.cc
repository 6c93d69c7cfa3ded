// The i386 COFF vectors: plain objects, big objects and PE images, sharing one reader through
// their backend records.
#include <iterator>

#include "orx/archive/archive.h"
#include "orx/coff/coff-format.h"
#include "orx/coff/coff.h"

namespace {

// Default alignment powers by section name; the first matching row decides, and applies only
// when its minimum default is absent or at most the default alignment.
constexpr coff_alignment_rule pe_alignment_rules[] = {
    {".idata", 6, -1, 2},
    {".pdata", -1, -1, 2},
    {".debug", 6, -1, 0},
    {".zdebug", 7, -1, 0},
    {".qrv.linkonce.wi.", 17, -1, 0},
    {".stabstr", 8, 1, 0},
    {".stab", 5, 3, 2},
    {".ctors", -1, 3, 2},
    {".dtors", -1, 3, 2},
};
// Pins the row count at nine. Order matters because the first match wins: ".stabstr" must precede
// ".stab", whose 5-character prefix match would also accept ".stabstr". A length of 6 on ".idata"
// likewise matches longer names that begin with ".idata".
static_assert(sizeof pe_alignment_rules / sizeof pe_alignment_rules[0] == 9);

// The image table is the object table without its ".zdebug" row, in the same order and with the
// same first-match rule.
constexpr coff_alignment_rule pei_alignment_rules[] = {
    {".idata", 6, -1, 2},  {".pdata", -1, -1, 2},
    {".debug", 6, -1, 0},  {".qrv.linkonce.wi.", 17, -1, 0},
    {".stabstr", 8, 1, 0}, {".stab", 5, 3, 2},
    {".ctors", -1, 3, 2},  {".dtors", -1, 3, 2},
};
// Pins the image table at eight rows, one fewer than the object table.
static_assert(sizeof pei_alignment_rules / sizeof pei_alignment_rules[0] == 8);

// The object backend; the big-object and image backends differ from it in a few fields.
constexpr coff_format_backend pe_i386_backend = {
    .decode_aux = coff_decode_aux,
    .decode_symbol = coff_decode_symbol_with_sections,
    .file_header_size = coff_disk::file_header_size,
    .optional_header_size = coff_disk::optional_header_size,
    .section_header_size = coff_disk::section_header_size,
    .symbol_entry_size = coff_disk::symbol_size,
    .aux_entry_size = coff_disk::symbol_size,
    .reloc_entry_size = coff_disk::reloc_size,
    .line_entry_size = coff_disk::line_size,
    .file_name_length = coff_disk::symbol_size,
    .long_file_names = true,
    .long_section_names = true,
    .set_long_section_names = coff_set_long_section_names,
    .default_section_alignment = 2,
    .force_names_in_strings = false,
    .debug_string_prefix_length = 2,
    .max_sections = 32768,
    .decode_file_header = coff_decode_file_header,
    .decode_optional_header = pe_decode_optional_header,
    .decode_section_header = coff_decode_object_section_header,
    .accept_file_header = coff_accept_file_header,
    .set_architecture_from_header = coff_set_architecture_from_header,
    .make_format_data = coff_make_format_data,
    .section_flags_from_header = coff_section_flags,
    .section_alignment_hook = coff_set_alignment_hook,
    .build_symbol_table = coff_read_symbols,
    .alignment_rules = pe_alignment_rules,
    .alignment_rule_count = std::size(pe_alignment_rules),
    .image_form = false,
};

// Built at compile time by copying the object backend, so every field not overridden here stays in
// step with pe_i386_backend.
constexpr coff_format_backend pe_bigobj_i386_backend = [] {
  coff_format_backend b = pe_i386_backend;
  b.decode_aux = coff_decode_bigobj_aux;
  b.decode_symbol = coff_decode_bigobj_symbol;
  b.file_header_size = coff_disk::bigobj_header_size;
  // Big-object symbol and aux records are each 20 bytes. The file-name length follows the record
  // size, as it does in the object backend.
  b.symbol_entry_size = b.aux_entry_size = b.file_name_length = coff_disk::bigobj_symbol_size;
  // Raised from 32768 to match the header's 32-bit section count; the plain header's section count
  // is 16 bits.
  b.max_sections = 0x80000000u;
  b.decode_file_header = coff_decode_bigobj_header;
  return b;
}();

// Keeps the object backend's optional header and record sizes. It reads the 152-byte image header,
// decodes section headers in image form (where the line count is 32 bits) and turns off long
// section names.
constexpr coff_format_backend pei_i386_backend = [] {
  coff_format_backend b = pe_i386_backend;
  b.file_header_size = coff_disk::image_file_header_size;
  b.long_section_names = false;
  b.decode_section_header = coff_decode_image_section_header;
  b.alignment_rules = pei_alignment_rules;
  b.alignment_rule_count = std::size(pei_alignment_rules);
  b.image_form = true;
  return b;
}();

// The three i386 COFF vectors share everything but their name, their recognizers and their
// format record.
constexpr orx_target_vector coff_i386_base = with_archive_slots({
    .flavour = orx_flavour_coff,
    .byte_order = orx_endian_little,
    .header_byte_order = orx_endian_little,
    .object_flags_mask = 0xc1bf,
    .section_flags_mask = 0xea13f,
    .leading_char = '_',
    .data = orx_little_endian_slots,
    .header = orx_little_endian_slots,
    .free_cached_data = coff_free_cached_data,
    .section_created = coff_section_created,
    .symbol_table_bound = coff_symbol_table_bound,
    .read_symbol_table = coff_read_symbol_table,
    .new_symbol = coff_new_symbol,
    .line_numbers_of = coff_line_numbers_of,
    .find_source_line = coff_find_source_line,
    .find_inliner = coff_find_inliner,
    .reloc_table_bound = coff_reloc_table_bound,
    .read_relocs = coff_read_relocs,
});

// constexpr so that each vector below can be built during constant initialization, as constinit
// requires. The object and core recognizer slots both get the same function.
constexpr orx_target_vector coff_i386_vector(const char* name, recognize_fn object_recognizer,
                                             const coff_format_backend* backend) {
  orx_target_vector v = coff_i386_base;
  v.target_name = name;
  v.recognize[orx_kind_object] = object_recognizer;
  v.recognize[orx_kind_core] = object_recognizer;
  v.format_backend = backend;
  return v;
}

}  // namespace

// The object and big-object vectors share one recognizer and differ only in their name and backend
// record.
constinit const orx_target_vector pe_i386_vec =
    coff_i386_vector("pe-i386", coff_recognize_object, &pe_i386_backend);

constinit const orx_target_vector pe_bigobj_i386_vec =
    coff_i386_vector("pe-bigobj-i386", coff_recognize_object, &pe_bigobj_i386_backend);

// The only vector that recognizes through pe_recognize_image, paired with the image backend.
constinit const orx_target_vector pei_i386_vec =
    coff_i386_vector("pei-i386", pe_recognize_image, &pei_i386_backend);
