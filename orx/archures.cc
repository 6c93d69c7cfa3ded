// Architecture records: the x86 and IAMCU machines, the "unknown" default, lookups by code and
// machine or by name, compatibility, and the address width derived from a descriptor's record.
#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "orx/internal.h"
#include "orx/orx.h"

// The ELF class (32 or 64) of an ELF descriptor, supplied by the ELF reader.
__attribute__((weak)) int _orx_elf_class_bits(const orx*) { return 32; }

namespace {

// Records for the same architecture and word size are compatible; the higher machine wins.
const orx_architecture* plain_compatible(const orx_architecture* a, const orx_architecture* b) {
  // Returns null when the architectures or word sizes differ; otherwise returns the record with
  // the larger machine value, and `a` when the machines are equal. For example, i386 against
  // i386:intel keeps the intel-syntax record, because its machine is the i386 value ORed with an
  // extra bit and so never smaller.
  if (a->arch != b->arch || a->bits_per_word != b->bits_per_word) return nullptr;
  return b->machine > a->machine ? b : a;
}

// x64-32 records pair only with each other.
const orx_architecture* x86_compatible(const orx_architecture* a, const orx_architecture* b) {
  // Only the x64-32 bit is compared here. Records on both sides of this check must still pass
  // plain_compatible's architecture and word-size test.
  if ((a->machine & orx_mach_x64_32) != (b->machine & orx_mach_x64_32)) return nullptr;
  return plain_compatible(a, b);
}

// Whether `text` names the record.
bool default_scan(const orx_architecture* record, const char* text) {
  // A bare architecture name picks only a record marked default. That is why "i386:intel" matches
  // the fourth record and not the x86-64 intel one that shares its arch_name.
  if (strcasecmp(text, record->arch_name) == 0 && record->is_default) return true;
  if (strcasecmp(text, record->printable_name) == 0) return true;

  // With no colon in the printable name, text such as "i386:i386" or "i386i386" matches. With a
  // colon, "i386:x86-64" is also accepted as "i386x86-64", where n = 4 covers "i386".
  const char* colon = std::strchr(record->printable_name, ':');
  if (colon == nullptr) {
    // ARCH [':'] PRINTABLE
    std::size_t n = std::strlen(record->arch_name);
    if (strncasecmp(text, record->arch_name, n) == 0) {
      const char* rest = text + n;
      if (*rest == ':') ++rest;
      if (strcasecmp(rest, record->printable_name) == 0) return true;
    }
  } else {
    // The printable name "A:B" written as "AB".
    std::size_t n = static_cast<std::size_t>(colon - record->printable_name);
    if (strncasecmp(text, record->printable_name, n) == 0 && strcasecmp(text + n, colon + 1) == 0)
      return true;
  }

  // What is left after the part shared with the architecture name and an optional ':'.
  const char* rest = text;
  // This loop compares case-sensitively, unlike the checks above. It stops at the first differing
  // byte or at the end of either string.
  for (const char* a = record->arch_name; *rest != '\0' && *a != '\0' && *rest == *a; ++rest, ++a) {
  }
  if (*rest == ':') ++rest;
  // Text that is a prefix of a default record's architecture name, such as "i3" or "i386:",
  // selects that record. orx_arch_from_text scans in list order, so the first default record whose
  // name starts with the text wins.
  if (*rest == '\0') return record->is_default;
  // A legacy machine number names none of these architectures; nothing else matches either.
  return false;
}

// Sizes beyond SIZE_MAX - 1 fail before the cast so they cannot wrap. A zero size still allocates
// one byte so that a non-null block means success. The block comes from malloc, and failures set
// orx_err_out_of_memory.
void* allocate_fill(orx_size_type size) {
  if (size > SIZE_MAX - 1) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  void* block = std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size));
  if (block == nullptr) orx_set_error(orx_err_out_of_memory);
  return block;
}

// The code flag is ignored, so data and code gaps alike are zeroed.
void* zero_fill(orx_size_type size, bool) {
  void* block = allocate_fill(size);
  if (block != nullptr) std::memset(block, 0, static_cast<std::size_t>(size));
  return block;
}

// Code gaps of 32-bit machines: two-byte no-operations (0x66 0x90), a single 0x90 for an odd end.
void* pair_nop_fill(orx_size_type size, bool code) {
  // Non-code gaps get zeros, as on every machine.
  if (!code) return zero_fill(size, false);
  auto* block = static_cast<orx_byte*>(allocate_fill(size));
  if (block == nullptr) return nullptr;
  std::size_t n = static_cast<std::size_t>(size);
  // Size 5 writes 66 90 66 90 and then 90 at index 4. For size 1 the loop does not run and only
  // the odd-end byte is written.
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    block[i] = 0x66;
    block[i + 1] = 0x90;
  }
  if (n % 2 != 0) block[n - 1] = 0x90;
  return block;
}

// The recommended multi-byte no-operation forms of lengths 1 to 11.
constexpr orx_byte long_nops[11][11] = {
    {0x90},
    {0x66, 0x90},
    {0x0f, 0x1f, 0x00},
    {0x0f, 0x1f, 0x40, 0x00},
    {0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00},
    {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00},
    {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
};

// Code gaps of 64-bit machines: the longest no-operations that fit.
void* long_nop_fill(orx_size_type size, bool code) {
  if (!code) return zero_fill(size, false);
  auto* block = static_cast<orx_byte*>(allocate_fill(size));
  if (block == nullptr) return nullptr;
  std::size_t n = static_cast<std::size_t>(size);
  // Each step emits the longest form that fits, up to 11 bytes. A 25-byte gap becomes pieces of
  // 11, 11 and 3.
  for (std::size_t i = 0; i < n;) {
    std::size_t piece = n - i < 11 ? n - i : 11;
    // Row piece - 1 holds the form that is exactly `piece` bytes long.
    std::memcpy(block + i, long_nops[piece - 1], piece);
    i += piece;
  }
  return block;
}

// This must equal the number of entries in arch_records. orx_arch_names sizes its array from it
// and adds one slot for the terminator.
constexpr std::size_t arch_record_count = 9;

// In list order: the i386 architecture, then IAMCU; `next` links records of one architecture.
constinit const orx_architecture arch_records[arch_record_count] = {
    {32, 32, 8, orx_arch_i386, orx_mach_i386_i386, "i386", "i386", 3, true, x86_compatible,
     default_scan, pair_nop_fill, &arch_records[1]},
    {64, 64, 8, orx_arch_i386, orx_mach_x86_64, "i386", "i386:x86-64", 3, false, x86_compatible,
     default_scan, long_nop_fill, &arch_records[2]},
    {64, 64, 8, orx_arch_i386, orx_mach_x64_32, "i386", "i386:x64-32", 3, false, x86_compatible,
     default_scan, long_nop_fill, &arch_records[3]},
    {32, 32, 8, orx_arch_i386, orx_mach_i386_i8086, "i8086", "i8086", 3, false, x86_compatible,
     default_scan, pair_nop_fill, &arch_records[4]},
    {32, 32, 8, orx_arch_i386, orx_mach_i386_i386 | orx_mach_i386_intel_syntax, "i386:intel",
     "i386:intel", 3, true, x86_compatible, default_scan, pair_nop_fill, &arch_records[5]},
    {64, 64, 8, orx_arch_i386, orx_mach_x86_64 | orx_mach_i386_intel_syntax, "i386:intel",
     "i386:x86-64:intel", 3, false, x86_compatible, default_scan, long_nop_fill, &arch_records[6]},
    {64, 64, 8, orx_arch_i386, orx_mach_x64_32 | orx_mach_i386_intel_syntax, "i386:intel",
     "i386:x64-32:intel", 3, false, x86_compatible, default_scan, long_nop_fill, nullptr},
    {32, 32, 8, orx_arch_iamcu, orx_mach_iamcu, "iamcu", "iamcu", 3, true, plain_compatible,
     default_scan, pair_nop_fill, &arch_records[8]},
    {32, 32, 8, orx_arch_iamcu, orx_mach_iamcu | orx_mach_i386_intel_syntax, "iamcu:intel",
     "iamcu:intel", 3, true, plain_compatible, default_scan, pair_nop_fill, nullptr},
};

}  // namespace

// The fallback record that orx_choose_architecture and orx_arch_size use when no listed record
// applies. It is not in arch_records, so lookups by code, machine or text never return it.
constinit const orx_architecture orx_default_arch = {32,
                                                     32,
                                                     8,
                                                     orx_arch_unknown,
                                                     0,
                                                     "unknown",
                                                     "unknown",
                                                     2,
                                                     true,
                                                     plain_compatible,
                                                     default_scan,
                                                     zero_fill,
                                                     nullptr};

// The array is malloc'd and terminated by nullptr. It lists the nine printable names in list order
// and points at the records' static strings without copying them.
unique_free_ptr<const char*> orx_arch_names() {
  auto* names =
      static_cast<const char**>(std::malloc((arch_record_count + 1) * sizeof(const char*)));
  if (names == nullptr) {
    orx_set_error(orx_err_out_of_memory);
    return nullptr;
  }
  for (std::size_t i = 0; i < arch_record_count; ++i) names[i] = arch_records[i].printable_name;
  names[arch_record_count] = nullptr;
  return unique_free_ptr<const char*>(names);
}

// Machine 0 selects the architecture's default record, for example i386 for orx_arch_i386 and
// iamcu for orx_arch_iamcu. An exact machine match also counts, and the first hit in list order is
// returned.
const orx_architecture* orx_arch_record_for(orx_architecture_code arch, uint64_t machine) {
  for (const orx_architecture& record : arch_records)
    if (record.arch == arch && (record.machine == machine || (machine == 0 && record.is_default)))
      return &record;
  return nullptr;
}

// On a failed lookup the descriptor still gets the default record, so after any call with a
// non-null descriptor its architecture is set.
bool orx_choose_architecture(orx* abfd, orx_architecture_code arch, uint64_t machine) {
  if (abfd == nullptr) {
    orx_set_error(orx_err_bad_operation);
    return false;
  }
  const orx_architecture* record = orx_arch_record_for(arch, machine);
  if (record != nullptr) {
    abfd->architecture = record;
    return true;
  }
  abfd->architecture = &orx_default_arch;
  orx_set_error(orx_err_bad_value);
  return false;
}

const char* orx_arch_printable_name(orx_architecture_code arch, uint64_t machine) {
  const orx_architecture* record = orx_arch_record_for(arch, machine);
  return record != nullptr ? record->printable_name : "UNKNOWN!";
}

// ELF descriptors take their width from the ELF class hook, whose weak fallback answers 32. Other
// descriptors map an address width above 32 to 64 and anything else to 32, using the default
// record when none is set.
int orx_arch_size(const orx* abfd) {
  if (abfd == nullptr) return -1;
  if (abfd->target != nullptr && abfd->target->flavour == orx_flavour_elf)
    return _orx_elf_class_bits(abfd);
  const orx_architecture* record =
      abfd->architecture != nullptr ? abfd->architecture : &orx_default_arch;
  return record->bits_per_address > 32 ? 64 : 32;
}

int orx_address_bits(const orx* abfd) { return orx_arch_size(abfd); }

// ELF sections flagged SECT_OCTETS always count one octet per byte. Otherwise the count is
// bits_per_byte / 8, and 1 when there is no record or a byte is under 8 bits.
unsigned orx_octets_in_byte(const orx* abfd, const asection* section) {
  if (abfd == nullptr) return 1;
  if (section != nullptr && (section->flags & SECT_OCTETS) && abfd->target != nullptr &&
      abfd->target->flavour == orx_flavour_elf)
    return 1;
  const orx_architecture* record = abfd->architecture;
  if (record == nullptr || record->bits_per_byte < 8) return 1;
  return static_cast<unsigned>(record->bits_per_byte / 8);
}

// Each listed record's own scan function is tried in list order, and the first one that accepts
// the text is returned.
const orx_architecture* orx_arch_from_text(const char* text) {
  if (text == nullptr) return nullptr;
  for (const orx_architecture& record : arch_records)
    if (record.scan(&record, text)) return &record;
  return nullptr;
}

// Only `a`'s compatibility function is called. Swapping the arguments can therefore change the
// answer when the two records use different rules.
const orx_architecture* orx_arch_compatible(const orx_architecture* a, const orx_architecture* b) {
  if (a == nullptr || b == nullptr) return nullptr;
  return a->compatible(a, b);
}
