// ELF symbol versions: the version-need and version-definition tables (from their sections or
// from the tables rebuilt from PT_DYNAMIC) and the version text of a symbol.
#include <cstring>

#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

// One version table in memory with the way its names are found.
struct version_table {
  // Start of the table's bytes. It stays null when no table was found, and orx_elf_read_versions
  // then skips reading that table.
  const orx_byte* bytes = nullptr;
  // Size of the table in bytes. Every offset check in the readers is made against this value.
  uint64_t size = 0;
  // read_needs rejects a count above size / entry size and sets an error when the count is zero.
  uint64_t count_hint = 0;    // the header's info field, or what the rebuilt table can hold
  unsigned string_index = 0;  // the linked string table (section form)
  // Chooses where table_string looks up names: in the dynamic string table (dt_strtab, bounded by
  // dt_strsz) or in the section named by string_index.
  bool rebuilt = false;
};

// Returns null for an offset past dt_strsz in the rebuilt form. The readers treat any null name as
// a broken entry.
const char* table_string(orx* abfd, const version_table& table, uint32_t offset) {
  if (table.rebuilt) {
    elf_file_data* t = elf_tdata(abfd);
    if (offset >= t->dt_strsz) return nullptr;
    return t->dt_strtab + offset;
  }
  return orx_elf_string_at(abfd, table.string_index, offset);
}

// The contents of a version section, read into the pool.
bool load_section_table(orx* abfd, const Elf_Internal_Shdr* hdr, version_table* out) {
  // If the read fails, this returns false, so locate_table and orx_elf_read_versions fail as well.
  out->bytes = elf_pool_read_at(abfd, hdr->sh_offset, hdr->sh_size);
  if (!out->bytes) return false;
  out->size = hdr->sh_size;
  out->count_hint = hdr->sh_info;
  out->string_index = hdr->sh_link;
  return true;
}

// Finds a version table: the copy rebuilt from PT_DYNAMIC when there is one, else its section
// (none when `index` is 0). The rebuilt copy holds at most size / `entry_size` entries.
bool locate_table(orx* abfd, const orx_byte* rebuilt, uint64_t rebuilt_size, uint64_t entry_size,
                  unsigned index, const Elf_Internal_Shdr* hdr, version_table* out) {
  // The rebuilt copy is used only when the file was marked rebuilt and this particular table was
  // rebuilt. Otherwise the section is used.
  if (elf_tdata(abfd)->rebuilt && rebuilt) {
    out->bytes = rebuilt;
    out->size = rebuilt_size;
    // The count is rounded down. For example, 50 bytes with 16-byte entries gives a count of 3.
    out->count_hint = rebuilt_size / entry_size;
    out->rebuilt = true;
    return true;
  }
  // An index of 0 gives true and leaves out->bytes null, which means the file has no table of this
  // kind.
  return index == 0 || load_section_table(abfd, hdr, out);
}

// Returns false so that callers can write `return invalid(...)`, which both reports the problem
// and fails in one statement.
bool invalid(orx* abfd, const char* message) {
  orx_report(message, abfd);
  orx_set_error(orx_err_bad_value);
  return false;
}

constexpr const char* need_message = "%pB: .qrv.version_r invalid entry";
constexpr const char* def_message = "%pB: .qrv.version_d invalid entry";

void decode_need_aux(byte_cursor a, version_need_aux* x) {
  x->hash = a.u32();
  x->flags = a.u16();
  x->other = a.u16();
  x->name_offset = a.u32();
  x->next_offset = a.u32();
}

void decode_def_aux(byte_cursor a, version_def_aux* x) {
  x->name_offset = a.u32();
  x->next_offset = a.u32();
}

// Reads the auxiliary entries of one version entry, chained by their next offsets from
// `offset`: at most `count` of them, and no more than the table can hold. Each is decoded from
// its `entry_size` bytes, named, and linked to the one before; `*made` counts them. False on a
// broken chain (reported with `message`) or when the pool has no room.
template <typename Aux>
bool read_aux_chain(orx* abfd, const version_table& table, uint64_t offset, uint16_t count,
                    uint64_t entry_size, const char* message, void (*decode)(byte_cursor, Aux*),
                    Aux** first, uint64_t* made) {
  const uint64_t size = table.size;
  // The count is clamped to what the table can hold, which bounds the allocation even when the
  // count field is huge. For example, a count of 10 in a 40-byte table with 16-byte entries reads
  // at most 2 entries.
  const uint64_t capacity = size / entry_size;
  const uint64_t wanted = count < capacity ? count : capacity;
  // When no entries are wanted, nothing is allocated: *first is null, the loop is skipped and
  // *made stays 0.
  Aux* auxes = wanted ? pool_new_array<Aux>(abfd, wanted) : nullptr;
  if (wanted && !auxes) return false;
  *first = auxes;
  *made = 0;
  for (uint64_t j = 0; j < wanted; ++j) {
    // The check is written as size - offset so that offset + entry_size cannot overflow.
    if (offset > size || size - offset < entry_size) return invalid(abfd, message);
    Aux* x = &auxes[j];
    decode(byte_cursor(table.bytes + offset, entry_size, abfd->target->header), x);
    x->name = table_string(abfd, table, x->name_offset);
    if (!x->name) return invalid(abfd, message);
    if (j > 0) auxes[j - 1].next = x;
    *made = j + 1;
    // A zero next offset ends the chain, possibly with fewer entries than `count`.
    if (x->next_offset == 0) break;
    // The next offset is relative to the current entry and must stay within the remaining bytes.
    // The check at the top of the loop then makes sure the whole entry fits.
    if (x->next_offset > size - offset) return invalid(abfd, message);
    offset += x->next_offset;
  }
  return true;
}

bool read_needs(orx* abfd, const version_table& table, unsigned* max_other) {
  elf_file_data* t = elf_tdata(abfd);
  const orx_swap_slots& order = abfd->target->header;
  uint64_t size = table.size;
  uint64_t capacity = size / elf_verneed_size;
  uint64_t count = table.count_hint;
  // The header's entry count must fit in the table. A count of zero is refused without a report.
  if (count > capacity) return invalid(abfd, need_message);
  if (count == 0) {
    orx_set_error(orx_err_bad_value);
    return false;
  }
  version_need* needs = pool_new_array<version_need>(abfd, count);
  if (!needs) return false;
  uint64_t offset = 0;
  uint64_t read = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (offset > size || size - offset < elf_verneed_size) return invalid(abfd, need_message);
    byte_cursor c(table.bytes + offset, elf_verneed_size, order);
    version_need* n = &needs[i];
    n->version = c.u16();
    n->count = c.u16();
    n->file_offset = c.u32();
    n->aux_offset = c.u32();
    n->next_offset = c.u32();
    n->owner = abfd;
    n->file_name = table_string(abfd, table, n->file_offset);
    // The aux and next offsets are relative to this entry and must not point past the end of the
    // table.
    if (!n->file_name || n->aux_offset > size - offset || n->next_offset > size - offset)
      return invalid(abfd, need_message);
    version_need_aux* auxes = nullptr;
    uint64_t made = 0;
    if (!read_aux_chain(abfd, table, offset + n->aux_offset, n->count, elf_vernaux_size,
                        need_message, decode_need_aux, &auxes, &made))
      return false;
    // Tracks the highest version index any need names. read_defs uses it to size the definition
    // array when a default version is added.
    for (uint64_t j = 0; j < made; ++j)
      if ((auxes[j].other & versym_version) > *max_other)
        *max_other = auxes[j].other & versym_version;
    // The stored count becomes the number of auxiliary entries actually read, so walkers can rely
    // on the `next` links.
    n->count = static_cast<uint16_t>(made);
    n->auxes = made ? auxes : nullptr;
    if (i > 0) needs[i - 1].next = n;
    read = i + 1;
    // A zero next offset ends the chain early, and need_count keeps only the entries that were
    // linked.
    if (n->next_offset == 0) break;
    offset += n->next_offset;
  }
  t->needs = needs;
  t->need_count = static_cast<unsigned>(read);
  return true;
}

// Follows the definition chain; `visit(offset)` sees each entry's offset. False on a broken
// chain (reported).
template <typename Visit>
bool walk_defs(orx* abfd, const version_table& table, Visit visit) {
  uint64_t size = table.size;
  const orx_swap_slots& order = abfd->target->header;
  uint64_t offset = 0;
  for (;;) {
    if (offset > size || size - offset < elf_verdef_size) return invalid(abfd, def_message);
    // Reads only the index field (at byte 4) and the next field (at byte 16) of each definition
    // entry.
    uint16_t index = order.get_u16(table.bytes + offset + 4) & versym_version;
    uint32_t next = order.get_u32(table.bytes + offset + 16);
    // Index 0 is rejected, so read_defs can use index - 1 as a slot without underflow.
    if (index == 0) return invalid(abfd, def_message);
    if (!visit(offset)) return false;
    if (next == 0) return true;
    // Next must be nonzero and smaller than the remaining bytes, so the offset strictly grows and
    // the walk always ends.
    if (next >= size - offset) return invalid(abfd, def_message);
    offset += next;
  }
}

bool read_defs(orx* abfd, const version_table& table, bool add_default, unsigned max_other) {
  elf_file_data* t = elf_tdata(abfd);
  const orx_swap_slots& order = abfd->target->header;
  uint64_t size = table.size;
  // A table shorter than one entry is rejected before it is walked.
  if (size < elf_verdef_size) return invalid(abfd, def_message);
  unsigned max_index = 0;
  // The first pass finds the highest index, because definitions are stored by index - 1 and the
  // array must be sized first.
  if (!walk_defs(abfd, table, [&](uint64_t offset) {
        unsigned index = order.get_u16(table.bytes + offset + 4) & versym_version;
        if (index > max_index) max_index = index;
        return true;
      }))
    return false;
  // Adds one slot past the larger of the definition and need indices. For example, definitions up
  // to 3 and needs up to 5 give def_count 6.
  if (add_default) {
    unsigned top = (max_index > max_other ? max_index : max_other) + 1;
    max_index = top;
  }
  if (max_index == 0) {
    orx_set_error(orx_err_bad_value);
    return false;
  }
  version_def* defs = pool_new_array<version_def>(abfd, max_index);
  if (!defs) return false;
  version_def* previous = nullptr;
  // The second pass walks the same chain. An entry that repeats an index overwrites the same slot,
  // and `previous` links the entries in chain order.
  bool ok = walk_defs(abfd, table, [&](uint64_t offset) {
    byte_cursor c(table.bytes + offset, elf_verdef_size, order);
    uint16_t version = c.u16();
    uint16_t flags = c.u16();
    uint16_t index = c.u16();
    version_def* d = &defs[(index & versym_version) - 1];
    d->version = version;
    d->flags = flags;
    d->index = index;
    d->count = c.u16();
    d->hash = c.u32();
    d->aux_offset = c.u32();
    d->next_offset = c.u32();
    d->owner = abfd;
    d->name = nullptr;
    d->auxes = nullptr;
    d->next = nullptr;
    // The aux offset is relative to this definition entry.
    if (d->aux_offset > size - offset) return invalid(abfd, def_message);
    version_def_aux* auxes = nullptr;
    uint64_t made = 0;
    if (!read_aux_chain(abfd, table, offset + d->aux_offset, d->count, elf_verdaux_size,
                        def_message, decode_def_aux, &auxes, &made))
      return false;
    d->count = static_cast<uint16_t>(made);
    if (made) {
      d->auxes = auxes;
      // A definition takes its name from its first auxiliary entry. With no auxiliary entries the
      // name stays null, and elf_symbol_version_string then returns null.
      d->name = auxes[0].name;
    }
    if (previous) previous->next = d;
    previous = d;
    return true;
  });
  // On failure t->defs is not stored. The caller clears any earlier value.
  if (!ok) return false;
  t->defs = defs;
  t->def_count = max_index;
  return true;
}

// The needed-version names by version index (the last need naming an index wins).
const char** need_names(orx* abfd) {
  elf_file_data* t = elf_tdata(abfd);
  // Built once and cached in the file data.
  if (t->need_names) return t->need_names;
  unsigned top = 0;
  for (version_need* n = t->need_count ? t->needs : nullptr; n; n = n->next)
    for (version_need_aux* a = n->auxes; a; a = a->next)
      if ((a->other & versym_version) > top) top = a->other & versym_version;
  // The array has top + 1 slots, so the highest index named is itself a valid slot.
  const char** names = pool_new_array<const char*>(abfd, uint64_t{top} + 1);
  if (!names) return nullptr;
  for (version_need* n = t->need_count ? t->needs : nullptr; n; n = n->next)
    for (version_need_aux* a = n->auxes; a; a = a->next) names[a->other & versym_version] = a->name;
  t->need_names = names;
  // elf_symbol_version_string uses this count to bound its lookups.
  t->need_names_count = top + 1;
  return names;
}

}  // namespace

bool orx_elf_read_versions(orx* abfd, bool add_default_version) {
  elf_file_data* t = elf_tdata(abfd);
  // Needs are read before definitions because their highest index feeds read_defs.
  unsigned max_other = 0;

  version_table needs;
  if (!locate_table(abfd, t->dt_verneed, t->dt_verneed_size, elf_verneed_size, t->verneed_index,
                    &t->verneed_hdr, &needs))
    return false;
  // A failed read clears the needs, so no partially read chain is left behind.
  if (needs.bytes && !read_needs(abfd, needs, &max_other)) {
    t->needs = nullptr;
    t->need_count = 0;
    return false;
  }

  version_table defs;
  if (!locate_table(abfd, t->dt_verdef, t->dt_verdef_size, elf_verdef_size, t->verdef_index,
                    &t->verdef_hdr, &defs))
    return false;
  if (defs.bytes && !read_defs(abfd, defs, add_default_version, max_other)) {
    t->defs = nullptr;
    t->def_count = 0;
    return false;
  }
  // Set only when every table present has been read.
  t->versions_read = true;
  return true;
}

const char* elf_symbol_version_string(orx* abfd, asymbol* symbol, bool base_version, bool* hidden) {
  *hidden = false;
  const elf_symbol* esym = elf_symbol_of(symbol);
  if (!esym || symbol->owner != abfd) return nullptr;
  elf_file_data* t = elf_tdata(abfd);
  bool has_versym = t->versym_index != 0 || (t->rebuilt && t->dt_versym);
  bool has_tables = t->verdef_index != 0 || t->verneed_index != 0 ||
                    (t->rebuilt && (t->dt_verdef || t->dt_verneed));
  // A version string needs both the per-symbol version indices and at least one need or definition
  // table.
  if (!has_versym || !has_tables) return nullptr;
  unsigned v = esym->version;
  *hidden = (v & versym_hidden) != 0;
  unsigned index = v & versym_version;
  // Index 0 gives an empty string.
  if (index == 0) return "";
  // Index 1 is the base version when there are no definitions or when the first definition carries
  // the base flag.
  if (index == 1 && (t->def_count == 0 || (t->defs[0].flags & ver_flg_base)))
    return base_version ? "Base" : "";
  if (index <= t->def_count) {
    const char* name = t->defs[index - 1].name;
    if (!name) return nullptr;
    // Without base_version, a version named like the symbol itself is shown as empty.
    if (!base_version && symbol->name && std::strcmp(name, symbol->name) == 0) return "";
    return name;
  }
  *hidden = true;
  const char** names = need_names(abfd);
  if (names && index < t->need_names_count && names[index]) return names[index];
  // An index that no need names gives "<corrupt>".
  return "<corrupt>";
}
