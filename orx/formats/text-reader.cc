// The buffered reader and helpers shared by the S-record, Intel hex and Tektronix readers.
#include "orx/formats/text-reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orx/internal.h"

namespace {

// Bytes read from the descriptor per block. The first blocks are small, because re-reading
// one section's records usually needs only a few lines; a long scan soon reads whole blocks.
constexpr std::size_t block_size = 64 * 1024;
// Reads start at 1024 bytes and double with each refill (1024, 2048, 4096 and so on) until they
// reach block_size, after which every read asks for a whole block.
constexpr std::size_t first_block_size = 1024;

}  // namespace

text_reader::~text_reader() { std::free(buffer_); }

bool text_reader::start(file_ptr offset) {
  len_ = 0;
  pos_ = 0;
  base_ = offset;
  at_end_ = false;
  failed_ = false;
  // Each start resets the block growth, so every re-read begins with a small block again.
  next_block_ = first_block_size;
  if (orx_set_position(abfd_, offset, SEEK_SET) != 0) {
    failed_ = true;
    return false;
  }
  limit_ = orx_readable_limit(abfd_);
  return true;
}

bool text_reader::refill() {
  if (at_end_ || failed_) return false;
  if (!buffer_) {
    buffer_ = static_cast<orx_byte*>(orx_heap_alloc(block_size));
    if (!buffer_) {
      failed_ = true;
      return false;
    }
  }
  // base_ moves past the block just consumed before len_ is cleared, so position() keeps giving
  // true file offsets across blocks.
  base_ += static_cast<file_ptr>(len_);
  len_ = 0;
  pos_ = 0;
  std::size_t want = next_block_;
  if (next_block_ < block_size) next_block_ *= 2;
  if (limit_ != 0) {
    // Asking for bytes past the descriptor's end fails differently for archive members than
    // for plain files; the limit ends the bytes the same way for both.
    uint64_t here = static_cast<uint64_t>(base_);
    if (here >= limit_) {
      at_end_ = true;
      return false;
    }
    // Example: with a limit of 1500, a base of 1024 and 2048 bytes wanted, the read asks for 476
    // bytes.
    if (limit_ - here < want) want = static_cast<std::size_t>(limit_ - here);
  }
  file_ptr got = orx_read_bytes(buffer_, want, abfd_);
  if (got < 0) {
    at_end_ = true;
    // A truncated read ends the bytes quietly. Any other error also marks the reader failed, which
    // the scanners report as an error.
    if (orx_last_error() != orx_err_truncated) failed_ = true;
    return false;
  }
  len_ = static_cast<std::size_t>(got);
  // A short read marks the end, so the next refill returns false without another I/O call.
  if (len_ < want) at_end_ = true;
  return len_ != 0;
}

bool text_reader::read(void* out, std::size_t n) {
  auto* dst = static_cast<orx_byte*>(out);
  while (n != 0) {
    // When this fails, the bytes already copied stay in out, but the whole read counts as failed.
    if (pos_ == len_ && !refill()) return false;
    std::size_t take = len_ - pos_ < n ? len_ - pos_ : n;
    std::memcpy(dst, buffer_ + pos_, take);
    pos_ += take;
    dst += take;
    n -= take;
  }
  return true;
}

void text_image_character_text(int c, char out[5]) {
  auto u = static_cast<unsigned char>(c);
  if (char_has(u, CHAR_PRINT)) {
    out[0] = static_cast<char>(u);
    out[1] = '\0';
  } else {
    // A byte that is not printable becomes a backslash and three octal digits, so byte 7 gives
    // \007. The widest, 255, gives \377, which with the terminator fills all five bytes.
    std::snprintf(out, 5, "\\%03o", u);
  }
}

void text_image_report_character(orx* abfd, const char* kind, unsigned line, int c) {
  char text[5];
  text_image_character_text(c, text);
  orx_report("%pB:%d: unexpected character `%s' in %s file", abfd, static_cast<int>(line), text,
             kind);
  orx_set_error(orx_err_bad_value);
}

bool text_image_starts_with_record(orx* abfd, char record_start) {
  orx_byte start[4];
  // The check needs four bytes at offset 0; a shorter file fails here without this function
  // setting the wrong-format code.
  if (!orx_read_at(abfd, 0, start, sizeof start)) return false;
  if (start[0] != static_cast<orx_byte>(record_start) || !hex_p(start[1]) || !hex_p(start[2]) ||
      !hex_p(start[3])) {
    orx_set_error(orx_err_wrong_format);
    return false;
  }
  return true;
}

bool text_image_section_fits(orx* abfd, const asection* section) {
  orx_size_type limit = orx_readable_limit(abfd);
  // Each byte takes two characters, so a section may hold at most half the readable bytes: a limit
  // of 1000 allows 500. The SIZE_MAX test keeps the size usable as an allocation size.
  return (limit == 0 || section->size <= limit / 2) && section->size <= SIZE_MAX;
}

orx_byte* text_image_section_block(orx* abfd, const asection* section, text_reader& in) {
  auto* contents = static_cast<orx_byte*>(orx_pool_alloc(abfd, section->size));
  if (!contents || !in.start(section->file_pos)) return nullptr;
  return contents;
}

long text_image_symbol_table_bound(orx* abfd) {
  // The count is taken in 64 bits so the extra null slot cannot wrap it; three symbols with 8-byte
  // pointers give 32.
  return static_cast<long>((uint64_t{abfd->symbol_count} + 1) * sizeof(asymbol*));
}

asection* text_image_new_section(orx* abfd, flagword flags, orx_vma address, orx_size_type size,
                                 file_ptr file_pos) {
  char name[16];
  // With two sections already present, this names the new one .sec3.
  int n = std::snprintf(name, sizeof name, ".sec%u", abfd->section_count + 1);
  char* pooled = orx_pool_strdup(abfd, name, static_cast<std::size_t>(n));
  if (!pooled) return nullptr;
  asection* section = orx_add_section_always(abfd, pooled, flags);
  if (!section) return nullptr;
  section->flags = flags;
  section->address = address;
  section->load_address = address;
  section->size = size;
  section->file_pos = file_pos;
  return section;
}

bool text_image_cached_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                                orx_size_type count, orx_byte* (*read_all)(orx*, asection*)) {
  // An empty request succeeds before any check is made, even with a negative offset.
  if (count == 0) return true;
  // The range is tested as offset at most size and count at most size minus offset, which cannot
  // overflow: with size 10 and offset 4, a count of 6 passes but 7 fails.
  if (offset < 0 || static_cast<orx_size_type>(offset) > section->size ||
      count > section->size - static_cast<orx_size_type>(offset)) {
    orx_set_error(orx_err_bad_value);
    return false;
  }
  auto* contents = static_cast<orx_byte*>(section->format_data);
  if (!contents) {
    contents = read_all(abfd, section);
    if (!contents) return false;
    // The decoded bytes are kept in the section, so read_all runs only once per section however
    // many requests follow.
    section->format_data = contents;
  }
  std::memcpy(buffer, contents + offset, count);
  return true;
}
