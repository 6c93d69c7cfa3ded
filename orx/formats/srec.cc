// The "srec" and "symbolsrec" vectors: one scanner turns S-record data records into numbered
// sections of contiguous addresses and symbol lines into absolute symbols; the two vectors
// differ only in how they recognise a file.
#include <cstdlib>
#include <cstring>

#include "orx/formats/srec-format.h"
#include "orx/formats/text-reader.h"
#include "orx/internal.h"

namespace {

// One symbol from a symbol line; its name lives in the descriptor's pool, and next links symbols
// in file order.
struct srec_symbol {
  const char* name;
  orx_vma value;
  srec_symbol* next;
};

// The descriptor's format data: the symbols in the order found, and the canonical symbol
// records, built on the first symbol request.
struct srec_format_data {
  srec_symbol* symbols_head;
  srec_symbol* symbols_tail;
  asymbol* canonical;
};

constexpr flagword srec_section_flags = SECT_HAS_CONTENTS | SECT_LOAD | SECT_ALLOC;

// Bytes of the longest record: a byte count of 0xff gives 0x1fe characters.
constexpr std::size_t srec_record_chars_max = 2 * 0xff;

// A growing heap text for symbol names, which may be of any length.
class name_buffer {
 public:
  name_buffer() = default;
  name_buffer(const name_buffer&) = delete;
  name_buffer& operator=(const name_buffer&) = delete;
  ~name_buffer() { std::free(data_); }
  void clear() { size_ = 0; }
  // Capacity grows 64, 128, 256 and so on. If the reallocation fails, the old buffer stays owned
  // and false is returned.
  [[nodiscard]] bool push(char c) {
    if (size_ == capacity_) {
      std::size_t grown = capacity_ ? capacity_ * 2 : 64;
      void* p = orx_heap_realloc(data_, grown);
      if (!p) return false;
      data_ = static_cast<char*>(p);
      capacity_ = grown;
    }
    data_[size_++] = c;
    return true;
  }
  const char* data() const { return data_ ? data_ : ""; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

bool srec_bad_byte(orx* abfd, unsigned line, int c, const text_reader& in) {
  return text_image_bad_byte(abfd, "S-record", line, c, in);
}

// Only space and tab separate fields on a symbol line. The end of a name is wider: any character
// the table marks as space.
bool srec_blank(int c) { return c == ' ' || c == '\t'; }

bool srec_white_space(int c) {
  return c != text_reader::end_of_file && char_has(static_cast<unsigned char>(c), CHAR_SPACE);
}

// format_data must already point at srec_format_data. Symbols are appended at the tail and counted
// in symbol_count.
[[nodiscard]] bool srec_add_symbol(orx* abfd, const name_buffer& name, orx_vma value) {
  auto* data = static_cast<srec_format_data*>(abfd->format_data);
  auto* symbol = pool_new<srec_symbol>(abfd);
  if (!symbol) return false;
  symbol->name = orx_pool_strdup(abfd, name.data(), name.size());
  if (!symbol->name) return false;
  symbol->value = value;
  if (data->symbols_tail)
    data->symbols_tail->next = symbol;
  else
    data->symbols_head = symbol;
  data->symbols_tail = symbol;
  ++abfd->symbol_count;
  return true;
}

// Reads the symbol definitions of a line whose leading space has been taken: a name, blanks,
// an optional '$' and a hex value, repeated while blanks separate them.
bool srec_read_symbol_line(orx* abfd, text_reader& in, unsigned& line, name_buffer& name) {
  for (;;) {
    int c = in.get();
    while (srec_blank(c)) c = in.get();
    if (c == text_reader::end_of_file) return text_image_fail_short(in);
    if (c == '\n') {
      ++line;
      return true;
    }
    // '\r' returns without counting a line; the '\n' after it reaches the caller, which counts it.
    if (c == '\r') return true;

    name.clear();
    while (c != text_reader::end_of_file && !srec_white_space(c)) {
      if (!name.push(static_cast<char>(c))) return false;
      c = in.get();
    }
    while (srec_blank(c)) c = in.get();
    if (c == '$') c = in.get();
    orx_vma value = 0;
    while (c != text_reader::end_of_file && hex_p(static_cast<unsigned char>(c))) {
      value = (value << 4) + hex_value(static_cast<unsigned char>(c));
      c = in.get();
    }
    if (c == text_reader::end_of_file) return text_image_fail_short(in);
    if (!srec_add_symbol(abfd, name, value)) return false;

    if (srec_blank(c)) continue;
    if (c == '\n') {
      ++line;
      return true;
    }
    if (c == '\r') return true;
    return srec_bad_byte(abfd, line, c, in);
  }
}

// The big-endian address of `bytes` bytes at the start of a record's characters.
orx_vma srec_decode_address(const char* record, std::size_t bytes) {
  // Example: with 2 bytes, "1234" gives 0x1234.
  orx_vma address = 0;
  for (std::size_t i = 0; i < bytes; ++i) address = (address << 8) | hex_byte(record + 2 * i);
  return address;
}

// The checksum byte complements the low 8 bits of the sum of the count and every other byte.
bool srec_checksum_ok(const char* record, unsigned count) {
  unsigned sum = count;
  for (unsigned i = 0; i + 1 < count; ++i) sum += hex_byte(record + 2 * i);
  return static_cast<uint8_t>(~sum) == hex_byte(record + 2 * (count - 1));
}

bool srec_bad_checksum(orx* abfd, unsigned line) {
  orx_report("%pB:%d: bad checksum in S-record file", abfd, static_cast<int>(line));
  orx_set_error(orx_err_bad_value);
  return false;
}

// The scanner shared by both vectors; builds the sections, the symbol list and the start
// address.
[[nodiscard]] bool srec_read_records(orx* abfd) {
  text_reader in(abfd);
  if (!in.start(0)) return false;
  asection* run = nullptr;  // the section that a record at its end address extends
  unsigned line = 1;
  name_buffer name;
  char record[srec_record_chars_max];

  for (;;) {
    int c = in.get();
    if (c == text_reader::end_of_file) break;
    // Any line that is not an S-record, such as a module or symbol line, ends the current run.
    if (c != srec_record_start && c != '\r' && c != '\n') run = nullptr;

    switch (c) {
      case '\n': ++line; continue;
      case '\r': continue;
      // The rest of a module line is skipped; the end of file before its newline fails as short
      // input.
      case srec_module_line:
        do c = in.get();
        while (c != '\n' && c != text_reader::end_of_file);
        if (c == text_reader::end_of_file) return text_image_fail_short(in);
        ++line;
        continue;
      case srec_symbol_line:
        if (!srec_read_symbol_line(abfd, in, line, name)) return false;
        continue;
      case srec_record_start: break;
      default: return srec_bad_byte(abfd, line, c, in);
    }

    file_ptr start = in.position() - 1;
    char header[srec_header_chars];
    if (!in.read(header, sizeof header)) return text_image_fail_short(in);
    // Only the two count digits are checked here; an unknown type character is accepted and
    // ignored by the switch below.
    for (int i = 1; i < 3; ++i)
      if (!hex_p(static_cast<unsigned char>(header[i])))
        return srec_bad_byte(abfd, line, static_cast<unsigned char>(header[i]), in);
    char type = header[0];
    unsigned count = hex_byte(header + 1);
    // With this minimum, count minus the address bytes and the checksum never goes below zero for
    // a data record. An S2 record with count 4 carries 0 data bytes.
    if (count < srec_minimum_count(type)) {
      orx_report("%pB:%d: byte count %d too small", abfd, static_cast<int>(line),
                 static_cast<int>(count));
      orx_set_error(orx_err_bad_value);
      return false;
    }
    if (!in.read(record, 2 * std::size_t{count})) return text_image_fail_short(in);

    switch (type) {
      case '1':
      case '2':
      case '3': {
        std::size_t address_bytes = srec_address_bytes(type);
        orx_vma address = srec_decode_address(record, address_bytes);
        // Example: S1 with count 0x13 has a 2-byte address and a 1-byte checksum, leaving 16 data
        // bytes.
        orx_size_type length = count - address_bytes - srec_checksum_bytes;
        // The section is made or grown before the checksum check, but a bad checksum fails the
        // whole scan.
        if (run && run->address + run->size == address) {
          run->size += length;
        } else {
          run = text_image_new_section(abfd, srec_section_flags, address, length, start);
          if (!run) return false;
        }
        if (!srec_checksum_ok(record, count)) return srec_bad_checksum(abfd, line);
        break;
      }
      case '7':
      case '8':
      case '9':
        abfd->entry_point = srec_decode_address(record, srec_address_bytes(type));
        if (!srec_checksum_ok(record, count)) return srec_bad_checksum(abfd, line);
        return true;
      case '0':
      // Header ('0') and count ('5') records end the run. Other unlisted types are skipped and
      // leave it intact.
      case '5': run = nullptr; break;
      default: break;
    }
  }
  return !in.failed();
}

// Records as much as the scan found, and marks the file as having symbols when any symbol line
// produced one.
recognizer_cleanup srec_scan_object(orx* abfd) {
  if (!text_image_scan<srec_format_data>(abfd, srec_read_records)) return nullptr;
  if (abfd->symbol_count != 0) abfd->flags |= FILE_HAS_SYMBOLS;
  return orx_no_cleanup;
}

recognizer_cleanup srec_recognize(orx* abfd) {
  if (!text_image_starts_with_record(abfd, srec_record_start)) return nullptr;
  return srec_scan_object(abfd);
}

// A file shorter than two bytes returns with the error orx_read_at set.
recognizer_cleanup symbolsrec_recognize(orx* abfd) {
  orx_byte start[2];
  if (!orx_read_at(abfd, 0, start, sizeof start)) return nullptr;
  if (std::memcmp(start, symbolsrec_marker, sizeof start) != 0) {
    orx_set_error(orx_err_wrong_format);
    return nullptr;
  }
  return srec_scan_object(abfd);
}

// Re-reads the data records of a section, from its first record until it is full.
orx_byte* srec_read_section(orx* abfd, asection* section) {
  text_reader in(abfd);
  if (!text_image_section_fits(abfd, section)) {
    orx_set_error(orx_err_truncated);
    return nullptr;
  }
  orx_byte* contents = text_image_section_block(abfd, section, in);
  if (!contents) return nullptr;
  char record[srec_record_chars_max];
  orx_size_type sofar = 0;
  bool more = true;
  while (more && sofar < section->size) {
    int c = in.get();
    if (c == text_reader::end_of_file) break;
    if (c == '\r' || c == '\n') continue;
    if (c != srec_record_start) break;
    char header[srec_header_chars];
    if (!in.read(header, sizeof header)) break;
    unsigned count = hex_byte(header + 1);
    if (!in.read(record, 2 * std::size_t{count})) break;
    switch (header[0]) {
      case '1':
      case '2':
      case '3': {
        std::size_t address_bytes = srec_address_bytes(header[0]);
        // The header was not checked on this pass, so the count is checked against the address
        // width before subtracting.
        if (count < address_bytes + srec_checksum_bytes ||
            srec_decode_address(record, address_bytes) != section->address + sofar) {
          more = false;
          break;
        }
        orx_size_type length = count - address_bytes - srec_checksum_bytes;
        if (length > section->size - sofar) length = section->size - sofar;
        const char* data = record + 2 * address_bytes;
        for (orx_size_type i = 0; i < length; ++i) contents[sofar++] = hex_byte(data + 2 * i);
        break;
      }
      case '0':
      case '5':
      case '7':
      case '8':
      case '9': more = false; break;
      default: break;
    }
  }
  // Keeps the reader's own error when it failed; otherwise a short section is reported as bad
  // value.
  if (sofar != section->size) {
    if (!in.failed()) orx_set_error(orx_err_bad_value);
    return nullptr;
  }
  return contents;
}

bool srec_get_section_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                               orx_size_type count) {
  return text_image_cached_contents(abfd, section, buffer, offset, count, srec_read_section);
}

// The canonical records are built once, from the list in file order, and later calls reuse them.
// The caller's array gets count pointers and a terminating null. Without format data, only the
// null is written.
long srec_read_symbol_table(orx* abfd, asymbol** symbols) {
  auto* data = static_cast<srec_format_data*>(abfd->format_data);
  unsigned count = data ? abfd->symbol_count : 0;
  if (count != 0 && !data->canonical) {
    asymbol* canonical = pool_new_array<asymbol>(abfd, count);
    if (!canonical) return -1;
    asymbol* out = canonical;
    for (srec_symbol* s = data->symbols_head; s && out != canonical + count; s = s->next, ++out) {
      out->owner = abfd;
      out->name = s->name;
      out->value = s->value;
      out->flags = SYM_GLOBAL;
      out->section = &orx_abs_section;
    }
    data->canonical = canonical;
  }
  for (unsigned i = 0; i < count; ++i) symbols[i] = data->canonical + i;
  symbols[count] = nullptr;
  return count;
}

// The two vectors differ in their name, their recognizer and the symbols flag of the object
// flags mask.
constexpr orx_target_vector srec_base = {
    .target_name = "srec",
    .flavour = orx_flavour_srec,
    .object_flags_mask = 0x2,
    .section_flags_mask = 0x173,
    .recognize = {orx_wrong_format, srec_recognize, orx_wrong_format, orx_wrong_format},
    .read_section_contents = srec_get_section_contents,
    .symbol_table_bound = text_image_symbol_table_bound,
    .read_symbol_table = srec_read_symbol_table,
};

}  // namespace

// Identical to the shared base.
constinit const orx_target_vector srec_vec = srec_base;

// Built at constant initialization from the base, replacing the name, the object flags mask and
// the object recognizer.
constinit const orx_target_vector symbolsrec_vec = [] {
  orx_target_vector v = srec_base;
  v.target_name = "symbolsrec";
  v.object_flags_mask = 0x12;
  v.recognize[orx_kind_object] = symbolsrec_recognize;
  return v;
}();
