// Sink form of the Rust demangler (legacy and v0 manglings) and its per-call limits.
#pragma once

#include <cstddef>

#include "demangle/demangle.h"

// Decodes `mangled` and delivers the text through `sink` in NUL-terminated pieces. Returns
// nonzero on success; on failure returns 0 (pieces already delivered are not taken back).
[[nodiscard]] int rust_demangle_to_sink(const char* mangled, int options, demangle_sink sink,
                                        void* opaque);

// Nesting depth of v0 paths, types, constants and trait bounds.
inline constexpr unsigned rust_recursion_limit = 1024;
// `DEM_NO_RECURSE_LIMIT` raises the depth bound to this value instead of removing it, so that a
// hostile name cannot exhaust the stack.
inline constexpr unsigned rust_recursion_hard_limit = 8192;
// One ceiling per call on the work done (parse steps, Punycode insertions) plus the bytes
// printed. Back references re-print shared parts, so a short name can describe an exponential
// text; past the ceiling the call fails.
inline constexpr std::size_t rust_work_ceiling = std::size_t{1} << 21;
