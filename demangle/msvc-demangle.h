// Per-call limits of the Microsoft C++ demangler.
#pragma once

#include <cstddef>

// Nesting depth of symbols, names, template argument lists and types.
inline constexpr unsigned msvc_recursion_limit = 512;
// `DEM_NO_RECURSE_LIMIT` raises the depth bound to this value instead of removing it, so that a
// hostile name cannot exhaust the stack.
inline constexpr unsigned msvc_recursion_hard_limit = 2048;
// Nodes of the parse tree per input byte (plus a fixed allowance). Every node but the list cells
// consumes at least one input byte, so real names stay far below it; a name that needs more is
// not demangled.
inline constexpr std::size_t msvc_nodes_per_byte = 3;
inline constexpr std::size_t msvc_nodes_base = 32;
// Ceilings on one call, in output bytes and in printer steps. Back-references re-print shared
// parts, so a short name can describe a very long text; past the ceiling the call fails.
inline constexpr std::size_t msvc_output_ceiling_base = std::size_t{1} << 20;
inline constexpr std::size_t msvc_output_ceiling_per_byte = 256;
