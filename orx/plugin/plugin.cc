// The compiler-plugin vector. With no plugin loaded it claims no object and leaves every file to
// the other vectors; its archives are read by the generic archive reader.
#include "orx/archive/archive.h"
#include "orx/orx.h"

constinit const orx_target_vector plugin_vec = {
    .target_name = "plugin",
    .flavour = orx_flavour_unknown,
    .byte_order = orx_endian_little,
    .header_byte_order = orx_endian_little,
    .object_flags_mask = 0x1ff,
    .section_flags_mask = 0x177,
    .leading_char = 0,
    .archive_pad_char = '/',
    .archive_name_max = 15,
    .recognition_rank = 255,
    .retain_section_symbols = true,
    .data = orx_little_endian_slots,
    .header = orx_little_endian_slots,
    .recognize = {orx_wrong_format, orx_wrong_format, orx_archive_recognize, orx_wrong_format},
    .close_format = orx_archive_close_format,
    .read_archive_map = read_any_archive_map,
    .read_long_name_table = orx_archive_read_long_name_table,
    .read_member_header = orx_archive_read_member_header,
    .next_archive_member = orx_archive_next_member,
    .member_at_index = orx_archive_member_at_index,
    .stat_member = orx_archive_stat_member,
};

// Whether a compiler plugin has been loaded (recognition then skips the plugin vector).
bool orx_plugin_loaded() { return false; }
void orx_plugin_program_name(const char*) {}
bool orx_plugin_choose(const char*) { return true; }
