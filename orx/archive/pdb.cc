// The program-database container vector, presented as an archive of its streams.
#include "orx/orx.h"

namespace {
long pdb_no_symbols(orx*, bool, void**, unsigned*) {
  orx_set_error(orx_err_no_symbols);
  return -1;
}
asymbol* pdb_no_symbol(orx*, bool, const void*, asymbol*) {
  orx_set_error(orx_err_no_symbols);
  return nullptr;
}
}  // namespace

constinit const orx_target_vector pdb_vec = {
    .target_name = "pdb",
    .flavour = orx_flavour_unknown,
    .byte_order = orx_endian_little,
    .header_byte_order = orx_endian_little,
    .object_flags_mask = 0,
    .section_flags_mask = 0,
    .leading_char = 0,
    .archive_pad_char = ' ',
    .archive_name_max = 16,
    .recognition_rank = 0,
    .retain_section_symbols = true,
    .data = orx_little_endian_slots,
    .header = orx_little_endian_slots,
    .read_archive_map = orx_invalid_bool,
    .read_compact_symbols = pdb_no_symbols,
    .compact_to_symbol = pdb_no_symbol,
};
