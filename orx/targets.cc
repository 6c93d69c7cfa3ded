// The compiled-in target list, the default vector, and lookup by name, configuration triplet and
// the QRVTARGET environment variable.
#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "orx/internal.h"

// The order here is the search order. orx_lookup_target and orx_first_target_where return the
// first vector that matches, so an earlier vector wins over a later one with the same name or
// property.
constinit const orx_target_vector* const orx_target_list[orx_target_list_size] = {
    &pe_i386_vec, &pe_bigobj_i386_vec, &pei_i386_vec,  &elf32_i386_vec, &elf32_iamcu_vec,
    &pdb_vec,     &elf32_little_vec,   &elf32_big_vec, &srec_vec,       &symbolsrec_vec,
    &verilog_vec, &tekhex_vec,         &binary_vec,    &ihex_vec,       &plugin_vec,
    nullptr,
};
// Checks only the constant. An initializer list shorter than the array is padded with null, which
// still terminates the list; a longer one fails to compile.
static_assert(orx_target_list_size == 16);

namespace {

// Process-wide state. orx_choose_default_target replaces it, and orx_select_target and
// orx_default_target read it.
const orx_target_vector* default_vector = &pe_i386_vec;

struct triplet_row {
  const char* pattern;
  const orx_target_vector* vector;
};

// Configuration triplets, tried in order with shell wildcards.
// clang-format off
const triplet_row triplet_table[] = {
    {"i[3-7]86-*-elf*", &elf32_i386_vec},        {"i[3-7]86-*-rtems*", &elf32_i386_vec},
    {"i[3-7]86-*-genode*", &elf32_i386_vec},     {"i[3-7]86-*-nto*", &elf32_i386_vec},
    {"i[3-7]86-*-aros*", &elf32_i386_vec},       {"i[3-7]86-*-dicos*", &elf32_i386_vec},
    {"i[3-7]86-*-dragonfly*", &elf32_i386_vec},  {"i[3-7]86-*-netbsd*", &elf32_i386_vec},
    {"i[3-7]86-*-knetbsd*-qrv", &elf32_i386_vec}, {"i[3-7]86-*-openbsd*", &elf32_i386_vec},
    {"i[3-7]86-*-linux-*", &elf32_i386_vec},     {"i[3-7]86-*-redox*", &elf32_i386_vec},
    {"i[3-7]86-*-lynxos*", &elf32_i386_vec},     {"i[3-7]86-*-qrv*", &elf32_i386_vec},
    {"i[3-7]86-*-moss*", &elf32_i386_vec},       {"i[3-7]86-*-beospe*", &pe_i386_vec},
    {"i[3-7]86-*-beos*", &elf32_i386_vec},       {"i[3-7]86-*-haiku*", &elf32_i386_vec},
    {"i[3-7]86-*-interix*", &pei_i386_vec},      {"i[3-7]86-*-rdos*", &elf32_i386_vec},
    {"i[3-7]86-*-mingw32*", &pe_i386_vec},       {"i[3-7]86-*-cygwin*", &pe_i386_vec},
    {"i[3-7]86-*-winnt", &pe_i386_vec},          {"i[3-7]86-*-pe", &pe_i386_vec},
    {"ia16-*-elf", &elf32_i386_vec},
};
// clang-format on
static_assert(sizeof triplet_table / sizeof triplet_table[0] == 25);

// clang-format off
const char* const flavour_names[] = {
    "unknown file format", "a.out", "COFF", "ECOFF", "XCOFF", "ELF", "Tekhex", "Srec", "Verilog",
    "Ihex", "SOM", "MSDOS", "Evax", "mmo", "MACH_O", "PEF", "PEF_XLIB", "SYM",
};
// clang-format on
static_assert(sizeof flavour_names / sizeof flavour_names[0] == 18);

}  // namespace

// Exact vector names are tried before the triplet patterns, so a name equal to some target_name
// never reaches fnmatch. Every listed vector needs a non-null target_name for strcmp, and name
// must be non-null too. With no match, the function records the bad-target error and returns null.
const orx_target_vector* orx_lookup_target(const char* name) {
  for (const orx_target_vector* const* t = orx_target_list; *t; ++t)
    if (std::strcmp((*t)->target_name, name) == 0) return *t;
  // The first matching pattern wins, which is why the beospe row sits before beos*: i586-pc-beospe
  // matches both. As another example, i686-pc-linux-gnu matches i[3-7]86-*-linux-*, because a
  // wildcard may span hyphens, and yields elf32_i386_vec.
  for (const triplet_row& row : triplet_table)
    if (fnmatch(row.pattern, name, 0) == 0) return row.vector;
  orx_set_error(orx_err_bad_target);
  return nullptr;
}

// A null name falls back to the QRVTARGET environment variable. When that is also unset, or the
// name is "default", the default vector is chosen and recorded on abfd with default_target_used
// set.
const orx_target_vector* orx_select_target(const char* name, orx* abfd) {
  if (!name) name = std::getenv("QRVTARGET");
  // An explicit name clears default_target_used before the lookup. A failed lookup therefore
  // leaves abfd->target unchanged but the flag cleared, and returns null with the bad-target
  // error.
  if (name && std::strcmp(name, "default") != 0) {
    if (abfd) abfd->default_target_used = 0;
    const orx_target_vector* t = orx_lookup_target(name);
    if (t && abfd) abfd->target = t;
    return t;
  }
  const orx_target_vector* t = default_vector ? default_vector : &pe_i386_vec;
  if (abfd) {
    abfd->target = t;
    abfd->default_target_used = 1;
  }
  return t;
}

// Returns true at once when name equals the current default's target_name. Otherwise, any name
// orx_lookup_target accepts becomes the default, triplets included: if no vector is named
// i686-pc-pe, that name selects pe_i386_vec. On failure the default stays as it was, and the
// lookup has already recorded the error.
bool orx_choose_default_target(const char* name) {
  if (default_vector && std::strcmp(name, default_vector->target_name) == 0) return true;
  const orx_target_vector* t = orx_lookup_target(name);
  if (!t) return false;
  default_vector = t;
  return true;
}

const orx_target_vector* orx_default_target() { return default_vector; }

// The list size counts the terminator, so the sixteen slots hold the fifteen names plus the
// closing null. The pointers are the vectors' own target_name strings, so the result owns only the
// array. Allocation failure gives null.
unique_free_ptr<const char*> orx_target_names() {
  auto* names = static_cast<const char**>(orx_heap_alloc(orx_target_list_size * sizeof(char*)));
  if (!names) return nullptr;
  std::size_t i = 0;
  for (const orx_target_vector* const* t = orx_target_list; *t; ++t) names[i++] = (*t)->target_name;
  names[i] = nullptr;
  return unique_free_ptr<const char*>(names);
}

// Calls predicate on each vector in search order, passing arg through unchanged, and returns the
// first vector it accepts, or null.
const orx_target_vector* orx_first_target_where(bool (*predicate)(const orx_target_vector*, void*),
                                                void* arg) {
  for (const orx_target_vector* const* t = orx_target_list; *t; ++t)
    if (predicate(*t, arg)) return *t;
  return nullptr;
}

// Any value outside the four kinds gives "invalid" rather than failing.
const char* orx_kind_name(int kind) {
  switch (kind) {
    case orx_kind_unknown: return "unknown";
    case orx_kind_object: return "object";
    case orx_kind_archive: return "archive";
    case orx_kind_core: return "core";
    default: return "invalid";
  }
}

// Indexes flavour_names directly, so the bound 17 has to match the eighteen-name table. For
// example, 5 gives "ELF", 17 gives "SYM", and 18 or any negative value goes to ORX_FAIL_INTERNAL.
const char* orx_flavour_name(int flavour) {
  if (flavour < 0 || flavour > 17) ORX_FAIL_INTERNAL();
  return flavour_names[flavour];
}

// Unlike the slot wrappers, this accepts a null file or a file without a target, and reports
// orx_flavour_unknown for both.
orx_flavour orx_get_flavour(const orx* abfd) {
  return abfd && abfd->target ? abfd->target->flavour : orx_flavour_unknown;
}

// ---------------------------------------------------------------------------------------------
// Generic stand-by functions.

recognizer_cleanup orx_wrong_format(orx*) {
  orx_set_error(orx_err_wrong_format);
  return nullptr;
}
void orx_no_cleanup(orx*) {}
bool orx_invalid_bool(orx*) {
  // Records the error before failing, so a caller can tell an unsupported operation from the
  // silent false of orx_false.
  orx_set_error(orx_err_bad_operation);
  return false;
}
bool orx_true(orx*) { return true; }
bool orx_false(orx*) { return false; }
long orx_invalid_long(orx*) {
  orx_set_error(orx_err_bad_operation);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Slot wrappers.

long orx_symbol_table_bound(orx* abfd) { return abfd->target->symbol_table_bound(abfd); }

// A missing reader becomes -1 with the invalid-operation error through orx_invalid_long, the same
// result as an unsupported bound.
long orx_read_symbol_table(orx* abfd, asymbol** symbols) {
  if (!abfd->target->read_symbol_table) return orx_invalid_long(abfd);
  return abfd->target->read_symbol_table(abfd, symbols);
}

asymbol* orx_new_symbol(orx* abfd) { return abfd->target->new_symbol(abfd); }

long orx_dynamic_symbol_table_bound(orx* abfd) {
  return abfd->target->dynamic_symbol_table_bound(abfd);
}

long orx_read_dynamic_symbol_table(orx* abfd, asymbol** symbols) {
  if (!abfd->target->read_dynamic_symbol_table) return orx_invalid_long(abfd);
  return abfd->target->read_dynamic_symbol_table(abfd, symbols);
}

// *synthetic is cleared before the slot test, so even the failure path leaves the caller a null
// array rather than an earlier value.
long orx_make_synthetic_symbols(orx* abfd, long static_count, asymbol** static_symbols,
                                long dynamic_count, asymbol** dynamic_symbols,
                                asymbol** synthetic) {
  *synthetic = nullptr;
  if (!abfd->target->make_synthetic_symbols) return orx_invalid_long(abfd);
  return abfd->target->make_synthetic_symbols(abfd, static_count, static_symbols, dynamic_count,
                                              dynamic_symbols, synthetic);
}

long orx_read_compact_symbols(orx* abfd, bool dynamic, void** array, unsigned* element_size) {
  return abfd->target->read_compact_symbols(abfd, dynamic, array, element_size);
}

asymbol* orx_compact_to_symbol(orx* abfd, bool dynamic, const void* element, asymbol* scratch) {
  return abfd->target->compact_to_symbol(abfd, dynamic, element, scratch);
}

void orx_fill_symbol_summary(orx* abfd, asymbol* symbol, orx_symbol_summary* summary) {
  abfd->target->fill_symbol_summary(abfd, symbol, summary);
}

bool orx_is_special_symbol(orx* abfd, asymbol* symbol) {
  // The && stops at a null slot, so a format without this hook treats every symbol as ordinary.
  return abfd->target->is_special_symbol && abfd->target->is_special_symbol(abfd, symbol);
}

// *hidden is set to false first, so it holds a defined value even when the slot is null and the
// result is null.
const char* orx_symbol_version_string(orx* abfd, asymbol* symbol, bool base_version, bool* hidden) {
  *hidden = false;
  if (!abfd->target->symbol_version_string) return nullptr;
  return abfd->target->symbol_version_string(abfd, symbol, base_version, hidden);
}

orx* orx_member_at_index(orx* archive, long index) {
  // Cannot reuse orx_invalid_long, because this result is a pointer, so it records the same error
  // itself and returns null.
  if (!archive->target->member_at_index) {
    orx_set_error(orx_err_bad_operation);
    return nullptr;
  }
  return archive->target->member_at_index(archive, index);
}

long orx_reloc_table_bound(orx* abfd, asection* section) {
  if (!abfd->target->reloc_table_bound) return orx_invalid_long(abfd);
  return abfd->target->reloc_table_bound(abfd, section);
}

long orx_read_relocs(orx* abfd, asection* section, arelent** relocs, asymbol** symbols) {
  if (!abfd->target->read_relocs) return orx_invalid_long(abfd);
  return abfd->target->read_relocs(abfd, section, relocs, symbols);
}

bool orx_find_source_line(orx* abfd, asymbol** symbols, asection* section, orx_vma offset,
                          const char** file, const char** function, unsigned* line,
                          unsigned* discriminator) {
  // A missing slot returns false without recording an error, unlike the relocation and
  // symbol-table wrappers.
  if (!abfd->target->find_source_line) return false;
  return abfd->target->find_source_line(abfd, symbols, section, offset, file, function, line,
                                        discriminator);
}

bool orx_find_symbol_line(orx* abfd, asymbol** symbols, asymbol* symbol, const char** file,
                          unsigned* line) {
  if (!abfd->target->find_symbol_line) return false;
  return abfd->target->find_symbol_line(abfd, symbols, symbol, file, line);
}
