// Recognition of PE images: the DOS header, the PE signature, the COFF header behind it and the
// PE32 optional header with its alignment repairs; the sections are then built by the shared
// reader.
#include <cstring>

#include "orx/coff/coff-format.h"
#include "orx/coff/coff.h"
#include "orx/coff/pe.h"

namespace {

// Keeps a system error from the failed read as it is; any other read failure becomes a
// wrong-format refusal.
void refuse_unless_system_error() {
  if (orx_last_error() != orx_err_system) orx_set_error(orx_err_wrong_format);
}

// Also true for 0, so a zero alignment passes this test unchanged.
bool is_power_of_two(uint32_t v) { return (v & (v - 1)) == 0; }

// Isolates the lowest set bit by two's complement: 0x3000 gives 0x1000, and 0 gives 0.
uint32_t lowest_set_bit(uint32_t v) { return v & (~v + 1); }

// Repairs section and file alignments that no loader could use, and reports them.
void repair_alignments(orx* abfd, pe_optional_header* o) {
  // A value with several bits set keeps only its lowest one, e.g. 0x3000 becomes 0x1000. A value
  // of 0x80000000 alone becomes 0x40000000.
  if (!is_power_of_two(o->section_alignment) || (o->section_alignment & 0x80000000u)) {
    orx_report("%pB: adjusting invalid SectionAlignment", abfd);
    uint32_t bit = lowest_set_bit(o->section_alignment);
    o->section_alignment = bit == 0x80000000u ? 0x40000000u : bit;
  }
  // Runs after the section alignment is repaired because the file alignment is capped by it: 0x600
  // with a section alignment of 0x1000 becomes 0x200.
  if (!is_power_of_two(o->file_alignment) || o->file_alignment > o->section_alignment) {
    orx_report("%pB: adjusting invalid FileAlignment", abfd);
    o->file_alignment = std::min(lowest_set_bit(o->file_alignment), o->section_alignment);
  }
  // The count is only reported, never changed.
  if (o->number_of_rva_and_sizes > coff_disk::data_directory_count)
    orx_report("%pB: invalid NumberOfRvaAndSizes", abfd);
}

}  // namespace

recognizer_cleanup pe_recognize_image(orx* abfd) {
  const coff_format_backend* be = coff_backend(abfd);
  orx_byte start[6];
  if (!orx_read_at(abfd, 0, start, sizeof start)) {
    refuse_unless_system_error();
    return nullptr;
  }
  // Bytes 0-3 read little-endian give 0xffff0000 exactly when the first two 16-bit words are 0 and
  // 0xffff; the word after them is the version.
  if (orx_getl32(start) == 0xffff0000u && orx_getl16(start + 4) == 0)
    return pe_read_import_member(abfd);  // a short import-library member
  orx_byte dos[coff_disk::dos_header_size];
  if (!orx_read_at(abfd, 0, dos, sizeof dos)) {
    refuse_unless_system_error();
    return nullptr;
  }
  if (orx_getl16(dos) != coff_disk::dos_magic) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  // This field of the DOS header gives the file position of the PE signature block.
  const uint32_t signature_position = orx_getl32(dos + coff_disk::dos_signature_offset);
  orx_byte block[coff_disk::pe_signature_block_size];
  if (!orx_read_at(abfd, signature_position, block, sizeof block)) {
    refuse_unless_system_error();
    return nullptr;
  }
  if (orx_getl32(block) != coff_disk::pe_signature) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  // The COFF header follows the 4-byte signature in the same block; an optional header larger than
  // the back end decodes is refused.
  coff_file_header header;
  if (!be->decode_file_header(block + 4, &header) || !be->accept_file_header(abfd, &header) ||
      header.optional_header_size > be->optional_header_size) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  // The bytes from offset 64 of the DOS header block are kept with the decoded header.
  std::memcpy(header.dos_stub, dos + 64, sizeof header.dos_stub);

  pe_optional_header optional;
  const pe_optional_header* optional_ptr = nullptr;
  if (header.optional_header_size != 0) {
    // Zero-filled so that fields beyond the declared optional header size decode as zero.
    orx_byte buffer[coff_disk::optional_header_size] = {};
    // Summed in 64 bits so a signature position near 4 GiB cannot wrap.
    const uint64_t position = uint64_t{signature_position} + coff_disk::pe_signature_block_size;
    if (!orx_read_at(abfd, static_cast<file_ptr>(position), buffer, header.optional_header_size)) {
      // Unlike the reads above, any failure here is reported as truncation.
      orx_set_error(orx_err_truncated);
      return nullptr;
    }
    be->decode_optional_header(buffer, &optional);
    repair_alignments(abfd, &optional);
    optional_ptr = &optional;
  }
  recognizer_cleanup cleanup =
      coff_build_from_headers(abfd, header.section_count, &header, optional_ptr);
  // A non-null cleanup means the sections were built; only then is the debug directory read for
  // the build identifier.
  if (cleanup) pe_read_build_id(abfd);
  return cleanup;
}
