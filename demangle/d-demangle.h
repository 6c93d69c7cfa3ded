// Per-call limits of the D symbol demangler.
#pragma once

#include <cstddef>

// Nesting depth of types, values, qualified names, identifiers and template instances.
inline constexpr unsigned d_recursion_limit = 1024;
// One ceiling per call on the work done (productions entered) plus the bytes appended to any of
// the call's text buffers. Type back references can describe an exponential text; past the
// ceiling the call gives no result instead of growing its buffers without end.
inline constexpr std::size_t d_work_ceiling = std::size_t{1} << 21;
