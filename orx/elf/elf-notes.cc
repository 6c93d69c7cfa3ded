// ELF notes: the walk over note entries of NOTE sections, the build identifier, the "stapsdt"
// probe list and the program-property list.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

// Rounds `value` up to a multiple of `align`, which must be a power of two for the mask to work;
// for example 17 becomes 20 at align 4 and 24 at align 8.
uint64_t align_up(uint64_t value, uint64_t align) { return (value + align - 1) & ~(align - 1); }

// The note's stored name size must equal the full size of the owner array, so a shorter or longer
// name never matches even when its leading bytes agree.
bool owner_is(const orx_byte* name, uint32_t name_size, const char* owner, std::size_t owner_size) {
  return name_size == owner_size && std::memcmp(name, owner, owner_size) == 0;
}

// Drops every property collected so far, including those from earlier notes, so a corrupt entry
// leaves the file with no property list at all.
void clear_properties(orx* abfd) { elf_tdata(abfd)->properties = nullptr; }

// The property of `type`, its data size raised to `data_size` when larger, or a new zeroed one
// inserted in type order.
elf_property* get_property(orx* abfd, uint32_t type, uint32_t data_size) {
  elf_file_data* t = elf_tdata(abfd);
  elf_property_list** link = &t->properties;
  // The list stays sorted by ascending type: the walk stops at the first larger type and the new
  // node is linked in at that spot, so repeated types reuse one record.
  for (; *link; link = &(*link)->next) {
    elf_property& p = (*link)->property;
    if (p.type == type) {
      if (data_size > p.data_size) p.data_size = data_size;
      return &p;
    }
    if (p.type > type) break;
  }
  auto* node = pool_new<elf_property_list>(abfd);
  // Callers dereference the result at once, so a failed allocation ends the process instead of
  // returning null.
  if (!node) elf_fatal_out_of_memory(abfd, "_orx_elf_get_property");
  node->property.type = type;
  node->property.data_size = data_size;
  node->next = *link;
  *link = node;
  return &node->property;
}

// The descriptor is a run of entries: a 4-byte type, a 4-byte data size, then the data padded to 4
// bytes. A 12-byte descriptor holding one entry with 4 data bytes ends with pos at 12.
bool parse_properties(orx* abfd, const orx_byte* desc, uint64_t size, uint32_t note_type) {
  const orx_swap_slots& order = abfd->target->header;
  long nt = static_cast<long>(note_type);
  // This early failure keeps the existing list; each failure after an entry has been read clears
  // it.
  if (size < 8 || size % 4 != 0) {
    orx_report("warning: %pB: corrupt QRV_PROPERTY_TYPE (%ld) size: %#lx", abfd, nt,
               static_cast<unsigned long>(size));
    return false;
  }
  bool x86 = elf_backend(abfd)->expected_machine == em_386 ||
             elf_backend(abfd)->expected_machine == em_iamcu;
  bool generic = elf_backend(abfd)->expected_machine == em_none;
  uint64_t pos = 0;
  while (pos != size) {
    if (size - pos < 8) {
      orx_report("warning: %pB: corrupt QRV_PROPERTY_TYPE (%ld) size: %#lx", abfd, nt,
                 static_cast<unsigned long>(size));
      return false;
    }
    uint32_t type = order.get_u32(desc + pos);
    uint32_t datasz = order.get_u32(desc + pos + 4);
    pos += 8;
    // Because size and pos are both multiples of 4, data that fits here still fits once padded, so
    // the loop always ends with pos exactly equal to size.
    if (datasz > size - pos) {
      orx_report("warning: %pB: corrupt QRV_PROPERTY_TYPE (%ld) type (0x%x) datasz: 0x%x", abfd, nt,
                 type, datasz);
      clear_properties(abfd);
      return false;
    }
    const orx_byte* data = desc + pos;
    auto fail = [&](const char* format) {
      orx_report(format, abfd, datasz);
      clear_properties(abfd);
      return false;
    };
    auto fail_typed = [&](const char* format) {
      orx_report(format, abfd, type, datasz);
      clear_properties(abfd);
      return false;
    };
    if (type == qrv_property_stack_size) {
      if (datasz != 4) return fail("warning: %pB: corrupt stack size: 0x%x");
      elf_property* p = get_property(abfd, type, datasz);
      p->value = order.get_u32(data);
      p->kind = elf_property_number;
    } else if (type == qrv_property_no_copy_on_protected) {
      if (datasz != 0) return fail("warning: %pB: corrupt no copy on protected size: 0x%x");
      elf_property* p = get_property(abfd, type, datasz);
      p->kind = elf_property_number;
      elf_tdata(abfd)->has_no_copy_on_protected = true;
    } else if (type == qrv_property_memory_seal) {
      if (datasz != 0) return fail("warning: %pB: corrupt memory sealing size: 0x%x");
      elf_property* p = get_property(abfd, type, datasz);
      p->kind = elf_property_number;
    } else if (type >= qrv_property_uint32_and_lo && type <= qrv_property_uint32_or_hi) {
      if (datasz != 4) return fail_typed("error: %pB: <corrupt property (0x%x) size: 0x%x>");
      elf_property* p = get_property(abfd, type, datasz);
      p->value |= order.get_u32(data);
      p->kind = elf_property_number;
      if (type == qrv_property_1_needed && (p->value & 1)) {
        elf_tdata(abfd)->has_indirect_extern_access = true;
        elf_tdata(abfd)->has_no_copy_on_protected = true;
      }
    } else if (type < qrv_property_loproc) {
      orx_report("warning: %pB: unsupported QRV_PROPERTY_TYPE (%ld) type: 0x%x", abfd, nt, type);
    } else if (generic) {
      // Processor-specific properties of machines this vector does not know.
    } else if (type > qrv_property_hiproc || !x86 || type > qrv_property_x86_hi) {
      orx_report("warning: %pB: unsupported QRV_PROPERTY_TYPE (%ld) type: 0x%x", abfd, nt, type);
    } else {
      if (datasz != 4) return fail_typed("error: %pB: <corrupt x86 property (0x%x) size: 0x%x>");
      elf_property* p = get_property(abfd, type, datasz);
      p->value |= order.get_u32(data);
      p->kind = elf_property_number;
    }
    pos += align_up(datasz, 4);
  }
  return true;
}

}  // namespace

// Standard output is flushed first so earlier output comes before the report; _exit then skips
// exit handlers and destructors.
void elf_fatal_out_of_memory(orx* abfd, const char* where) {
  std::fflush(stdout);
  orx_report("%pB: out of memory in %s", abfd, where);
  std::fflush(stderr);
  _exit(1);
}

bool orx_elf_parse_notes(orx* abfd, const orx_byte* contents, uint64_t size, file_ptr offset,
                         uint64_t align) {
  (void)offset;
  // Alignments 0 through 4 are all read as 4; any value other than 4 or 8 rejects the section.
  if (align < 5) align = 4;
  if (align != 4 && align != 8) return false;
  // Only object descriptors are parsed; others accept the notes unread.
  if (abfd->kind != orx_kind_object) return true;
  const orx_swap_slots& order = abfd->target->header;
  uint64_t pos = 0;
  while (size - pos >= elf_note_head_size) {
    uint64_t left = size - pos;
    const orx_byte* entry = contents + pos;
    uint32_t name_size = order.get_u32(entry);
    uint32_t desc_size = order.get_u32(entry + 4);
    uint32_t type = order.get_u32(entry + 8);
    if (name_size > left - elf_note_head_size) return false;
    const orx_byte* name = entry + elf_note_head_size;
    // The descriptor starts at the head plus the name, rounded up to the note alignment.
    uint64_t desc_offset = align_up(elf_note_head_size + uint64_t{name_size}, align);
    if (desc_size != 0 && (desc_offset >= left || desc_size > left - desc_offset)) return false;
    // An empty descriptor may begin at or past the entry's end, so its pointer is clamped to the
    // end of the remaining bytes.
    const orx_byte* desc = entry + (desc_offset < left ? desc_offset : left);

    if (owner_is(name, name_size, elf_note_owner_qrv, sizeof elf_note_owner_qrv)) {
      if (type == nt_qrv_build_id) {
        if (desc_size == 0) return false;
        if (!_orx_set_build_id(abfd, desc, desc_size)) return false;
      } else if (type == nt_qrv_property_type_0) {
        if (!parse_properties(abfd, desc, desc_size, type)) return false;
      }
    } else if (owner_is(name, name_size, elf_note_owner_stapsdt, sizeof elf_note_owner_stapsdt) &&
               type == nt_stapsdt) {
      // One extra zeroed byte follows the copied data. Each note is pushed on the front, so the
      // list runs in reverse file order.
      auto* note = static_cast<elf_stapsdt_note*>(
          orx_pool_zalloc(abfd, offsetof(elf_stapsdt_note, data) + desc_size + 1));
      if (!note) return false;
      note->size = desc_size;
      if (desc_size) std::memcpy(note->data, desc, desc_size);
      note->next = elf_tdata(abfd)->stapsdt_notes;
      elf_tdata(abfd)->stapsdt_notes = note;
    }

    uint64_t next = pos + align_up(desc_offset + desc_size, align);
    // Ending at or past the section end succeeds, since the last entry's padding may run beyond
    // it; a tail shorter than a note head fails.
    if (next >= size) return true;
    if (size - next < elf_note_head_size) return false;
    pos = next;
  }
  return pos == size;
}
