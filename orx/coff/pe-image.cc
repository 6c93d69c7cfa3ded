// The build identifier of PE images: the debug directory (data directory 6) lists debug records;
// the first CodeView record's signature (a GUID in "RSDS" records, a 4-byte value in "NB10"
// records) becomes the descriptor's build identifier.
#include <cstdlib>
#include <cstring>

#include "orx/coff/coff-format.h"
#include "orx/coff/coff.h"
#include "orx/coff/pe.h"

namespace {

const orx_swap_slots& le = orx_little_endian_slots;

constexpr unsigned debug_directory_index = 6;
constexpr std::size_t debug_entry_size = 28;
constexpr uint32_t debug_type_codeview = 2;
constexpr uint32_t codeview_rsds = 0x53445352;  // "RSDS"
constexpr uint32_t codeview_nb10 = 0x3031424e;  // "NB10"
constexpr uint32_t codeview_read_limit = 256;

struct debug_entry {
  uint32_t characteristics;
  uint32_t timestamp;
  uint16_t major_version;
  uint16_t minor_version;
  uint32_t type;
  uint32_t data_size;
  uint32_t data_address;
  uint32_t data_position;
};

debug_entry decode_debug_entry(const orx_byte* bytes) {
  byte_cursor c(bytes, debug_entry_size, le);
  debug_entry e{};
  e.characteristics = c.u32();
  e.timestamp = c.u32();
  e.major_version = c.u16();
  e.minor_version = c.u16();
  e.type = c.u32();
  e.data_size = c.u32();
  e.data_address = c.u32();
  e.data_position = c.u32();
  return e;
}

}  // namespace

bool pe_read_codeview(orx* abfd, file_ptr position, uint32_t size, pe_codeview_info* info,
                      char** pdb_name) {
  if (pdb_name) *pdb_name = nullptr;
  if (size <= 16 || position < 0) return false;
  if (orx_set_position(abfd, position, SEEK_SET) != 0) return false;
  const uint32_t count = std::min(size, codeview_read_limit);
  orx_byte buffer[codeview_read_limit + 1] = {};
  const file_ptr got = orx_read_bytes(buffer, count, abfd);
  if (got < 0 || static_cast<uint64_t>(got) != count) return false;

  *info = pe_codeview_info{};
  const uint32_t form = orx_getl32(buffer);
  std::size_t name_offset;
  if (form == codeview_rsds && size > 24) {
    // The GUID in its textual order: the 32-bit group and both 16-bit groups are stored
    // little-endian, the last 8 bytes as they are.
    const orx_byte* guid = buffer + 4;
    const orx_byte order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (unsigned i = 0; i < 16; ++i) info->signature[i] = guid[order[i]];
    info->signature_length = 16;
    info->age = orx_getl32(buffer + 20);
    name_offset = 24;
  } else if (form == codeview_nb10) {
    std::memcpy(info->signature, buffer + 8, 4);
    info->signature_length = 4;
    info->age = orx_getl32(buffer + 12);
    name_offset = 16;
  } else {
    return false;
  }
  if (pdb_name) {
    // The buffer has a NUL after the bytes read, so the name always ends inside it.
    const char* name = reinterpret_cast<const char*>(buffer + name_offset);
    *pdb_name = strdup(name);
    if (!*pdb_name) {
      orx_set_error(orx_err_out_of_memory);
      return false;
    }
  }
  return true;
}

void pe_read_build_id(orx* abfd) {
  coff_format_data* cd = coff_data(abfd);
  if (!cd || !cd->optional_header || !abfd->sections) return;
  const pe_data_directory& dir = cd->optional_header->directories[debug_directory_index];
  const uint32_t size = dir.size;
  if (size == 0) return;
  const orx_vma address = static_cast<orx_vma>(cd->optional_header->image_base) + dir.address;

  asection* section = nullptr;
  for (asection* s = abfd->sections; s; s = s->next) {
    if (address >= s->address && address - s->address < s->size) {
      section = s;
      break;
    }
  }
  if (!section || !(section->flags & SECT_HAS_CONTENTS)) return;
  const orx_vma offset = address - section->address;
  if (size > section->size - offset) {
    orx_report("%pB: error: debug data ends beyond end of debug directory", abfd);
    return;
  }
  // Only the directory's own bytes are read, not the whole section that holds them.
  const orx_size_type limit = orx_readable_limit(abfd);
  if (orx_section_size_implausible(abfd, section) || (limit != 0 && size > limit)) return;
  auto* entries = static_cast<orx_byte*>(orx_heap_alloc(size));
  if (!entries) return;
  if (!orx_read_section(abfd, section, entries, static_cast<file_ptr>(offset), size)) {
    std::free(entries);
    return;
  }
  for (uint32_t at = 0; size - at >= debug_entry_size; at += debug_entry_size) {
    const debug_entry e = decode_debug_entry(entries + at);
    if (e.type != debug_type_codeview) continue;
    pe_codeview_info info;
    if (pe_read_codeview(abfd, e.data_position, e.data_size, &info, nullptr)) {
      auto* id = static_cast<orx_build_id*>(
          orx_pool_alloc(abfd, sizeof(orx_build_id) + info.signature_length));
      if (id) {
        auto* bytes = reinterpret_cast<orx_byte*>(id + 1);
        std::memcpy(bytes, info.signature, info.signature_length);
        id->size = info.signature_length;
        id->data = bytes;
        abfd->build_id = id;
      }
    }
    break;
  }
  std::free(entries);
}
