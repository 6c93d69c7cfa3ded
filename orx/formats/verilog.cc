// The "verilog" vector: Verilog memory dumps are written only, so the vector recognises no
// file and every recognize slot keeps the wrong-format stand-by.
#include "orx/formats/verilog-format.h"
#include "orx/orx.h"

constinit const orx_target_vector verilog_vec = {
    .target_name = "verilog",
    .flavour = orx_flavour_verilog,
    .byte_order = orx_endian_unknown,
    .header_byte_order = orx_endian_unknown,
    .object_flags_mask = 0x2,
    .section_flags_mask = 0x173,
    .leading_char = 0,
    .archive_pad_char = ' ',
    .archive_name_max = 16,
    .recognition_rank = 0,
    .retain_section_symbols = true,
    .data = orx_big_endian_slots,
    .header = orx_big_endian_slots,
};
