// PE-specific parts of the i386 COFF reader: the short import-library members that the "pei-i386"
// vector turns into small in-memory objects, and the build identifier of PE images.
#pragma once

#include <cstdint>

#include "orx/orx.h"
#include "orx/target.h"

// Reads a short import-library member whose first 6 bytes (signatures 0 and 0xffff, version 0)
// have matched, and builds its sections, symbols and relocations. The result is the recognizer's.
recognizer_cleanup pe_read_import_member(orx* abfd);

// Sets the descriptor's build identifier from the CodeView record of a recognised image's debug
// directory; leaves it unset when there is none or it cannot be read.
void pe_read_build_id(orx* abfd);

// A decoded CodeView record: the signature (16-byte GUID in textual order, or a 4-byte signature)
// and the age.
struct pe_codeview_info {
  uint32_t signature_length;
  orx_byte signature[16];
  uint32_t age;
};

// Reads the CodeView record of `size` bytes at `position`. When `pdb_name` is given it receives a
// heap copy of the program-database file name (the caller frees it). False when the record is too
// short, unreadable or of another form.
[[nodiscard]] bool pe_read_codeview(orx* abfd, file_ptr position, uint32_t size,
                                    pe_codeview_info* info, char** pdb_name);
