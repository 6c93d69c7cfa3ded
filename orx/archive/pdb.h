// The program-database container: a multi-stream file (fixed 32-byte magic, block size, block
// map and stream directory) read as an archive whose members are its streams, numbered from 0.
#pragma once

#include <sys/stat.h>

#include "orx/target.h"

// The 32-byte magic every such file starts with.
inline constexpr char pdb_magic[] =
    "Microsoft C/C++ MSF 7.00\r\n\x1a"
    "DS\0\0";
inline constexpr std::size_t pdb_magic_size = 32;
static_assert(sizeof pdb_magic == pdb_magic_size);  // the literal's own NUL is the last zero

// Header fields after the magic (little-endian 32-bit words).
inline constexpr file_ptr pdb_block_size_offset = 32;
inline constexpr file_ptr pdb_block_map_offset = 52;
inline constexpr uint32_t pdb_min_block_size = 512;
inline constexpr uint32_t pdb_max_block_size = 4096;
// A stream size of all ones marks a stream that holds nothing.
inline constexpr uint32_t pdb_nil_stream_size = 0xffffffffu;

recognizer_cleanup pdb_recognize(orx* abfd);
// The stream after `previous` (its `cache_key` + 1), or stream 0 without one.
[[nodiscard]] orx* pdb_next_stream(orx* archive, orx* previous);
// Stream `index` as an in-memory descriptor named "%04lx"; "no more archived files" past the
// last stream, "malformed archive" when the directory or the stream's blocks are damaged.
[[nodiscard]] orx* pdb_open_stream(orx* archive, long index);
int pdb_stat_stream(orx* member, struct stat* status);
