// ELF object recognition: the file header, the section header table, the program headers, and
// the turning of section headers into sections or into the tables the reader keeps (symbol and
// string tables, version tables, extended section indices, relocations), then section groups
// and link-order sections.
#include <cstdlib>
#include <cstring>

#include "orx/cache.h"
#include "orx/compress.h"
#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

// Real files nest header dependencies a few levels deep (a relocation section needs its symbol
// table, which needs its extended-index table); anything deeper is a hostile chain.
constexpr unsigned max_section_depth = 16;

// Sections more than this many header bytes past the 32-bit table limit are refused.
constexpr uint64_t max_section_count = 53687091;

// Above this many (allocated section x segment) comparisons the load addresses, which nothing
// in the listing reads, are left equal to the run-time addresses.
constexpr uint64_t max_load_address_work = uint64_t{1} << 24;

// Records the wrong-format error and returns the null cleanup, so each recognizer check can reject
// the file with one return statement.
recognizer_cleanup wrong_format() {
  orx_set_error(orx_err_wrong_format);
  return nullptr;
}

// The file, section and program headers are decoded with the vector's header byte order; section
// contents such as group words use the separate data order in `target->data`.
const orx_swap_slots& header_order(const orx* abfd) { return abfd->target->header; }

// The file header, converted with the vector's header slots.
elf_file_header decode_file_header(orx* abfd, const orx_byte* raw) {
  // Fields are pulled in file order by the cursor, so each read must stay in this sequence. Only
  // the entry, program header offset and section header offset go through `elf_address32`, which
  // sign-extends them when the format record asks for it.
  const elf_backend_data* bed = elf_backend(abfd);
  byte_cursor c(raw, elf32_file_header_size, header_order(abfd));
  elf_file_header h{};
  std::memcpy(h.ident, c.bytes(ei_nident), ei_nident);
  h.type = c.u16();
  h.machine = c.u16();
  h.version = c.u32();
  h.entry = elf_address32(c, bed->sign_extend_addresses);
  h.phoff = elf_address32(c, bed->sign_extend_addresses);
  h.shoff = elf_address32(c, bed->sign_extend_addresses);
  h.flags = c.u32();
  h.ehsize = c.u16();
  h.phentsize = c.u16();
  h.phnum = c.u16();
  h.shentsize = c.u16();
  h.shnum = c.u16();
  h.shstrndx = c.u16();
  return h;
}

// One section header. Sections other than NOBITS that reach past the end of the file get the
// warning once per file.
void decode_section_header(orx* abfd, const orx_byte* raw, Elf_Internal_Shdr* dst,
                           uint64_t file_size) {
  const elf_backend_data* bed = elf_backend(abfd);
  byte_cursor c(raw, elf32_section_header_size, header_order(abfd));
  dst->sh_name = c.u32();
  dst->sh_type = c.u32();
  dst->sh_flags = c.u32();
  dst->sh_addr = elf_address32(c, bed->sign_extend_addresses);
  dst->sh_offset = c.u32();
  dst->sh_size = c.u32();
  dst->sh_link = c.u32();
  dst->sh_info = c.u32();
  dst->sh_addralign = c.u32();
  dst->sh_entsize = c.u32();
  dst->section = nullptr;
  dst->contents = nullptr;
  // A file size of zero means the limit is unknown, so no bounds check is made. The `read_only`
  // flag doubles as the "already warned" marker, so later bad headers in the same file stay
  // silent. NOBITS sections are exempt because they occupy no file bytes.
  if (dst->sh_type != sht_nobits && file_size != 0 &&
      (dst->sh_offset > file_size || dst->sh_size > file_size - dst->sh_offset) &&
      !abfd->read_only) {
    orx_report("warning: %pB has a section extending past end of file", abfd);
    abfd->read_only = 1;
  }
}

// Decodes one program header in the 32-bit field order: type, offset, vaddr, paddr, filesz, memsz,
// flags, align. Only the two addresses are subject to sign extension.
elf_segment_header decode_program_header(orx* abfd, const orx_byte* raw) {
  const elf_backend_data* bed = elf_backend(abfd);
  byte_cursor c(raw, elf32_program_header_size, header_order(abfd));
  elf_segment_header p{};
  p.type = c.u32();
  p.offset = c.u32();
  p.vaddr = elf_address32(c, bed->sign_extend_addresses);
  p.paddr = elf_address32(c, bed->sign_extend_addresses);
  p.filesz = c.u32();
  p.memsz = c.u32();
  p.flags = c.u32();
  p.align = c.u32();
  return p;
}

// Used by `section_maker::dynamic` against the file header's machine, to allow a SHN_BEFORE or
// SHN_AFTER link on a dynamic section.
bool is_i386_or_sparc(unsigned machine) {
  return machine == em_386 || machine == em_iamcu || machine == em_sparc ||
         machine == em_sparc32plus || machine == em_sparcv9;
}

// The machines whose section links may be SHN_BEFORE or SHN_AFTER (Solaris ordering).
bool machine_allows_reserved_links(unsigned machine) {
  return is_i386_or_sparc(machine) || machine == em_old_sparcv9 || machine == em_x86_64;
}

// Compares only the first strlen(prefix) bytes, so a name equal to the prefix also matches.
bool starts_with(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// The power of two of the lowest set bit of an alignment; 0 for 0.
unsigned alignment_power(uint64_t align) {
  // Counts trailing zero bits, so an alignment that is not a power of two yields the power of its
  // lowest set bit. For example, 0x18 gives 3, meaning 8-byte alignment.
  if (align == 0) return 0;
  return static_cast<unsigned>(__builtin_ctzll(align));
}

// ---------------------------------------------------------------------------------------------
// Making sections from headers.

// What a symbol table's header allows: a table of ELF symbols that holds its local count
// (sh_info) is read; an empty one with a larger count is passed over, its count cleared; any
// other is malformed.
enum class symbol_table_use { read, pass_over, malformed };

// Example: sh_info 3 with room for 10 symbols is read. sh_info 3 with sh_size 0 is passed over,
// and sh_info is zeroed so later code sees no locals. sh_info 20 with room for only 10 is
// malformed. The 64-bit product keeps a huge sh_info from wrapping past the check.
symbol_table_use symbol_table_use_of(Elf_Internal_Shdr* hdr) {
  if (hdr->sh_entsize != elf32_symbol_size) return symbol_table_use::malformed;
  if (uint64_t{hdr->sh_info} * elf32_symbol_size <= hdr->sh_size) return symbol_table_use::read;
  if (hdr->sh_size != 0) return symbol_table_use::malformed;
  hdr->sh_info = 0;
  return symbol_table_use::pass_over;
}

// Turns section header table entries into sections or into the reader's tables. It recurses when
// one header depends on another: a relocation section needs its symbol table, a string table may
// need its linker, and a symbol table may need its index table. The `being_processed` array and
// the depth counter bound that recursion.
class section_maker {
 public:
  explicit section_maker(orx* abfd) : abfd_(abfd), t_(elf_tdata(abfd)) {}
  bool from_header(unsigned index);

 private:
  bool dispatch(unsigned index, Elf_Internal_Shdr* hdr, const char* name);
  bool symtab(unsigned index, Elf_Internal_Shdr* hdr, const char* name);
  bool dynsym(unsigned index, Elf_Internal_Shdr* hdr, const char* name);
  bool strtab(unsigned index, Elf_Internal_Shdr* hdr, const char* name);
  bool relocs(unsigned index, Elf_Internal_Shdr* hdr, const char* name);
  bool dynamic(unsigned index, Elf_Internal_Shdr* hdr, const char* name);
  bool other(unsigned index, Elf_Internal_Shdr* hdr, const char* name);
  // Keeps a private copy of a header in `slot` and points the header array at it.
  Elf_Internal_Shdr* keep_copy(unsigned index, Elf_Internal_Shdr* hdr, Elf_Internal_Shdr* slot) {
    *slot = *hdr;
    t_->sections[index] = slot;
    return slot;
  }

  orx* abfd_;
  elf_file_data* t_;
  // Current recursion depth across nested `from_header` calls, capped by `max_section_depth`.
  unsigned depth_ = 0;
};

// Out-of-range indices fail. A header already on the recursion path is reported as a loop and
// fails, and so is any chain deeper than the cap.
bool section_maker::from_header(unsigned index) {
  if (index >= t_->num_sections) return false;
  if (t_->being_processed[index] || depth_ >= max_section_depth) {
    orx_report("%pB: warning: loop in section dependencies detected", abfd_);
    return false;
  }
  Elf_Internal_Shdr* hdr = t_->sections[index];
  // The name comes from the section-name string table given by `shstrndx`; a name that cannot be
  // fetched fails the whole recognition.
  const char* name = orx_elf_string_at(abfd_, t_->header.shstrndx, hdr->sh_name);
  if (!name) return false;
  // Marked before dispatch and cleared afterwards, so only headers on the current call chain count
  // as in progress. A header may still be revisited later, and each handler returns early once its
  // work is done.
  t_->being_processed[index] = 1;
  ++depth_;
  bool ok = dispatch(index, hdr, name);
  --depth_;
  t_->being_processed[index] = 0;
  return ok;
}

bool section_maker::dispatch(unsigned index, Elf_Internal_Shdr* hdr, const char* name) {
  // Null and SHLIB headers produce nothing. Plain data, note, array, group and version kinds
  // become ordinary sections. Table kinds go to their own handlers, and unknown types go to the
  // backend hook in `other`.
  switch (hdr->sh_type) {
    case sht_null:
    case sht_shlib: return true;
    case sht_progbits:
    case sht_hash:
    case sht_note:
    case sht_nobits:
    case sht_init_array:
    case sht_fini_array:
    case sht_preinit_array:
    case sht_qrv_hash:
    case sht_qrv_liblist:
    case sht_group:
    case sht_qrv_attributes: return elf_make_ordinary_section(abfd_, hdr, name, index);
    case sht_symtab: return symtab(index, hdr, name);
    case sht_dynsym: return dynsym(index, hdr, name);
    case sht_symtab_shndx: {
      // An extended-index table can be reached twice, once from its symbol table's search and once
      // from the main loop. The list check keeps a single entry per index, and new entries are
      // pushed at the head.
      for (elf_shndx_table* e = t_->shndx_tables; e; e = e->next)
        if (e->index == index) return true;
      auto* e = pool_new<elf_shndx_table>(abfd_);
      if (!e) return false;
      e->hdr = *hdr;
      e->index = index;
      e->next = t_->shndx_tables;
      t_->shndx_tables = e;
      return true;
    }
    case sht_strtab: return strtab(index, hdr, name);
    case sht_rel:
    case sht_rela:
    case sht_relr: return relocs(index, hdr, name);
    case sht_dynamic: return dynamic(index, hdr, name);
    case sht_qrv_verdef:
      // A version definition or need table is recorded only when sh_info, its entry count, is
      // nonzero; either way it also becomes an ordinary section.
      if (hdr->sh_info != 0) {
        t_->verdef_index = index;
        hdr = keep_copy(index, hdr, &t_->verdef_hdr);
      }
      return elf_make_ordinary_section(abfd_, hdr, name, index);
    case sht_qrv_verneed:
      if (hdr->sh_info != 0) {
        t_->verneed_index = index;
        hdr = keep_copy(index, hdr, &t_->verneed_hdr);
      }
      return elf_make_ordinary_section(abfd_, hdr, name, index);
    case sht_qrv_versym:
      // A symbol-version table with the wrong entry size fails the recognition.
      if (hdr->sh_entsize != elf_versym_entry_size) return false;
      t_->versym_index = index;
      hdr = keep_copy(index, hdr, &t_->versym_hdr);
      return elf_make_ordinary_section(abfd_, hdr, name, index);
    default: return other(index, hdr, name);
  }
}

bool section_maker::symtab(unsigned index, Elf_Internal_Shdr* hdr, const char* name) {
  // Reached again when a string table or relocation section processes its symbol table first, so
  // the second visit is a no-op.
  if (t_->symtab_index == index) return true;
  symbol_table_use use = symbol_table_use_of(hdr);
  if (use != symbol_table_use::read) return use == symbol_table_use::pass_over;
  // Only the first readable symbol table is kept; later ones are reported and skipped without
  // failing.
  if (t_->symtab_index != 0) {
    orx_report("%pB: warning: multiple symbol tables detected - ignoring the table in section %u",
               abfd_, index);
    return true;
  }
  t_->symtab_index = index;
  hdr = keep_copy(index, hdr, &t_->symtab_hdr);
  abfd_->flags |= FILE_HAS_SYMBOLS;
  // In a shared object an allocated symbol table is also exposed as a section; otherwise it is
  // kept only as the copied header.
  if ((abfd_->flags & FILE_DYNAMIC) && (hdr->sh_flags & shf_alloc) &&
      !elf_make_ordinary_section(abfd_, hdr, name, index))
    return false;

  // Its extended-index table: one already known, else the first linking to it, looking first
  // after it and then before it.
  for (elf_shndx_table* e = t_->shndx_tables; e; e = e->next)
    if (e->hdr.sh_link == index) return true;
  // Searching after the symbol table first, then before it, picks the nearest following index
  // table when several link to it. Processing it through `from_header` adds it to the list.
  for (unsigned j = index + 1; j < t_->num_sections; ++j)
    if (t_->sections[j]->sh_type == sht_symtab_shndx && t_->sections[j]->sh_link == index)
      return from_header(j);
  for (unsigned j = 1; j < index; ++j)
    if (t_->sections[j]->sh_type == sht_symtab_shndx && t_->sections[j]->sh_link == index)
      return from_header(j);
  return true;
}

bool section_maker::dynsym(unsigned index, Elf_Internal_Shdr* hdr, const char* name) {
  if (t_->dynsymtab_index == index) return true;
  symbol_table_use use = symbol_table_use_of(hdr);
  if (use != symbol_table_use::read) return use == symbol_table_use::pass_over;
  if (t_->dynsymtab_index != 0) {
    orx_report(
        "%pB: warning: multiple dynamic symbol tables detected - ignoring the table in section %u",
        abfd_, index);
    return true;
  }
  t_->dynsymtab_index = index;
  hdr = keep_copy(index, hdr, &t_->dynsymtab_hdr);
  abfd_->flags |= FILE_HAS_SYMBOLS;
  return elf_make_ordinary_section(abfd_, hdr, name, index);
}

bool section_maker::strtab(unsigned index, Elf_Internal_Shdr* hdr, const char* name) {
  // A section already made for this header, for instance as a dynamic string table reached through
  // its linker, needs no more work.
  if (hdr->section) return true;
  // The section-name string table is kept only as a header copy and never becomes a section.
  if (index == t_->header.shstrndx) {
    keep_copy(index, hdr, &t_->shstrtab_hdr);
    return true;
  }
  // Returns 1 on success and 0 on failure when the table belongs to a known symbol table, or -1
  // when no owner is known yet. The static string table stays a header copy only, while the
  // dynamic one also becomes a section.
  auto decide = [&](Elf_Internal_Shdr* h) -> int {
    if (t_->symtab_index != 0 && t_->symtab_hdr.sh_link == index) {
      keep_copy(index, h, &t_->strtab_hdr);
      return 1;
    }
    if (t_->dynsymtab_index != 0 && t_->dynsymtab_hdr.sh_link == index) {
      h = keep_copy(index, h, &t_->dynstrtab_hdr);
      return elf_make_ordinary_section(abfd_, h, name, index) ? 1 : 0;
    }
    return -1;
  };
  int decided = decide(hdr);
  if (decided >= 0) return decided == 1;
  // When a symbol table has not been seen yet, the first section linking to this one is processed
  // so it can claim the table. The entry is then reread in case that processing changed it, and
  // the ownership test is repeated.
  if (t_->symtab_index == 0 || t_->dynsymtab_index == 0) {
    unsigned linker = t_->first_linker[index];
    if (linker != 0) {
      if (!from_header(linker)) return false;
      hdr = t_->sections[index];
      if (hdr->section) return true;
      decided = decide(hdr);
      if (decided >= 0) return decided == 1;
    }
  }
  // With no symbol table claiming it, the string table is an ordinary section.
  return elf_make_ordinary_section(abfd_, hdr, name, index);
}

bool section_maker::relocs(unsigned index, Elf_Internal_Shdr* hdr, const char* name) {
  // The required entry size depends on the kind; a mismatch fails the recognition rather than
  // making a section.
  std::size_t want = hdr->sh_type == sht_rel    ? elf32_rel_size
                     : hdr->sh_type == sht_rela ? elf32_rela_size
                                                : elf32_relr_size;
  if (hdr->sh_entsize != want) return false;
  unsigned count = t_->num_sections;
  // An out-of-range link is reported, but the section is still kept as an ordinary one.
  if (hdr->sh_link >= count) {
    orx_report("%pB: invalid link %u for reloc section %s (index %u)", abfd_, hdr->sh_link, name,
               index);
    return elf_make_ordinary_section(abfd_, hdr, name, index);
  }
  unsigned link_type = t_->sections[hdr->sh_link]->sh_type;
  // The linked symbol table is processed first so that `symtab_index` is settled before the test
  // below compares against it. The entry is then reread for the same reason as in `strtab`.
  if ((link_type == sht_symtab || link_type == sht_dynsym) && !from_header(hdr->sh_link))
    return false;
  hdr = t_->sections[index];

  // Relocations stay a visible section when they cannot be attached to a target: compressed,
  // allocated in an executable or shared object, RELR, not tied to the main symbol table, or
  // pointing at no section or at another relocation section. Any one of these conditions is
  // enough.
  bool ordinary =
      (hdr->sh_flags & shf_compressed) ||
      ((abfd_->flags & (FILE_EXECUTABLE | FILE_DYNAMIC)) && (hdr->sh_flags & shf_alloc)) ||
      hdr->sh_type == sht_relr || hdr->sh_link == 0 || hdr->sh_link != t_->symtab_index ||
      hdr->sh_info == 0 || hdr->sh_info >= count ||
      t_->sections[hdr->sh_info]->sh_type == sht_rel ||
      t_->sections[hdr->sh_info]->sh_type == sht_rela;
  if (ordinary) return elf_make_ordinary_section(abfd_, hdr, name, index);

  // The target is made first so its section record exists to receive the relocation header.
  if (!from_header(hdr->sh_info)) return false;
  asection* target = orx_elf_section_from_index(abfd_, hdr->sh_info);
  if (!target) return false;
  elf_section_record* rec = elf_section_data(target);
  // Each target takes at most one REL and one RELA header; a second one of the same kind is
  // reported and dropped.
  Elf_Internal_Shdr** slot = hdr->sh_type == sht_rel ? &rec->rel_hdr : &rec->rela_hdr;
  if (*slot) {
    // No vector here accepts secondary relocation sections.
    orx_report("%pB: warning: secondary relocation section '%s' for section %pA found - ignoring",
               abfd_, name, target);
    return true;
  }
  // The header table entry itself serves as the target's relocation header: it outlives the
  // recognition like a copy would, without a second record per relocation section.
  *slot = hdr;
  // The count accumulates over REL and RELA. For example, a target with 10 REL entries gaining 30
  // RELA entries ends with 40. A total past 32 bits fails with the too-big error.
  uint64_t entries = hdr->sh_entsize ? hdr->sh_size / hdr->sh_entsize : 0;
  uint64_t total = uint64_t{target->relocation_count} + entries;
  if (total > UINT32_MAX) {
    orx_set_error(orx_err_too_big);
    return false;
  }
  target->relocation_count = static_cast<unsigned>(total);
  target->flags |= SECT_RELOC;
  target->relocs = nullptr;
  // The file position of the relocations comes from this header, so with both kinds present the
  // later-processed one wins.
  target->rel_file_pos = static_cast<file_ptr>(hdr->sh_offset);
  // Only a non-empty RELA section marks the target as using addends.
  if (hdr->sh_type == sht_rela && hdr->sh_size != 0) rec->uses_addends = true;
  abfd_->flags |= FILE_HAS_RELOCS;
  return true;
}

bool section_maker::dynamic(unsigned index, Elf_Internal_Shdr* hdr, const char* name) {
  // The section is made before the link is checked, so a bad link still leaves the section in
  // place.
  if (!elf_make_ordinary_section(abfd_, hdr, name, index)) return false;
  unsigned count = t_->num_sections;
  // An out-of-range link is accepted only for the SHN_BEFORE and SHN_AFTER values on i386 and
  // SPARC machines; anything else fails.
  if (hdr->sh_link >= count) {
    return is_i386_or_sparc(t_->header.machine) &&
           (hdr->sh_link == shn_before || hdr->sh_link == shn_after);
  }
  // A link that does not name a string table is redirected to the dynamic symbol table's string
  // table. The recorded dynamic symbol table is preferred, then the first DYNSYM header found
  // while reading the headers. If neither exists, the link is left unchanged.
  if (t_->sections[hdr->sh_link]->sh_type != sht_strtab) {
    if (t_->dynsymtab_index != 0)
      hdr->sh_link = t_->dynsymtab_hdr.sh_link;
    else if (t_->first_dynsym != 0)
      hdr->sh_link = t_->sections[t_->first_dynsym]->sh_link;
  }
  return true;
}

bool section_maker::other(unsigned index, Elf_Internal_Shdr* hdr, const char* name) {
  const elf_backend_data* bed = elf_backend(abfd_);
  // The backend hook gets the first chance at an unknown type; for i386 and IAMCU this is
  // `elf_make_ordinary_section` itself.
  if (bed->section_hook && bed->section_hook(abfd_, hdr, name, index)) return true;
  // Processor-specific types are accepted as ordinary sections only when not allocated.
  // OS-specific types are accepted unless marked OS-nonconforming. Everything else falls through
  // to the error.
  if (hdr->sh_type >= sht_loproc) {
    if (!(hdr->sh_flags & shf_alloc)) return elf_make_ordinary_section(abfd_, hdr, name, index);
  } else if (hdr->sh_type >= sht_loos && hdr->sh_type <= sht_hios) {
    if (!(hdr->sh_flags & shf_os_nonconforming))
      return elf_make_ordinary_section(abfd_, hdr, name, index);
  }
  orx_report("%pB: unknown type [%#x] section `%s'", abfd_, hdr->sh_type, name);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Load addresses from the program headers.

bool segment_holds_section(const elf_segment_header& p, const Elf_Internal_Shdr* hdr) {
  // A TLS NOBITS section counts as zero size in segments other than PT_TLS, so it only needs its
  // start address to lie within them.
  bool tbss = (hdr->sh_flags & shf_tls) && hdr->sh_type == sht_nobits;
  uint64_t size = tbss && p.type != pt_tls ? 0 : hdr->sh_size;
  if (hdr->sh_addr < p.vaddr || hdr->sh_addr - p.vaddr > p.memsz ||
      size > p.memsz - (hdr->sh_addr - p.vaddr))
    return false;
  // NOBITS sections need no file-range check; others must also lie within the segment's file
  // bytes.
  if (hdr->sh_type == sht_nobits) return true;
  return hdr->sh_offset >= p.offset && hdr->sh_offset - p.offset <= p.filesz &&
         hdr->sh_size <= p.filesz - (hdr->sh_offset - p.offset);
}

void set_load_address(orx* abfd, asection* s, const Elf_Internal_Shdr* hdr) {
  elf_file_data* t = elf_tdata(abfd);
  // No segments means the load address stays equal to the address set by the caller.
  if (t->phdr_count == 0) return;
  unsigned loads = 0;
  bool all_zero = true;
  for (unsigned i = 0; i < t->phdr_count; ++i) {
    const elf_segment_header& p = t->phdrs[i];
    if (p.paddr != 0) all_zero = false;
    if (p.type == pt_load && p.memsz != 0) ++loads;
  }
  // When every physical address is zero and more than one loadable segment is present, the
  // physical addresses carry no information, so they are ignored.
  if (all_zero && loads > 1) return;
  // TLS sections are matched only against PT_TLS segments, while other sections may match PT_LOAD
  // or PT_TLS.
  bool tls = hdr->sh_flags & shf_tls;
  for (unsigned i = 0; i < t->phdr_count; ++i) {
    const elf_segment_header& p = t->phdrs[i];
    if (!((p.type == pt_load && !tls) || p.type == pt_tls)) continue;
    if (!segment_holds_section(p, hdr)) continue;
    // Loaded sections place their load address by file offset within the segment, and others place
    // it by virtual address. Example: paddr 0x100000, segment offset 0x1000, section offset 0x1200
    // gives 0x100200.
    if (s->flags & SECT_LOAD)
      s->load_address = p.paddr + (hdr->sh_offset - p.offset);
    else
      s->load_address = p.paddr + (hdr->sh_addr - p.vaddr);
    // The search stops at a segment that holds the section's full size. A TLS NOBITS match counted
    // as zero size is kept, but a later segment may still replace it.
    if (hdr->sh_addr >= p.vaddr && hdr->sh_addr - p.vaddr <= p.memsz &&
        hdr->sh_size <= p.memsz - (hdr->sh_addr - p.vaddr))
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Linking sections: link-order targets and groups.

bool group_name_of(orx* abfd, const Elf_Internal_Shdr* group, const char** out) {
  elf_file_data* t = elf_tdata(abfd);
  // A group's signature is a symbol in the main symbol table named by sh_link, with sh_info as its
  // index; any other link gives no name.
  if (t->symtab_index == 0 || group->sh_link != t->symtab_index) return false;
  const Elf_Internal_Shdr* symtab = &t->symtab_hdr;
  // Only the symbol at index sh_info is read, after checking that it lies within the table.
  if (group->sh_info >= symtab->sh_size / elf32_symbol_size) return false;
  Elf_Internal_Sym sym;
  if (!orx_elf_get_elf_syms(abfd, symtab, 1, group->sh_info, &sym)) return false;
  const char* name = orx_elf_symbol_name(abfd, symtab, &sym, nullptr);
  if (!name || name == orx_corrupt_name) return false;
  // An unnamed section symbol takes the name of the section it refers to, when that section
  // exists.
  if (name[0] == '\0' && elf_st_type(sym.st_info) == stt_section) {
    asection* s = orx_elf_section_from_index(abfd, sym.st_shndx);
    if (s) name = s->name;
  }
  *out = name;
  return true;
}

bool setup_group(orx* abfd, unsigned index) {
  elf_file_data* t = elf_tdata(abfd);
  Elf_Internal_Shdr* hdr = t->sections[index];
  asection* group = hdr->section;
  // A group must hold a whole number of 4-byte words and already have its section; otherwise it is
  // reported as corrupt.
  if (hdr->sh_size == 0 || hdr->sh_size % 4 != 0 || hdr->sh_entsize != 4 || !group) {
    orx_report("%pB: section group entry number %u is corrupt", abfd, index);
    return false;
  }
  // A group holding only its flag word has no members and is accepted as it is; its flags are not
  // read.
  if (hdr->sh_size == 4) return true;
  if (!elf_fits_in_file(abfd, hdr->sh_offset, hdr->sh_size)) {
    orx_report("%pB: could not read contents of group [%u]", abfd, index);
    orx_set_error(orx_err_truncated);
    return false;
  }
  heap_block block = _orx_heap_block(hdr->sh_size);
  if (!block) return false;
  const orx_byte* words = block.get();
  if (!orx_read_at(abfd, static_cast<file_ptr>(hdr->sh_offset), block.get(), hdr->sh_size)) {
    orx_report("%pB: could not read contents of group [%u]", abfd, index);
    return false;
  }
  const orx_swap_slots& order = abfd->target->data;
  // Word 0 holds the group flags, and words 1 to entries-1 are member section indices.
  uint64_t entries = hdr->sh_size / 4;
  elf_section_record* group_rec = elf_section_data(group);
  asection* previous = nullptr;
  const char* group_name = nullptr;
  bool ok = true;
  // Members are walked from the last word back to word 1. The loop ends when k reaches 0, because
  // the index is unsigned and the test is k >= 1.
  for (uint64_t k = entries - 1; k >= 1 && ok; --k) {
    uint32_t member = order.get_u32(words + k * 4);
    // Bad members are reported and skipped without failing the group: a zero index, an
    // out-of-range index or a nested group.
    if (member == 0 || member >= t->num_sections || t->sections[member]->sh_type == sht_group) {
      orx_report("%pB: invalid entry (%#x) in group [%u]", abfd, member, index);
      continue;
    }
    Elf_Internal_Shdr* mhdr = t->sections[member];
    asection* ms = mhdr->section;
    // A member already claimed by a different group is reported and skipped.
    if (ms && elf_section_data(ms)->group_section && elf_section_data(ms)->group_section != group) {
      orx_report("%pB: invalid entry (%#x) in group [%u]", abfd, member, index);
      continue;
    }
    mhdr->sh_flags |= shf_group;
    // Members with no section, such as relocation sections attached to their target, are only
    // flagged SHF_GROUP; any other sectionless type is also reported.
    if (!ms) {
      if (mhdr->sh_type != sht_rel && mhdr->sh_type != sht_rela) {
        const char* mname = orx_elf_string_at(abfd, t->header.shstrndx, mhdr->sh_name);
        orx_report("%pB: unexpected type (%#x) section `%s' in group [%u]", abfd, mhdr->sh_type,
                   mname ? mname : "", index);
      }
      continue;
    }
    elf_section_record* mrec = elf_section_data(ms);
    // A member already claimed by this same group is not linked again.
    if (mrec->group_section) continue;
    // The signature name is looked up once, at the first member that needs it; failure to find it
    // fails the whole group.
    if (!group_name && !group_name_of(abfd, hdr, &group_name)) {
      ok = false;
      break;
    }
    mrec->group_section = group;
    mrec->group_name = group_name;
    // Members form a circular list through `next_in_group`. The first member linked, which is the
    // last one listed, becomes `first_member` and points to itself; each later one is spliced in
    // after the previous one. For example, listed members A and B give B to A and back to B.
    if (!previous) {
      group_rec->first_member = ms;
      mrec->next_in_group = ms;
    } else {
      mrec->next_in_group = elf_section_data(previous)->next_in_group;
      elf_section_data(previous)->next_in_group = ms;
    }
    previous = ms;
  }
  // The COMDAT bit in word 0 makes the group section link-once.
  if (ok && (order.get_u32(words) & grp_comdat)) group->flags |= SECT_LINK_ONCE;
  return ok;
}

bool link_sections(orx* abfd) {
  elf_file_data* t = elf_tdata(abfd);
  bool ok = true;
  // First pass: each section with SHF_LINK_ORDER and a nonzero link records its linked section. A
  // link naming no section is reported and turns the result to false, but the pass goes on.
  for (asection* s = abfd->sections; s; s = s->next) {
    elf_section_record* rec = elf_section_data(s);
    if (!rec || !rec->this_hdr || !(rec->this_hdr->sh_flags & shf_link_order)) continue;
    unsigned link = rec->this_hdr->sh_link;
    if (link == 0) continue;
    asection* target = orx_elf_section_from_index(abfd, link);
    if (!target) {
      orx_report("%pB: sh_link [%d] in section `%pA' is incorrect", abfd, static_cast<int>(link),
                 s);
      ok = false;
      continue;
    }
    rec->linked_to = target;
  }
  // Second pass: each group header is set up. A failure is recorded but does not stop the
  // remaining groups.
  for (unsigned i = 1; i < t->num_sections; ++i)
    if (t->sections[i]->sh_type == sht_group && !setup_group(abfd, i)) ok = false;
  return ok;
}

// ---------------------------------------------------------------------------------------------

// Reads and checks the section header table; false with the error set (wrong format or the I/O
// error) on failure.
recognizer_cleanup read_section_headers(orx* abfd, elf_file_header* h, uint64_t file_size) {
  elf_file_data* t = elf_tdata(abfd);
  uint64_t count = h->shnum;
  orx_byte first_raw[elf32_section_header_size];
  Elf_Internal_Shdr first{};
  // A section header table that starts inside the file header is treated as absent, and its entry
  // 0 stays zeroed.
  if (h->shoff >= elf32_file_header_size) {
    if (!orx_read_at(abfd, static_cast<file_ptr>(h->shoff), first_raw, sizeof first_raw))
      return nullptr;
    decode_section_header(abfd, first_raw, &first, file_size);
    // With extended numbering, a zero shnum means the real count is in entry 0's sh_size; a zero
    // or too-large count is refused.
    if (h->shnum == 0) {
      count = first.sh_size;
      if (count == 0 || count > UINT32_MAX || count >= 0xffffff00u) return wrong_format();
    }
    // An escape value in shstrndx or phnum is likewise replaced from entry 0's sh_link or sh_info.
    if (h->shstrndx == shn_xindex) h->shstrndx = first.sh_link;
    if (h->phnum == 0xffff && first.sh_info != 0) h->phnum = first.sh_info;
    // The end of the table must not wrap around 64 bits and must lie within the readable file;
    // running past the end gives the truncated error rather than wrong format.
    if (count != 1) {
      uint64_t last;
      if (count > max_section_count ||
          !checked_add(h->shoff, (count - 1) * elf32_section_header_size, &last) ||
          last <= h->shoff)
        return wrong_format();
      if (!elf_fits_in_file(abfd, h->shoff, count * elf32_section_header_size)) {
        orx_set_error(orx_err_truncated);
        return nullptr;
      }
    }
  }
  h->shnum = static_cast<uint32_t>(count);
  // A table that is empty or inside the file header ends here when the count is 0. An empty table
  // with a nonzero string-table index is not ELF.
  if (count == 0 || h->shoff < elf32_file_header_size) {
    if (h->shstrndx != 0 && count == 0) return wrong_format();
    if (count == 0) return orx_no_cleanup;
  }

  // The four arrays are parallel and indexed by section number: decoded headers, pointers to the
  // current header for each index (which `keep_copy` may repoint), in-progress marks, and the
  // first linker of each section.
  t->num_sections = static_cast<unsigned>(count);
  t->header_table = pool_new_array<Elf_Internal_Shdr>(abfd, count);
  t->sections = pool_new_array<Elf_Internal_Shdr*>(abfd, count);
  t->being_processed = pool_new_array<unsigned char>(abfd, count);
  t->first_linker = pool_new_array<unsigned>(abfd, count);
  if (!t->header_table || !t->sections || !t->being_processed || !t->first_linker) return nullptr;

  // Entry 0 was already decoded above; the rest are read in one block just after it.
  t->header_table[0] = first;
  t->sections[0] = &t->header_table[0];
  if (count > 1) {
    uint64_t rest = (count - 1) * elf32_section_header_size;
    heap_block raw = _orx_read_heap_block(
        abfd, static_cast<file_ptr>(h->shoff + elf32_section_header_size), rest);
    if (!raw) return nullptr;
    for (uint64_t i = 1; i < count; ++i)
      decode_section_header(abfd, raw.get() + (i - 1) * elf32_section_header_size,
                            &t->header_table[i], file_size);
  }

  const elf_backend_data* bed = elf_backend(abfd);
  for (unsigned i = 0; i < count; ++i) {
    Elf_Internal_Shdr* s = &t->header_table[i];
    t->sections[i] = s;
    // Out-of-range links are allowed only for SHN_BEFORE or SHN_AFTER on the machines that permit
    // them. The check uses the vector's expected machine rather than the file's.
    if (s->sh_link >= count) {
      if (!(machine_allows_reserved_links(bed->expected_machine) &&
            (s->sh_link == shn_before || s->sh_link == shn_after)))
        return wrong_format();
    } else if (i != 0 && t->first_linker[s->sh_link] == 0) {
      t->first_linker[s->sh_link] = i;
    }
    // A header whose sh_info must name a section (SHF_INFO_LINK, REL or RELA) is refused when it
    // names none.
    if (((s->sh_flags & shf_info_link) || s->sh_type == sht_rel || s->sh_type == sht_rela) &&
        s->sh_info >= count)
      return wrong_format();
    // A loaded section whose address and offset disagree modulo the page size rules out demand
    // paging. For example, with 0x1000 pages, addr 0x8049100 and offset 0x100 agree, while offset
    // 0x180 does not.
    if ((s->sh_flags & shf_alloc) && s->sh_size != 0 && s->sh_type != sht_nobits &&
        bed->max_page_size > 1 && (s->sh_addr - s->sh_offset) % bed->max_page_size != 0)
      abfd->flags &= ~FILE_DEMAND_PAGED;
    // The first DYNSYM header is remembered so `section_maker::dynamic` can repair a bad link
    // before the dynamic symbol table itself is processed.
    if (s->sh_type == sht_dynsym && t->first_dynsym == 0 && i != 0) t->first_dynsym = i;
  }
  // A bad string-table index is zeroed and warned once. A zero index later skips making sections
  // altogether.
  if (h->shstrndx >= count || t->sections[h->shstrndx]->sh_type != sht_strtab) {
    h->shstrndx = 0;
    if (!abfd->read_only) {
      orx_report("warning: %pB has a corrupt string table index", abfd);
      abfd->read_only = 1;
    }
  }
  return orx_no_cleanup;
}

recognizer_cleanup read_program_headers(orx* abfd, elf_file_header* h, uint64_t file_size) {
  elf_file_data* t = elf_tdata(abfd);
  uint64_t count = h->phnum;
  // A file without program headers needs no further work here.
  if (count == 0) return orx_no_cleanup;
  uint64_t bytes = count * elf32_program_header_size;
  // With a known file size the whole table must fit. With an unknown size the count is capped at
  // the 16-bit header field's maximum instead.
  if (file_size != 0 && (h->phoff > file_size || bytes > file_size - h->phoff))
    return wrong_format();
  if (file_size == 0 && count > 0xffff) return wrong_format();
  t->phdrs = pool_new_array<elf_segment_header>(abfd, count);
  if (!t->phdrs) return nullptr;
  heap_block raw = _orx_read_heap_block(abfd, static_cast<file_ptr>(h->phoff), bytes);
  if (!raw) return nullptr;
  t->phdr_count = static_cast<unsigned>(count);
  for (uint64_t i = 0; i < count; ++i) {
    elf_segment_header p = decode_program_header(abfd, raw.get() + i * elf32_program_header_size);
    // A non-power-of-two alignment is cut down to its lowest set bit and warned once. For example,
    // 0x3000 becomes 0x1000.
    if (p.align != 0 && (p.align & (p.align - 1)) != 0) {
      p.align &= ~(p.align - 1);
      if (!abfd->read_only) {
        orx_report("warning: %pB has a program header with invalid alignment", abfd);
        abfd->read_only = 1;
      }
    }
    // A segment whose file range passes the end of the file marks the headers as describing some
    // other file; this blocks the rebuild below.
    if (p.filesz != 0 && file_size != 0 &&
        (p.offset > file_size || p.filesz > file_size - p.offset))
      t->phdrs_describe_other_file = true;
    t->phdrs[i] = p;
  }

  // When there is no section header table at all, dynamic symbols are rebuilt from the first
  // PT_DYNAMIC segment. An empty PT_DYNAMIC segment still ends the search.
  if (!t->phdrs_describe_other_file && h->shoff == 0 && h->shstrndx == 0) {
    for (unsigned i = 0; i < t->phdr_count; ++i) {
      if (t->phdrs[i].type != pt_dynamic) continue;
      if (t->phdrs[i].filesz != 0 &&
          !orx_elf_rebuild_dynamic_symbols(abfd, &t->phdrs[i], t->phdrs, t->phdr_count, file_size))
        return nullptr;
      break;
    }
  }
  return orx_no_cleanup;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

const elf_backend_data* elf_backend(const orx* abfd) {
  // The format record is stored untyped in the vector and recovered here; callers rely on the
  // vector being one of the ELF vectors.
  return static_cast<const elf_backend_data*>(abfd->target->format_backend);
}

bool elf_is_elf_descriptor(const orx* abfd) {
  // The `target_id` comparison ties the format data to the vector that created it in
  // `elf_create_format`, so data left by another vector is not taken for ELF data.
  return abfd && abfd->target && abfd->target->flavour == orx_flavour_elf &&
         abfd->target->format_backend && abfd->format_data &&
         elf_tdata(abfd)->target_id == abfd->target;
}

bool elf_fits_in_file(orx* abfd, uint64_t offset, uint64_t size) {
  uint64_t limit = orx_readable_limit(abfd);
  // A zero limit means the readable size is unknown, so every range is accepted.
  if (limit == 0) return true;
  return offset <= limit && size <= limit - offset;
}

orx_byte* elf_pool_read_at(orx* abfd, uint64_t offset, uint64_t size) {
  // Offsets above INT64_MAX are refused so the cast to the signed `file_ptr` keeps its value.
  if (!elf_fits_in_file(abfd, offset, size) || offset > INT64_MAX) {
    orx_set_error(orx_err_truncated);
    return nullptr;
  }
  // A zero size still allocates one byte, so success always returns a non-null pointer.
  auto* p = static_cast<orx_byte*>(orx_pool_alloc(abfd, size ? size : 1));
  if (!p) return nullptr;
  if (!orx_read_at(abfd, static_cast<file_ptr>(offset), p, size)) {
    // On a short read the buffer goes back to the pool before failing.
    orx_pool_release(abfd, p);
    return nullptr;
  }
  return p;
}

orx_byte* elf_map_at(orx* abfd, uint64_t offset, uint64_t size) {
  if (!elf_fits_in_file(abfd, offset, size) || offset > INT64_MAX) {
    orx_set_error(orx_err_truncated);
    return nullptr;
  }
  // The map starts at the current position, so the seek must succeed first.
  if (orx_set_position(abfd, static_cast<file_ptr>(offset), SEEK_SET) != 0) return nullptr;
  return static_cast<orx_byte*>(orx_map_persistent(abfd, size));
}

bool elf_create_format(orx* abfd) {
  auto* t = pool_new<elf_file_data>(abfd);
  if (!t) return false;
  // The owning vector is recorded for the check in `elf_is_elf_descriptor`.
  t->target_id = abfd->target;
  abfd->format_data = t;
  return true;
}

asection* orx_elf_section_from_index(orx* abfd, unsigned index) {
  elf_file_data* t = elf_tdata(abfd);
  // Out-of-range indices, and a descriptor without format data, give null; so does an index whose
  // header made no section.
  if (!t || index >= t->num_sections) return nullptr;
  return t->sections[index]->section;
}

bool elf_section_created(orx* abfd, asection* section) {
  // A section record already attached is kept, and only a missing one is created. The section
  // symbol is always created.
  if (!section->format_data) {
    auto* rec = pool_new<elf_section_record>(abfd);
    if (!rec) return false;
    section->format_data = rec;
  }
  // The section's own symbol carries no ELF symbol fields, so it is a plain record; readers of
  // ELF fields tell it apart by its being its section's symbol.
  auto* sym = pool_new<asymbol>(abfd);
  if (!sym) return false;
  sym->owner = abfd;
  sym->name = section->name;
  sym->flags = SYM_SECTION;
  sym->section = section;
  section->section_symbol = sym;
  return true;
}

// Debugging sections stored compressed (an ELF compression header, or a ".zdebug" name with the
// legacy header) are set up for decompression when the descriptor asks for decompressed contents;
// with FILE_COMPRESS, contents not yet in the requested style are set up for compression.
bool elf_prepare_compressed_section(orx* abfd, asection* s, Elf_Internal_Shdr* hdr,
                                    const char* name) {
  constexpr flagword needed = SECT_DEBUGGING | SECT_HAS_CONTENTS | SECT_OCTETS;
  // Only debugging sections with contents counted in octets are considered, and only when the
  // descriptor asks to compress or decompress; everything else succeeds untouched.
  if ((s->flags & needed) != needed || !(abfd->flags & (FILE_DECOMPRESS | FILE_COMPRESS)))
    return true;
  bool gabi = (hdr->sh_flags & shf_compressed) != 0;
  bool legacy_name = starts_with(name, ".zdebug");
  int header_size = 0;
  orx_size_type uncompressed_size = 0;
  unsigned power = 0;
  unsigned type = 0;
  // A section counts as compressed only if it has the ELF flag or the legacy name, and the
  // compression header parses with a known uncompressed size.
  bool compressed =
      (gabi || legacy_name) &&
      orx_section_compression_info(abfd, s, &header_size, &uncompressed_size, &power, &type) &&
      header_size != -1 && uncompressed_size != 0;
  if ((abfd->flags & FILE_DECOMPRESS) && compressed) {
    if (!orx_init_decompression(abfd, s)) {
      orx_report("%pB: unable to decompress section %s", abfd, name);
      return false;
    }
    // Linker inputs see the legacy sections under their ".debug" names.
    if (abfd->linker_input && legacy_name && !gabi) {
      std::size_t length = std::strlen(name);
      char* renamed = static_cast<char*>(orx_pool_alloc(abfd, length));
      if (!renamed) return false;
      renamed[0] = '.';
      std::memcpy(renamed + 1, name + 2, length - 1);
      orx_section_rename(s, renamed);
    }
    return true;
  }
  if ((abfd->flags & FILE_COMPRESS) && s->size != 0) {
    bool want_gabi = (abfd->flags & FILE_COMPRESS_GABI) != 0;
    bool want_zstd = want_gabi && (abfd->flags & FILE_COMPRESS_ZSTD);
    // Compression is set up unless the section already has the requested style. A positive header
    // size stands for the ELF header style, and zstd can only be requested together with that
    // style.
    bool same_style =
        compressed && (header_size > 0) == want_gabi && (type == elf_compress_zstd) == want_zstd;
    if (!same_style && !orx_init_compression(abfd, s)) {
      orx_report("%pB: unable to compress section %s", abfd, name);
      return false;
    }
  }
  return true;
}

bool elf_make_ordinary_section(orx* abfd, Elf_Internal_Shdr* hdr, const char* name,
                               unsigned index) {
  // Each header gets at most one section, so repeated visits through dependencies return here.
  if (hdr->section) return true;
  flagword flags = 0;
  bool nobits = hdr->sh_type == sht_nobits;
  if (!nobits) flags |= SECT_HAS_CONTENTS;
  if (hdr->sh_type == sht_group) flags |= SECT_GROUP;
  if (hdr->sh_flags & shf_alloc) {
    flags |= SECT_ALLOC;
    if (!nobits) flags |= SECT_LOAD;
  }
  if (!(hdr->sh_flags & shf_write)) flags |= SECT_READONLY;
  // Executable sections are code; other loaded ones are data. NOBITS sections get neither flag.
  if (hdr->sh_flags & shf_execinstr)
    flags |= SECT_CODE;
  else if (flags & SECT_LOAD)
    flags |= SECT_DATA;
  bool merge_entry = false;
  if (hdr->sh_flags & shf_merge) {
    flags |= SECT_MERGE;
    merge_entry = true;
  }
  if (hdr->sh_flags & shf_strings) {
    flags |= SECT_STRINGS;
    merge_entry = true;
  }
  if (hdr->sh_flags & shf_tls) flags |= SECT_THREAD_LOCAL;
  if (hdr->sh_flags & shf_exclude) flags |= SECT_EXCLUDE;
  // Debugging and octet flags come only from names of non-allocated sections beginning with a dot.
  if (!(hdr->sh_flags & shf_alloc) && name[0] == '.') {
    if (starts_with(name, ".debug") || starts_with(name, ".qrv.debuglto_.debug_") ||
        starts_with(name, ".qrv.linkonce.wi.") || starts_with(name, ".zdebug"))
      flags |= SECT_DEBUGGING | SECT_OCTETS;
    else if (starts_with(name, ".qrv.build.attributes") || starts_with(name, ".note.qrv"))
      flags |= SECT_OCTETS;
    else if (starts_with(name, ".line") || starts_with(name, ".stab") ||
             std::strcmp(name, ".hnx_index") == 0)
      flags |= SECT_DEBUGGING;
  }
  unsigned power = alignment_power(hdr->sh_addralign);
  // An alignment power above 62 is refused.
  if (power > 62) return false;
  // Link-once naming applies only outside an ELF section group.
  if (starts_with(name, elf_linkonce_prefix) && !(hdr->sh_flags & shf_group))
    flags |= SECT_LINK_ONCE;

  asection* s = orx_add_section_always(abfd, name, flags);
  if (!s) return false;
  elf_section_record* rec = elf_section_data(s);
  rec->this_hdr = hdr;
  rec->this_idx = index;
  hdr->section = s;
  unsigned octets = orx_octets_in_byte(abfd, s);
  // Addresses are stored in octet units in the header. The division converts them to bytes, with
  // zero treated as one to avoid dividing by zero.
  s->address = hdr->sh_addr / (octets ? octets : 1);
  s->load_address = s->address;
  s->size = hdr->sh_size;
  s->file_pos = static_cast<file_ptr>(hdr->sh_offset);
  s->align_log2 = power;
  if (merge_entry) s->entry_size = static_cast<unsigned>(hdr->sh_entsize);

  elf_file_data* t = elf_tdata(abfd);
  // The retain and mbind flags are recorded only under the OS ABIs that define them; mbind is also
  // accepted with no OS ABI.
  unsigned char osabi = t->header.ident[ei_osabi];
  if (osabi == elfosabi_gnu || osabi == elfosabi_freebsd) {
    if (hdr->sh_flags & shf_qrv_retain) t->osabi_uses_retain = true;
  }
  if ((osabi == elfosabi_gnu || osabi == elfosabi_freebsd || osabi == elfosabi_none) &&
      (hdr->sh_flags & shf_qrv_mbind))
    t->osabi_uses_mbind = true;

  // Note contents are read and parsed right away. Parse failures are ignored, but a read past the
  // end of the file fails.
  if (hdr->sh_type == sht_note && hdr->sh_size != 0) {
    if (!elf_fits_in_file(abfd, hdr->sh_offset, hdr->sh_size)) {
      orx_set_error(orx_err_truncated);
      return false;
    }
    heap_block contents =
        _orx_read_heap_block(abfd, static_cast<file_ptr>(hdr->sh_offset), hdr->sh_size);
    if (!contents) return false;
    (void)orx_elf_parse_notes(abfd, contents.get(), hdr->sh_size,
                              static_cast<file_ptr>(hdr->sh_offset), hdr->sh_addralign);
  }

  // Load addresses are worked out only when segments times sections does not overflow and stays
  // within `max_load_address_work`. For example, 100 segments and 1000 sections give 100000
  // comparisons, which is allowed.
  if ((flags & SECT_ALLOC) && t->phdr_count != 0) {
    uint64_t work;
    if (checked_mul(t->phdr_count, t->num_sections, &work) && work <= max_load_address_work)
      set_load_address(abfd, s, hdr);
  }
  // The compression setup decides the final result, so a section may be added and the call still
  // fail.
  return elf_prepare_compressed_section(abfd, s, hdr, name);
}

recognizer_cleanup elf_object_recognize(orx* abfd) {
  const elf_backend_data* bed = elf_backend(abfd);
  orx_byte raw[elf32_file_header_size];
  // A short read is wrong format unless the last error is a system error, which is passed on with
  // a null return.
  file_ptr got = orx_read_bytes(raw, sizeof raw, abfd);
  if (got != static_cast<file_ptr>(sizeof raw)) {
    if (orx_last_error() == orx_err_system) return nullptr;
    return wrong_format();
  }
  // Magic, 32-bit class and current version are checked before anything is allocated.
  if (std::memcmp(raw, elf_magic, sizeof elf_magic) != 0 || raw[ei_class] != elfclass32 ||
      raw[ei_version] != ev_current)
    return wrong_format();
  // The header's data encoding must match the vector's byte order, so only one of the little- and
  // big-endian vectors accepts a given file.
  unsigned char want =
      abfd->target->header_byte_order == orx_endian_little ? elfdata2lsb : elfdata2msb;
  if (raw[ei_data] != want) return wrong_format();

  // Format data is created before decoding because the decoders and header readers store into it.
  if (!elf_create_format(abfd)) return nullptr;
  elf_file_data* t = elf_tdata(abfd);
  elf_file_header h = decode_file_header(abfd, raw);

  // Core files are refused, as are relocatable files without a section table, a wrong header entry
  // size with sections present, a table inside the file header, and a format record not built for
  // 32-bit addresses.
  if (h.type == et_core) return wrong_format();
  if (h.shoff < elf32_file_header_size && h.type == et_rel) return wrong_format();
  if (h.shentsize != elf32_section_header_size && h.shnum != 0) return wrong_format();
  if (h.shoff < elf32_file_header_size && h.shnum != 0) return wrong_format();
  if (bed->address_bits != 32) return wrong_format();
  // Vectors with a specific machine accept it or either of up to two alternates; `em_none` in an
  // alternate slot disables that slot.
  if (bed->expected_machine != em_none && h.machine != bed->expected_machine &&
      (bed->alternate_machines[0] == em_none || h.machine != bed->alternate_machines[0]) &&
      (bed->alternate_machines[1] == em_none || h.machine != bed->alternate_machines[1]))
    return wrong_format();

  if (h.type == et_exec)
    abfd->flags |= FILE_EXECUTABLE;
  else if (h.type == et_dyn)
    abfd->flags |= FILE_DYNAMIC;
  // Demand paging is assumed whenever program headers exist; `read_section_headers` may clear it
  // again.
  if (h.phnum != 0) abfd->flags |= FILE_DEMAND_PAGED;

  // Failing to set the architecture is fatal only for machine-specific vectors. The OS ABI
  // requirement is checked only when the architecture was set.
  if (!orx_choose_architecture(abfd, bed->arch_code, bed->arch_machine)) {
    if (bed->expected_machine != em_none) return nullptr;
  } else if (bed->expected_machine != em_none && bed->required_osabi != 0 &&
             bed->required_osabi != h.ident[ei_osabi]) {
    return wrong_format();
  }

  uint64_t file_size = orx_readable_limit(abfd);
  t->header = h;
  if (!read_section_headers(abfd, &t->header, file_size)) return nullptr;
  if (!read_program_headers(abfd, &t->header, file_size)) return nullptr;

  // Sections are made only with a usable name table and a real section header table, walking every
  // index from 1 so each handler can pull in its dependencies.
  if (t->header.shstrndx != 0 && t->header.shoff >= elf32_file_header_size) {
    section_maker maker(abfd);
    for (unsigned i = 1; i < t->num_sections; ++i)
      if (!maker.from_header(i)) return nullptr;
    // Group and link-order errors turn into wrong format.
    if (!link_sections(abfd)) return wrong_format();
  }

  // The backend's object check runs after all sections exist. For IAMCU this is
  // `elf_i386_object_hook_iamcu`.
  if (bed->object_hook && !bed->object_hook(abfd)) return wrong_format();
  abfd->entry_point = t->header.entry;

  // Relocation sections kept as ordinary sections inherit the debugging flag of the section they
  // apply to.
  for (asection* s = abfd->sections; s; s = s->next) {
    elf_section_record* rec = elf_section_data(s);
    if (!rec || !rec->this_hdr) continue;
    const Elf_Internal_Shdr* hdr = rec->this_hdr;
    if ((hdr->sh_type == sht_rel || hdr->sh_type == sht_rela) && hdr->sh_info != 0) {
      asection* target = orx_elf_section_from_index(abfd, hdr->sh_info);
      if (target && (target->flags & SECT_DEBUGGING)) s->flags |= SECT_DEBUGGING;
    }
  }
  return orx_no_cleanup;
}
