// The dynamic symbol table of an image without section headers, rebuilt from its PT_DYNAMIC
// segment: the string and symbol tables, the symbol count from the hash table, and the version
// tables.
#include <cstdlib>
#include <cstring>

#include "orx/elf/elf-format.h"
#include "orx/elf/elf-internal.h"

namespace {

// Values picked out of the dynamic segment. Zero means the tag was absent or held zero, and a
// later entry with the same tag overwrites an earlier one. `run` treats a zero strtab, symtab or
// strsz, or zero in both hash fields, as a missing table.
struct dynamic_tags {
  uint64_t hash = 0;
  // Set from dt_qrv_hash on non-MIPS machines and from dt_mips_xhash on MIPS. It is used for the
  // symbol count only when `hash` is zero.
  uint64_t qrv_hash = 0;
  uint64_t strtab = 0;
  uint64_t symtab = 0;
  uint64_t strsz = 0;
  uint64_t versym = 0;
  uint64_t verdef = 0;
  uint64_t verneed = 0;
};

// Records the error code and returns false, so a check can report an error and leave in one return
// statement.
bool fail(orx_error_type code) {
  orx_set_error(code);
  return false;
}

// One-use helper over a file, its ELF data and its program headers. `run` reads the tags, maps
// each address to a file offset through the PT_LOAD headers, and stores the results in the ELF
// data. Every method returns false with an error set, either by `fail` or by the read routines it
// calls.
class rebuilder {
 public:
  rebuilder(orx* abfd, const elf_segment_header* phdrs, unsigned count)
      : abfd_(abfd),
        t_(elf_tdata(abfd)),
        phdrs_(phdrs),
        count_(count),
        order_(abfd->target->data) {}

  bool run(const elf_segment_header* dynamic);

 private:
  bool read_tags(const elf_segment_header* dynamic, dynamic_tags* tags);
  // The file offset of `size` bytes at address `addr`, and (optionally) the bytes left in the
  // containing segment from there.
  bool offset_of(uint64_t addr, uint64_t size, uint64_t* offset, uint64_t* segment_left = nullptr);
  bool symbol_count_from_hash(uint64_t hash_offset, uint64_t* count);
  bool symbol_count_from_qrv_hash(uint64_t hash_offset, uint64_t* count);
  bool read_u32(uint64_t offset, uint32_t* value);
  bool read_to_segment_end(uint64_t addr, const orx_byte** bytes, uint64_t* size);

  orx* abfd_;
  elf_file_data* t_;
  const elf_segment_header* phdrs_;
  unsigned count_;
  // Bound to the data byte order of abfd's target; every multi-byte word of the dynamic tables is
  // read through it.
  const orx_swap_slots& order_;
};

// Entry i has its tag at byte i*8 and its value at byte i*8+4, so entry 3 is at bytes 24 and 28. A
// dt_syment other than 16 means the 32-bit symbol layout does not apply, and the read fails with
// orx_err_wrong_format.
bool rebuilder::read_tags(const elf_segment_header* dynamic, dynamic_tags* tags) {
  // The offset must fit INT64_MAX because it is cast to the signed file_ptr for the read.
  if (!elf_fits_in_file(abfd_, dynamic->offset, dynamic->filesz) || dynamic->offset > INT64_MAX)
    return fail(orx_err_truncated);
  heap_block block =
      _orx_read_heap_block(abfd_, static_cast<file_ptr>(dynamic->offset), dynamic->filesz);
  if (!block) return false;
  const orx_byte* raw = block.get();
  bool mips = t_->header.machine == em_mips || t_->header.machine == em_mips_rs3_le;
  // A partial last entry is ignored.
  uint64_t entries = dynamic->filesz / elf32_dynamic_entry_size;
  bool ok = true;
  for (uint64_t i = 0; i < entries; ++i) {
    uint32_t tag = order_.get_u32(raw + i * elf32_dynamic_entry_size);
    uint32_t value = order_.get_u32(raw + i * elf32_dynamic_entry_size + 4);
    // Entries after the first dt_null are never looked at, even when the segment holds more.
    if (tag == dt_null) break;
    switch (tag) {
      case dt_hash: tags->hash = value; break;
      case dt_strtab: tags->strtab = value; break;
      case dt_symtab: tags->symtab = value; break;
      case dt_strsz: tags->strsz = value; break;
      case dt_versym: tags->versym = value; break;
      case dt_verdef: tags->verdef = value; break;
      case dt_verneed: tags->verneed = value; break;
      case dt_syment:
        if (value != elf32_symbol_size) ok = false;
        break;
      case dt_qrv_hash:
        if (!mips) tags->qrv_hash = value;
        break;
      case dt_mips_xhash:
        if (mips) tags->qrv_hash = value;
        break;
      default: break;
    }
    if (!ok) break;
  }
  if (!ok) return fail(orx_err_wrong_format);
  return true;
}

// Takes the first PT_LOAD segment whose range holds [addr, addr+size) and converts with addr +
// p.offset - p.vaddr. The range runs from vaddr rounded down to the alignment to vaddr+filesz, so
// bytes present only in memory never match. Example: vaddr 0x8048100, offset 0x100, align 0x1000,
// filesz 0x500 give the range 0x8048000..0x8048600; addr 0x8048200 with size 8 gives offset 0x200
// and segment_left 0x400.
bool rebuilder::offset_of(uint64_t addr, uint64_t size, uint64_t* offset, uint64_t* segment_left) {
  for (unsigned i = 0; i < count_; ++i) {
    const elf_segment_header& p = phdrs_[i];
    if (p.type != pt_load) continue;
    uint64_t start = p.align > 1 ? p.vaddr & ~(p.align - 1) : p.vaddr;
    uint64_t end;
    uint64_t last;
    // A segment whose end, or a query whose end, overflows 64 bits is skipped instead of wrapping.
    if (!checked_add(p.vaddr, p.filesz, &end) || !checked_add(addr, size, &last)) continue;
    if (start > addr || last > end) continue;
    // An address in the rounded-down part before the segment lies before its file bytes.
    if (addr < p.vaddr && p.vaddr - addr > p.offset) continue;
    *offset = addr + p.offset - p.vaddr;
    // The bytes left are counted to the end of the segment's file bytes, not its memory size.
    if (segment_left) *segment_left = end - addr;
    return true;
  }
  return fail(orx_err_bad_operation);
}

bool rebuilder::read_u32(uint64_t offset, uint32_t* value) {
  orx_byte raw[4];
  if (offset > INT64_MAX || !orx_read_at(abfd_, static_cast<file_ptr>(offset), raw, sizeof raw))
    return false;
  *value = order_.get_u32(raw);
  return true;
}

// The bytes from address `addr` to the end of its segment: a version table's extent is known
// only from its entries' links.
bool rebuilder::read_to_segment_end(uint64_t addr, const orx_byte** bytes, uint64_t* size) {
  // Size zero lets any address inside a segment's range match, and `left` then bounds the read.
  uint64_t offset;
  uint64_t left;
  if (!offset_of(addr, 0, &offset, &left)) return false;
  *bytes = elf_pool_read_at(abfd_, offset, left);
  if (!*bytes) return false;
  *size = left;
  return true;
}

// The classic table starts with two words, and the second, the chain count, is taken as the symbol
// count. Header words 17 and 42 give 42 symbols.
bool rebuilder::symbol_count_from_hash(uint64_t hash_offset, uint64_t* count) {
  uint32_t buckets;
  uint32_t chains;
  if (!read_u32(hash_offset, &buckets) || !read_u32(hash_offset + 4, &chains)) return false;
  *count = chains;
  return true;
}

// The 16-byte header gives the bucket count, the first hashed symbol's index and the bloom word
// count. The buckets follow the header and the 4-byte bloom words, and the chain array follows the
// buckets.
bool rebuilder::symbol_count_from_qrv_hash(uint64_t hash_offset, uint64_t* count) {
  orx_byte head[16];
  if (hash_offset > INT64_MAX ||
      !orx_read_at(abfd_, static_cast<file_ptr>(hash_offset), head, sizeof head))
    return false;
  uint32_t buckets = order_.get_u32(head);
  uint32_t first_symbol = order_.get_u32(head + 4);
  uint32_t bloom_words = order_.get_u32(head + 8);
  // With hash_offset 0x1000 and 2 bloom words, the buckets start at 0x1018; with 3 buckets, the
  // chains start at 0x1024.
  uint64_t bucket_offset = hash_offset + 16 + uint64_t{bloom_words} * 4;
  uint64_t bucket_bytes = uint64_t{buckets} * 4;
  if (!elf_fits_in_file(abfd_, bucket_offset, bucket_bytes)) return fail(orx_err_too_big);
  *count = 0;
  if (buckets == 0) return true;
  heap_block block =
      _orx_read_heap_block(abfd_, static_cast<file_ptr>(bucket_offset), bucket_bytes);
  if (!block) return false;
  const orx_byte* raw = block.get();
  uint32_t largest = 0;
  bool bad = false;
  for (uint32_t i = 0; i < buckets; ++i) {
    uint32_t b = order_.get_u32(raw + uint64_t{i} * 4);
    // A nonzero bucket below first_symbol would point before the chain array, so the table is
    // rejected with orx_err_bad_value.
    if (b != 0 && b < first_symbol) bad = true;
    if (b > largest) largest = b;
  }
  if (bad) return fail(orx_err_bad_value);
  // If every bucket is empty, no symbol is hashed and the count stays 0.
  if (largest == 0) return true;

  // The chain of the largest bucket runs to the last symbol: every other chain ends at or
  // before its terminator, so that terminator's index gives the count.
  uint64_t chain_offset = bucket_offset + bucket_bytes;
  uint64_t index = largest;
  constexpr uint64_t chunk_words = 4096;
  orx_byte chunk[chunk_words * 4];
  uint64_t limit = orx_readable_limit(abfd_);
  for (;;) {
    // The chain array has one word per symbol from first_symbol on. With first_symbol 5, index 9
    // and chains at 0x1024, the word is at 0x1034.
    uint64_t at = chain_offset + (index - first_symbol) * 4;
    uint64_t words = chunk_words;
    // A nonzero limit trims the chunk to the readable bytes; fewer than 4 bytes left means the
    // table is truncated.
    if (limit != 0) {
      if (at > limit || limit - at < 4) return fail(orx_err_truncated);
      uint64_t available = (limit - at) / 4;
      if (available < words) words = available;
    }
    if (at > INT64_MAX || orx_set_position(abfd_, static_cast<file_ptr>(at), SEEK_SET) != 0)
      return false;
    file_ptr got = orx_read_bytes(chunk, words * 4, abfd_);
    // A read shorter than one word means the chain ran off the file before a terminator.
    if (got < 4) return fail(orx_err_truncated);
    uint64_t have = static_cast<uint64_t>(got) / 4;
    for (uint64_t k = 0; k < have; ++k, ++index) {
      // A word with the low bit set ends a chain, and a terminator at index 12 gives 13 symbols.
      if (order_.get_u32(chunk + k * 4) & 1) {
        *count = index + 1;
        return true;
      }
    }
    // The loop repeats with the next chunk, but a chain running past 32-bit symbol indices fails
    // as too big.
    if (index > UINT32_MAX) return fail(orx_err_too_big);
  }
}

// The string table is read first because each symbol's name offset is checked against strsz, and
// the symbol count must come from a hash table before the symbols are read. The strings and
// symbols are stored in t_ only after the version tables are read.
bool rebuilder::run(const elf_segment_header* dynamic) {
  dynamic_tags tags;
  if (!read_tags(dynamic, &tags)) return false;
  if ((tags.hash == 0 && tags.qrv_hash == 0) || tags.strtab == 0 || tags.symtab == 0 ||
      tags.strsz == 0)
    return fail(orx_err_wrong_format);

  uint64_t str_offset;
  if (!offset_of(tags.strtab, tags.strsz, &str_offset)) return false;
  orx_byte* strings = elf_pool_read_at(abfd_, str_offset, tags.strsz);
  if (!strings) return false;
  // Forcing the last byte to NUL makes every name whose offset is below strsz end inside the
  // table; a report is issued when the byte had to change.
  if (strings[tags.strsz - 1] != 0) {
    orx_report("%pB: DT_STRTAB table is corrupt", abfd_);
    strings[tags.strsz - 1] = 0;
  }

  uint64_t count = 0;
  uint64_t hash_offset;
  // The classic hash table is used whenever it is present; the other is read only when `hash` is
  // zero.
  if (tags.hash != 0) {
    if (!offset_of(tags.hash, 8, &hash_offset) || !symbol_count_from_hash(hash_offset, &count))
      return false;
  } else {
    if (!offset_of(tags.qrv_hash, 16, &hash_offset) ||
        !symbol_count_from_qrv_hash(hash_offset, &count))
      return false;
  }

  Elf_Internal_Sym* symbols = nullptr;
  if (count != 0) {
    uint64_t bytes;
    // A count whose byte size (count*16) overflows 64 bits fails as too big.
    if (!checked_mul(count, elf32_symbol_size, &bytes)) return fail(orx_err_too_big);
    uint64_t sym_offset;
    if (!offset_of(tags.symtab, bytes, &sym_offset)) return false;
    if (!elf_fits_in_file(abfd_, sym_offset, bytes)) return fail(orx_err_truncated);
    symbols = pool_new_array<Elf_Internal_Sym>(abfd_, count);
    if (!symbols) return false;
    // Symbols are read 4096 at a time through one 64 KiB buffer (4096*16 bytes), so the buffer
    // does not grow with the table.
    constexpr uint64_t chunk = 4096;
    heap_block block = _orx_heap_block(chunk * elf32_symbol_size);
    if (!block) return false;
    orx_byte* raw = block.get();
    const orx_swap_slots& header = abfd_->target->header;
    bool sign_extend = elf_backend(abfd_)->sign_extend_addresses;
    for (uint64_t done = 0; done < count;) {
      uint64_t n = count - done < chunk ? count - done : chunk;
      if (!orx_read_at(abfd_, static_cast<file_ptr>(sym_offset + done * elf32_symbol_size), raw,
                       n * elf32_symbol_size))
        return false;
      for (uint64_t k = 0; k < n; ++k) {
        byte_cursor c(raw + k * elf32_symbol_size, elf32_symbol_size, header);
        Elf_Internal_Sym& s = symbols[done + k];
        s.st_name = c.u32();
        s.st_value = elf_address32(c, sign_extend);
        s.st_size = c.u32();
        s.st_info = c.u8();
        s.st_other = c.u8();
        uint32_t shndx = c.u16();
        // An escaped section index, or a name offset outside the string table, fails the whole
        // rebuild with orx_err_bad_operation.
        if (shndx == shn_xindex || s.st_name >= tags.strsz) return fail(orx_err_bad_operation);
        // Reserved indices move into the high range; for example, 0xfff1 becomes 0xfffffff1.
        if (shndx >= shn_loreserve) shndx += shn_widen;
        s.st_shndx = shndx;
      }
      done += n;
    }
  }

  // One 2-byte entry per symbol: 42 symbols need 84 mapped bytes.
  if (tags.versym != 0 && count != 0) {
    uint64_t offset;
    if (!offset_of(tags.versym, count * elf_versym_entry_size, &offset)) return false;
    t_->dt_versym = elf_pool_read_at(abfd_, offset, count * elf_versym_entry_size);
    if (!t_->dt_versym) return false;
  }
  // No tag gives the size of the version definition or need tables, so all bytes to the end of
  // their segment are taken.
  if (tags.verdef != 0 && !read_to_segment_end(tags.verdef, &t_->dt_verdef, &t_->dt_verdef_size))
    return false;
  if (tags.verneed != 0 &&
      !read_to_segment_end(tags.verneed, &t_->dt_verneed, &t_->dt_verneed_size))
    return false;

  t_->dt_strtab = reinterpret_cast<const char*>(strings);
  t_->dt_strsz = tags.strsz;
  t_->dt_symtab = symbols;
  t_->dt_symcount = count;
  // Marks the rebuild as done, so later calls to orx_elf_rebuild_dynamic_symbols return at once.
  t_->rebuilt = true;
  return true;
}

}  // namespace

// Returns true at once for ELF data marked bad_symtab or already rebuilt. The file position is
// saved and restored around the rebuild because the chain walk sets it. Failing to restore the
// position returns false even after a successful rebuild.
bool orx_elf_rebuild_dynamic_symbols(orx* abfd, const elf_segment_header* dynamic,
                                     const elf_segment_header* phdrs, unsigned count,
                                     uint64_t file_size) {
  (void)file_size;
  elf_file_data* t = elf_tdata(abfd);
  if (t->bad_symtab || t->rebuilt) return true;
  file_ptr saved = orx_get_position(abfd);
  rebuilder r(abfd, phdrs, count);
  bool ok = r.run(dynamic);
  if (orx_set_position(abfd, saved, SEEK_SET) != 0) return false;
  return ok;
}
