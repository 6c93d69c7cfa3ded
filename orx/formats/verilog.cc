// The "verilog" vector: Verilog memory dumps are written only, so the vector recognises no
// file and every recognize slot keeps the wrong-format stand-by.
#include "orx/formats/verilog-format.h"
#include "orx/orx.h"

constinit const orx_target_vector verilog_vec = {
    .target_name = "verilog",
    .flavour = orx_flavour_verilog,
    .object_flags_mask = 0x2,
    .section_flags_mask = 0x173,
};
