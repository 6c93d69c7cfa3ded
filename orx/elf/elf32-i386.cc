// The i386 part of the ELF reader: the i386 relocation kinds by number, the IAMCU object hook,
// and the classification of PLT sections by their instruction bytes for synthetic symbols.
#include <cstdlib>
#include <cstring>

#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

struct i386_reloc_row {
  unsigned type;
  const char* name;
  unsigned size;  // bytes patched
  unsigned bitsize;
  bool pc_relative;
};

// The i386 relocation types; 12 and 13 are unassigned.
constexpr i386_reloc_row i386_relocs[] = {
    {0, "R_386_NONE", 0, 0, false},
    {1, "R_386_32", 4, 32, false},
    {2, "R_386_PC32", 4, 32, true},
    {3, "R_386_GOT32", 4, 32, false},
    {4, "R_386_PLT32", 4, 32, true},
    {5, "R_386_COPY", 4, 32, false},
    {6, "R_386_GLOB_DAT", 4, 32, false},
    {7, "R_386_JUMP_SLOT", 4, 32, false},
    {8, "R_386_RELATIVE", 4, 32, false},
    {9, "R_386_GOTOFF", 4, 32, false},
    {10, "R_386_GOTPC", 4, 32, true},
    {11, "R_386_32PLT", 4, 32, false},
    {14, "R_386_TLS_TPOFF", 4, 32, false},
    {15, "R_386_TLS_IE", 4, 32, false},
    {16, "R_386_TLS_GOTIE", 4, 32, false},
    {17, "R_386_TLS_LE", 4, 32, false},
    {18, "R_386_TLS_GD", 4, 32, false},
    {19, "R_386_TLS_LDM", 4, 32, false},
    {20, "R_386_16", 2, 16, false},
    {21, "R_386_PC16", 2, 16, true},
    {22, "R_386_8", 1, 8, false},
    {23, "R_386_PC8", 1, 8, true},
    {24, "R_386_TLS_GD_32", 4, 32, false},
    {25, "R_386_TLS_GD_PUSH", 4, 32, false},
    {26, "R_386_TLS_GD_CALL", 4, 32, false},
    {27, "R_386_TLS_GD_POP", 4, 32, false},
    {28, "R_386_TLS_LDM_32", 4, 32, false},
    {29, "R_386_TLS_LDM_PUSH", 4, 32, false},
    {30, "R_386_TLS_LDM_CALL", 4, 32, false},
    {31, "R_386_TLS_LDM_POP", 4, 32, false},
    {32, "R_386_TLS_LDO_32", 4, 32, false},
    {33, "R_386_TLS_IE_32", 4, 32, false},
    {34, "R_386_TLS_LE_32", 4, 32, false},
    {35, "R_386_TLS_DTPMOD32", 4, 32, false},
    {36, "R_386_TLS_DTPOFF32", 4, 32, false},
    {37, "R_386_TLS_TPOFF32", 4, 32, false},
    {38, "R_386_SIZE32", 4, 32, false},
    {39, "R_386_TLS_GOTDESC", 4, 32, false},
    {40, "R_386_TLS_DESC_CALL", 0, 0, false},
    {41, "R_386_TLS_DESC", 4, 32, false},
    {42, "R_386_IRELATIVE", 4, 32, false},
    {43, "R_386_GOT32X", 4, 32, false},
};
// The table has 42 rows: types 0 to 43 without 12 and 13. This assertion catches an added or
// dropped row.
static_assert(sizeof i386_relocs / sizeof i386_relocs[0] == 42);
// One past the highest type (43). The lookup arrays are sized by this value.
inline constexpr unsigned i386_reloc_limit = 44;

// Gives all ones from 64 bits up, which avoids an undefined full-width shift. For example, 16
// gives 0xffff and 0 gives 0.
constexpr uint64_t mask_of(unsigned bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// The kinds, indexed by type; REL tables keep their addends in place, RELA tables do not.
struct howto_tables {
  reloc_howto_type rel[i386_reloc_limit];
  reloc_howto_type rela[i386_reloc_limit];
  // Marks the types that have rows, so 12, 13 and anything unfilled look up as null.
  bool known[i386_reloc_limit];
};

// Evaluated at compile time. The RELA copy of each kind differs only in having partial_inplace
// false and a zero source mask.
constexpr howto_tables make_howto_tables() {
  howto_tables t{};
  for (const i386_reloc_row& row : i386_relocs) {
    reloc_howto_type h{row.type,
                       row.name,
                       row.size,
                       row.bitsize,
                       row.pc_relative,
                       true,
                       mask_of(row.bitsize),
                       mask_of(row.bitsize)};
    t.rel[row.type] = h;
    h.partial_inplace = false;
    h.src_mask = 0;
    t.rela[row.type] = h;
    t.known[row.type] = true;
  }
  return t;
}

constexpr howto_tables i386_howtos = make_howto_tables();

// These three types are the ones elf_x86_is_plt_reloc accepts.
inline constexpr unsigned r_386_glob_dat = 6;
inline constexpr unsigned r_386_jump_slot = 7;
inline constexpr unsigned r_386_irelative = 42;

// ---------------------------------------------------------------------------------------------
// PLT layouts: only the bytes before the GOT operand are compared.

constexpr orx_byte lazy_plt0[] = {0xff, 0x35};
constexpr orx_byte pic_lazy_plt0[] = {0xff, 0xb3};
// Compared at the start of the second lazy entry, just past the first 16 bytes.
constexpr orx_byte lazy_ibt_entry[] = {0xf3, 0x0f, 0x1e, 0xfb, 0x68, 0x00};
constexpr orx_byte non_lazy_entry[] = {0xff, 0x25};
constexpr orx_byte pic_non_lazy_entry[] = {0xff, 0xa3};
constexpr orx_byte non_lazy_ibt_entry[] = {0xf3, 0x0f, 0x1e, 0xfb, 0xff, 0x25};
constexpr orx_byte pic_non_lazy_ibt_entry[] = {0xf3, 0x0f, 0x1e, 0xfb, 0xff, 0xa3};

inline constexpr unsigned lazy_plt_entry_size = 16;
inline constexpr unsigned lazy_plt0_size = 12;
inline constexpr unsigned non_lazy_plt_entry_size = 8;
inline constexpr unsigned non_lazy_ibt_plt_entry_size = 16;
// The lazy, non-lazy and IBT offsets are stored in plt.got_offset for the shared synthetic-symbol
// builder.
inline constexpr unsigned lazy_got_offset = 2;
inline constexpr unsigned non_lazy_got_offset = 2;
inline constexpr unsigned ibt_got_offset = 6;

// Reads N bytes without a bounds check, so callers compare the section size first.
template <std::size_t N>
bool matches(const orx_byte* bytes, const orx_byte (&pattern)[N]) {
  return std::memcmp(bytes, pattern, N) == 0;
}

}  // namespace

const reloc_howto_type* elf_i386_howto_for(unsigned type, bool rela) {
  // Rejects types out of range and the unassigned types.
  if (type >= i386_reloc_limit || !i386_howtos.known[type]) return nullptr;
  return rela ? &i386_howtos.rela[type] : &i386_howtos.rel[type];
}

const reloc_howto_type* elf_i386_reloc_howto_by_code(orx*, int code) {
  if (code < 0) return nullptr;
  // A negative code gives null. Any other code is looked up in its REL form.
  return elf_i386_howto_for(static_cast<unsigned>(code), false);
}

const reloc_howto_type* elf_i386_reloc_howto_by_name(orx*, const char* name) {
  if (!name) return nullptr;
  for (const i386_reloc_row& row : i386_relocs)
    if (std::strcmp(row.name, name) == 0) return &i386_howtos.rel[row.type];
  return nullptr;
}

bool elf_i386_object_hook_iamcu(orx* abfd) {
  (void)orx_choose_architecture(abfd, orx_arch_iamcu, orx_mach_iamcu);
  return true;
}

bool elf_x86_is_plt_reloc(const reloc_howto_type* howto) {
  return howto && (howto->type == r_386_glob_dat || howto->type == r_386_jump_slot ||
                   howto->type == r_386_irelative);
}

long elf_i386_get_synthetic_symtab(orx* abfd, long static_count, asymbol** static_symbols,
                                   long dynamic_count, asymbol** dynamic_symbols,
                                   asymbol** synthetic) {
  (void)static_count;
  (void)static_symbols;
  *synthetic = nullptr;
  // Only executables or dynamic objects with dynamic symbols get synthetic symbols. Otherwise 0 is
  // returned with *synthetic null.
  if (dynamic_count <= 0 || !(abfd->flags & (FILE_EXECUTABLE | FILE_DYNAMIC))) return 0;
  long bound = abfd->target->dynamic_reloc_table_bound(abfd);
  // A bound below 1 fails with -1.
  if (bound < 1) return -1;

  const elf_backend_data* bed = elf_backend(abfd);
  bool vxworks;
  switch (bed->os_kind) {
    case elf_os_kind::normal:
    case elf_os_kind::solaris: vxworks = false; break;
    case elf_os_kind::vxworks: vxworks = true; break;
    // Any other OS kind is an internal error.
    default: ORX_FAIL_INTERNAL();
  }

  // .plt starts unclassified and is probed as lazy first. .plt.got and .plt.sec start with a kind
  // that limits which probes they get.
  plt_candidate plts[] = {
      {".plt", nullptr, nullptr, plt_unknown, 0, 0, 0, 0},
      {".plt.got", nullptr, nullptr, plt_non_lazy, 0, 0, 0, 0},
      {".plt.sec", nullptr, nullptr, plt_second, 0, 0, 0, 0},
  };
  constexpr unsigned plt_count = sizeof plts / sizeof plts[0];
  uint64_t total = 0;
  bool need_got_base = false;
  for (plt_candidate& plt : plts) {
    asection* s = orx_find_section(abfd, plt.name);
    if (!s || s->size == 0) continue;
    orx_byte* contents = nullptr;
    // A failed read stops the scan, and the candidates not yet reached keep a null section.
    if (!orx_malloc_and_get_section(abfd, s, &contents) || !contents) {
      std::free(contents);
      break;
    }
    uint64_t size = s->size;
    int kind = plt.kind;
    bool matched = false;
    unsigned got_offset = 0;
    unsigned entry_size = 0;
    // The lazy probe needs PLT0 plus one entry, which is 12 + 16 = 28 bytes, so the check at byte
    // 16 stays in bounds.
    if (kind == plt_unknown && size >= lazy_plt0_size + lazy_plt_entry_size) {
      // VxWorks layouts are never treated as IBT, and they skip both non-lazy probes.
      bool ibt = !vxworks && matches(contents + lazy_plt_entry_size, lazy_ibt_entry);
      if (matches(contents, lazy_plt0)) {
        kind = ibt ? (plt_lazy | plt_second) : plt_lazy;
        matched = true;
      } else if (matches(contents, pic_lazy_plt0)) {
        kind = ibt ? (plt_lazy | plt_pic | plt_second) : (plt_lazy | plt_pic);
        matched = true;
      }
      if (matched) {
        got_offset = lazy_got_offset;
        entry_size = lazy_plt_entry_size;
      }
    }
    // .plt.sec skips this probe and only gets the IBT probe below.
    if (!matched && !vxworks && (kind == plt_unknown || kind == plt_non_lazy) &&
        size >= non_lazy_plt_entry_size) {
      if (matches(contents, non_lazy_entry)) {
        kind = plt_non_lazy;
        matched = true;
      } else if (matches(contents, pic_non_lazy_entry)) {
        kind = plt_pic;
        matched = true;
      }
      if (matched) {
        got_offset = non_lazy_got_offset;
        entry_size = non_lazy_plt_entry_size;
      }
    }
    if (!matched && !vxworks &&
        (kind == plt_unknown || kind == plt_second || kind == plt_non_lazy) &&
        size >= non_lazy_ibt_plt_entry_size) {
      if (matches(contents, non_lazy_ibt_entry)) {
        kind = plt_second;
        matched = true;
      } else if (matches(contents, pic_non_lazy_ibt_entry)) {
        kind = plt_second | plt_pic;
        matched = true;
      }
      if (matched) {
        got_offset = ibt_got_offset;
        entry_size = non_lazy_ibt_plt_entry_size;
      }
    }
    // An unrecognised section is freed and skipped.
    if (!matched) {
      std::free(contents);
      continue;
    }
    plt.section = s;
    plt.contents = contents;
    plt.kind = kind;
    plt.got_offset = got_offset;
    plt.entry_size = entry_size;
    bool lazy = kind & plt_lazy;
    // A lazy .plt with second entries contributes no symbols, because its entries are counted in
    // .plt.sec. Otherwise the count is size divided by the entry size; for example, 0x40 bytes of
    // 16-byte entries gives 4.
    plt.count = (lazy && (kind & plt_second)) ? 0 : size / entry_size;
    // A lazy PLT's first entry is PLT0, so 4 entries yield 3 symbols.
    if (lazy)
      total += plt.count ? plt.count - 1 : 0;
    else
      total += plt.count;
    // Any PIC layout needs the GOT base to resolve entry operands.
    if (kind & plt_pic) need_got_base = true;
  }
  return elf_x86_get_synthetic_symtab(abfd, total, bound, need_got_base, plts, plt_count,
                                      dynamic_symbols, synthetic);
}
