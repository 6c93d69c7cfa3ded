// Synthetic "@plt" symbols for x86 PLT entries: each recognised entry's GOT slot is matched
// against the dynamic relocations, and the relocation's symbol names the entry.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

// Relocations whose howto type equals this value never get the "+0x" addend text in their
// synthetic name (see the naming step in the loop below).
inline constexpr unsigned r_386_jump_slot = 7;
// Taken with sizeof, so the length counts the terminating NUL: each name copied into the block
// below ends with its own terminator.
inline constexpr char plt_suffix[] = "@plt";
// "+0x" and up to 16 hexadecimal digits of an addend.
inline constexpr std::size_t addend_text_max = 3 + 16;

// Whether a relocation names a real symbol (not the placeholder of a missing or bad index).
bool has_symbol(const arelent* r) {
  return r->sym_ptr_ptr && *r->sym_ptr_ptr && (*r->sym_ptr_ptr)->owner && (*r->sym_ptr_ptr)->name;
}

// Its destructor runs on every return of elf_x86_get_synthetic_symtab, freeing each candidate's
// contents and the relocation array, whether or not any symbols are made; the symbol block is not
// owned here.
struct synthetic_cleanup {
  plt_candidate* plts;
  unsigned plt_count;
  arelent** relocs = nullptr;
  ~synthetic_cleanup() {
    for (unsigned i = 0; i < plt_count; ++i) {
      std::free(plts[i].contents);
      plts[i].contents = nullptr;
    }
    std::free(relocs);
  }
};

}  // namespace

long elf_x86_get_synthetic_symtab(orx* abfd, uint64_t count, long relocation_bound,
                                  bool need_got_base, plt_candidate* plts, unsigned plt_count,
                                  asymbol** dynamic_symbols, asymbol** synthetic) {
  // Built before the first return, so even the count == 0 exit frees the candidates' contents.
  synthetic_cleanup cleanup{plts, plt_count};
  *synthetic = nullptr;
  if (count == 0) return -1;

  cleanup.relocs =
      static_cast<arelent**>(orx_heap_alloc(static_cast<orx_size_type>(relocation_bound)));
  if (!cleanup.relocs) return -1;
  long reloc_count = abfd->target->read_dynamic_relocs(abfd, cleanup.relocs, dynamic_symbols);
  // A negative result (read failure) and zero relocations both end here with no symbols.
  if (reloc_count < 1) return -1;
  arelent** relocs = cleanup.relocs;
  // Sorting by address lets the GOT-slot lookup below use a binary search.
  std::sort(relocs, relocs + reloc_count,
            [](const arelent* a, const arelent* b) { return a->address < b->address; });

  // Room for the symbols and, for every relocation that could name one, its name and suffix.
  uint64_t made_max =
      count < static_cast<uint64_t>(reloc_count) ? count : static_cast<uint64_t>(reloc_count);
  uint64_t bytes = made_max * sizeof(asymbol);
  for (long i = 0; i < reloc_count; ++i) {
    const arelent* r = relocs[i];
    if (!has_symbol(r)) continue;
    // Each relocation with a symbol reserves its name, the suffix and a NUL: "puts" with a zero
    // addend takes 4 + 5 = 9 bytes, and a nonzero addend adds 19 more for its hexadecimal text.
    bytes += std::strlen((*r->sym_ptr_ptr)->name) + sizeof plt_suffix;
    if (r->addend != 0) bytes += addend_text_max;
  }
  auto* block = static_cast<orx_byte*>(orx_heap_alloc(bytes));
  if (!block) return -1;
  std::memset(block, 0, bytes);
  auto* symbols = reinterpret_cast<asymbol*>(block);
  // The names follow the symbol array in the same block, so the caller frees both with the one
  // pointer returned in *synthetic.
  char* names = reinterpret_cast<char*>(block + made_max * sizeof(asymbol));
  char* names_end = reinterpret_cast<char*>(block + bytes);

  uint64_t got_base = 0;
  if (need_got_base) {
    asection* got = orx_find_section(abfd, ".got.plt");
    if (!got) got = orx_find_section(abfd, ".got");
    // Neither GOT section exists; the block is freed here and the relocations by the cleanup
    // object.
    if (!got) {
      std::free(block);
      return -1;
    }
    got_base = got->address;
  }

  const orx_swap_slots& order = abfd->target->header;
  uint64_t made = 0;
  for (unsigned c = 0; c < plt_count; ++c) {
    const plt_candidate& plt = plts[c];
    if (!plt.contents || plt.entry_size == 0) continue;
    uint64_t size = plt.section->size;
    // For a lazy PLT the first entry is skipped: with entry_size 16, the first entry examined
    // starts at offset 16.
    uint64_t offset = (plt.kind & plt_lazy) ? plt.entry_size : 0;
    for (uint64_t n = 0; n < plt.count && made < made_max; ++n, offset += plt.entry_size) {
      // Written as a subtraction so that offset + entry_size cannot overflow.
      if (offset > size || plt.entry_size > size - offset) break;
      uint32_t operand = order.get_u32(plt.contents + offset + plt.got_offset);
      // The operand is a 32-bit displacement from the GOT base; addresses wrap at 32 bits.
      uint64_t got_address = static_cast<uint32_t>(operand + static_cast<uint32_t>(got_base));
      arelent** found =
          std::lower_bound(relocs, relocs + reloc_count, got_address,
                           [](const arelent* r, uint64_t address) { return r->address < address; });
      // lower_bound gives the end only when every relocation lies below got_address, so relocs[0]
      // then fails the address check on the next line.
      arelent* r = found != relocs + reloc_count ? *found : relocs[0];
      if (r->address != got_address || !elf_x86_is_plt_reloc(r->howto) || !has_symbol(r)) continue;

      const asymbol* target = *r->sym_ptr_ptr;
      asymbol* s = &symbols[made];
      *s = *target;
      if (!(s->flags & SYM_LOCAL)) s->flags |= SYM_GLOBAL;
      s->flags |= SYM_SYNTHETIC;
      s->flags &= ~SYM_SECTION;
      s->section = plt.section;
      s->owner = plt.section->owner_file;
      // The symbol's value is the entry's offset within the PLT section, not an absolute address.
      s->value = offset;
      s->user_data.p = nullptr;
      s->name = names;
      std::size_t length = std::strlen(target->name);
      std::memcpy(names, target->name, length);
      names += length;
      if (r->addend != 0 && r->howto->type != r_386_jump_slot) {
        // Bounded by the space left; the addend is printed as an unsigned 64-bit value, so a
        // negative addend shows as its two's-complement hexadecimal.
        int n_written = std::snprintf(names, static_cast<std::size_t>(names_end - names),
                                      "+0x%" PRIx64, static_cast<uint64_t>(r->addend));
        if (n_written > 0) names += n_written;
      }
      std::memcpy(names, plt_suffix, sizeof plt_suffix);
      names += sizeof plt_suffix;
      // Later lookups that land on this relocation pass a null howto to elf_x86_is_plt_reloc.
      r->howto = nullptr;
      ++made;
    }
  }
  // With nothing made, *synthetic stays null and -1 is returned, as on the other failures.
  if (made == 0) {
    std::free(block);
    return -1;
  }
  *synthetic = symbols;
  return static_cast<long>(made);
}
