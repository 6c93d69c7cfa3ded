// Separate debug files: the debug link, the alternate link and the build identifier an object
// carries, and the search that finds the files they name.
#pragma once

#include <cstdint>

#include "orx/orx.h"

// The running CRC-32 (reflected polynomial 0xEDB88320) of `length` more bytes after `crc`; 0
// starts a new checksum, and an empty range leaves `crc` unchanged.
uint32_t orx_debuglink_crc(uint32_t crc, const orx_byte* bytes, orx_size_type length);

// The heap copy of the ".qrv_debuglink" contents, which start with the debug file's
// NUL-terminated name, with the stored CRC in `*crc`; null when the object has no usable link.
[[nodiscard]] char* orx_read_debuglink(orx* abfd, uint32_t* crc);

// The heap copy of the ".qrv_debugaltlink" contents, which start with the alternate file's
// NUL-terminated name; the build identifier that follows the name is copied into a heap block of
// its own (`*id`, `*id_length` bytes). Both blocks belong to the caller. Null when the object has
// no usable link.
[[nodiscard]] char* orx_read_debugaltlink(orx* abfd, orx_size_type* id_length, orx_byte** id);

// The descriptor's build identifier: the record cached by the format reader, or one read from the
// ".note.qrv.build-id" note and cached in the pool. Null with the error set when there is none.
// This declaration hides the record type's plain name in files that include this header; name
// the type there as `struct orx_build_id`.
[[nodiscard]] const struct orx_build_id* orx_build_id(orx* abfd);

// The followers: the heap path of the separate file (freed by the caller), or null. `global_dir`
// is the last directory searched (null means ".").
// A file whose CRC-32 equals the debug link's.
[[nodiscard]] char* orx_locate_debuglink_file(orx* abfd, const char* global_dir);
// An existing file with the alternate link's name (its identifier is not compared).
[[nodiscard]] char* orx_locate_debugaltlink_file(orx* abfd, const char* global_dir);
// ".build-id/xx/rest.debug" whose own build identifier equals the descriptor's.
[[nodiscard]] char* orx_locate_build_id_file(orx* abfd, const char* global_dir);

// The system debug directory the search tries before the global one ("/usr/lib/debug"). Returns
// the previous value; tests point it at a directory of their own.
const char* _orx_set_system_debug_dir(const char* dir);
