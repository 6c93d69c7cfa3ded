// The "tekhex" vector: Tektronix extended hex data records fill a sparse memory image kept in
// small chunks found by address; symbol records describe sections and carry global and local
// symbols.
#include <cstring>

#include "orx/formats/tekhex-format.h"
#include "orx/formats/text-reader.h"
#include "orx/internal.h"

namespace {

// A Tektronix symbol: the library record and the symbol read before it.
struct tekhex_symbol {
  asymbol symbol;  // first, so that the asymbol and the record share their address
  tekhex_symbol* previous;
};

// Data bytes of one aligned address block. Blocks are small so that a file cannot make much
// more memory than it has bytes: every record holds at least one data byte pair.
constexpr orx_vma tekhex_chunk_size = 64;
static_assert((tekhex_chunk_size & (tekhex_chunk_size - 1)) == 0);

struct tekhex_chunk {
  orx_vma base;  // a multiple of tekhex_chunk_size
  orx_byte bytes[tekhex_chunk_size];
};

// The descriptor's format data: the symbols (newest first) and the data chunks, in an
// open-addressing table keyed by base address whose size is a power of two.
struct tekhex_format_data {
  tekhex_symbol* symbols;
  tekhex_chunk** slots;
  uint64_t slot_count;
  uint64_t chunk_count;
  tekhex_chunk* last;  // the chunk used last: data records run through ascending addresses
};

constexpr flagword tekhex_range_flags = SECT_HAS_CONTENTS | SECT_LOAD | SECT_ALLOC;

uint64_t tekhex_slot_of(orx_vma base, uint64_t slot_count) {
  return ((base / tekhex_chunk_size) * 0x9e3779b97f4a7c15ull >> 17) & (slot_count - 1);
}

tekhex_chunk* tekhex_lookup(tekhex_format_data* data, orx_vma base) {
  if (data->last && data->last->base == base) return data->last;
  if (data->slot_count == 0) return nullptr;
  for (uint64_t i = tekhex_slot_of(base, data->slot_count);; i = (i + 1) & (data->slot_count - 1)) {
    tekhex_chunk* chunk = data->slots[i];
    if (!chunk) return nullptr;
    if (chunk->base == base) return data->last = chunk;
  }
}

[[nodiscard]] bool tekhex_grow(orx* abfd, tekhex_format_data* data) {
  uint64_t grown = data->slot_count ? data->slot_count * 2 : 64;
  auto** slots = pool_new_array<tekhex_chunk*>(abfd, grown);
  if (!slots) return false;
  for (uint64_t i = 0; i < data->slot_count; ++i) {
    tekhex_chunk* chunk = data->slots[i];
    if (!chunk) continue;
    uint64_t j = tekhex_slot_of(chunk->base, grown);
    while (slots[j]) j = (j + 1) & (grown - 1);
    slots[j] = chunk;
  }
  data->slots = slots;
  data->slot_count = grown;
  return true;
}

// Stores a data byte; zero bytes are not stored, since chunks start zeroed and missing
// chunks read as zeros.
[[nodiscard]] bool tekhex_store(orx* abfd, tekhex_format_data* data, orx_vma address,
                                orx_byte value) {
  if (value == 0) return true;
  orx_vma base = address & ~(tekhex_chunk_size - 1);
  tekhex_chunk* chunk = tekhex_lookup(data, base);
  if (!chunk) {
    if ((data->chunk_count + 1) * 4 > data->slot_count * 3 && !tekhex_grow(abfd, data))
      return false;
    chunk = pool_new<tekhex_chunk>(abfd);
    if (!chunk) return false;
    chunk->base = base;
    uint64_t i = tekhex_slot_of(base, data->slot_count);
    while (data->slots[i]) i = (i + 1) & (data->slot_count - 1);
    data->slots[i] = chunk;
    ++data->chunk_count;
    data->last = chunk;
  }
  chunk->bytes[address - base] = value;
  return true;
}

// The payload of one record, consumed front to back.
struct tekhex_payload {
  const char* p;
  const char* end;

  bool more() const { return p != end && *p != '\0'; }

  // The count a prefix digit announces; false when the digit is missing or not hex.
  bool prefix(unsigned* n) {
    if (p == end || !hex_p(static_cast<unsigned char>(*p))) return false;
    *n = hex_value(static_cast<unsigned char>(*p++));
    if (*n == 0) *n = tekhex_prefix_zero_means;
    return true;
  }

  // A length-prefixed number, complete and made of hex digits.
  bool number(orx_vma* value) {
    unsigned n;
    if (!prefix(&n) || static_cast<std::size_t>(end - p) < n || first_non_hex(p, n) != n)
      return false;
    orx_vma v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 4) | hex_value(static_cast<unsigned char>(p[i]));
    p += n;
    *value = v;
    return true;
  }

  // A length-prefixed name whose characters are all present.
  bool name(const char** text, std::size_t* length) {
    unsigned n;
    if (!prefix(&n) || static_cast<std::size_t>(end - p) < n) return false;
    *text = p;
    *length = n;
    p += n;
    return true;
  }
};

bool tekhex_is_standard_section(const asection* section) {
  return section == &orx_com_section || section == &orx_und_section ||
         section == &orx_abs_section || section == &orx_ind_section;
}

asymbol* tekhex_new_symbol(orx* abfd) {
  auto* symbol = pool_new<tekhex_symbol>(abfd);
  if (!symbol) return nullptr;
  symbol->symbol.owner = abfd;
  return &symbol->symbol;
}

bool tekhex_read_data(orx* abfd, tekhex_payload payload) {
  auto* data = static_cast<tekhex_format_data*>(abfd->format_data);
  orx_vma address;
  if (!payload.number(&address)) return false;
  while (payload.end - payload.p >= 2 && *payload.p != '\0') {
    if (!tekhex_store(abfd, data, address, hex_byte(payload.p))) return false;
    payload.p += 2;
    ++address;
  }
  return true;
}

// The section a code or data symbol of `section` goes to: the section itself, which takes the
// kind, unless it already has the other kind; then the alternate section of the same name.
// The shared standard sections hold such symbols as they are.
asection* tekhex_place(orx* abfd, asection* section, asection** alternate, flagword kind,
                       flagword other) {
  if (tekhex_is_standard_section(section)) return section;
  if (!(section->flags & other)) {
    section->flags |= kind;
    return section;
  }
  if (!*alternate) {
    asection* next = orx_find_next_section(abfd, section);
    if (!next) {
      flagword flags = (section->flags & ~(SECT_CODE | SECT_DATA)) | kind;
      next = orx_add_section_always(abfd, section->name, flags);
      if (!next) return nullptr;
      next->flags = flags;
    }
    *alternate = next;
  }
  return *alternate;
}

bool tekhex_read_symbols(orx* abfd, tekhex_payload payload) {
  auto* data = static_cast<tekhex_format_data*>(abfd->format_data);
  const char* text;
  std::size_t length;
  if (!payload.name(&text, &length)) return false;
  char* section_name = orx_pool_strdup(abfd, text, length);
  if (!section_name) return false;
  asection* section = orx_section_for_name(abfd, section_name);
  if (!section) return false;
  bool standard = tekhex_is_standard_section(section);
  asection* alternate = nullptr;

  while (payload.more()) {
    char item = *payload.p++;
    if (item == tekhex_item_range) {
      orx_vma start, end;
      if (!payload.number(&start) || !payload.number(&end)) return false;
      if (standard) continue;
      section->address = start;
      section->load_address = start;
      orx_size_type size = end < start ? 0 : end - start;
      if (size & tekhex_range_size_bad_bit) return false;
      section->size = size;
      section->flags = tekhex_range_flags;
      continue;
    }

    asection* home;
    flagword scope;
    switch (item) {
      case tekhex_item_global:
        home = section;
        scope = SYM_GLOBAL;
        break;
      case tekhex_item_global_abs:
      case tekhex_item_local_abs:
        home = &orx_abs_section;
        scope = item == tekhex_item_global_abs ? SYM_GLOBAL : SYM_LOCAL;
        break;
      case tekhex_item_global_code:
      case tekhex_item_local_code:
        home = nullptr;
        scope = item == tekhex_item_global_code ? SYM_GLOBAL : SYM_LOCAL;
        break;
      case tekhex_item_global_data:
      case tekhex_item_local_data:
        home = nullptr;
        scope = item == tekhex_item_global_data ? SYM_GLOBAL : SYM_LOCAL;
        break;
      default: return false;
    }
    asymbol* symbol = tekhex_new_symbol(abfd);
    if (!symbol) return false;
    if (!payload.name(&text, &length)) return false;
    symbol->name = orx_pool_strdup(abfd, text, length);
    if (!symbol->name) return false;
    if (!home) {
      bool code = item == tekhex_item_global_code || item == tekhex_item_local_code;
      home = code ? tekhex_place(abfd, section, &alternate, SECT_CODE, SECT_DATA)
                  : tekhex_place(abfd, section, &alternate, SECT_DATA, SECT_CODE);
      if (!home) return false;
    }
    orx_vma value;
    if (!payload.number(&value)) return false;
    symbol->section = home;
    symbol->flags = scope;
    symbol->value = value - section->address;

    auto* record = reinterpret_cast<tekhex_symbol*>(symbol);
    record->previous = data->symbols;
    data->symbols = record;
    ++abfd->symbol_count;
    abfd->flags |= FILE_HAS_SYMBOLS;
  }
  return true;
}

[[nodiscard]] bool tekhex_read_records(orx* abfd) {
  text_reader in(abfd);
  if (!in.start(0)) return false;
  char header[tekhex_header_chars];
  char payload[tekhex_payload_max];
  for (;;) {
    int c;
    do c = in.get();
    while (c != tekhex_record_start && c != text_reader::end_of_file);
    if (c == text_reader::end_of_file) return !in.failed();

    if (!in.read(header, sizeof header)) return text_image_fail_short(in);
    if (!hex_p(static_cast<unsigned char>(header[0])) ||
        !hex_p(static_cast<unsigned char>(header[1])))
      return true;
    // The length counts the header itself, so a shorter one cannot be a record.
    unsigned length = hex_byte(header);
    if (length < tekhex_header_chars) {
      orx_set_error(orx_err_bad_value);
      return false;
    }
    std::size_t size = length - tekhex_header_chars;
    if (!in.read(payload, size)) return text_image_fail_short(in);

    tekhex_payload body{payload, payload + size};
    bool ok = true;
    if (header[2] == tekhex_data_record)
      ok = tekhex_read_data(abfd, body);
    else if (header[2] == tekhex_symbol_record)
      ok = tekhex_read_symbols(abfd, body);
    if (!ok) {
      if (orx_last_error() != orx_err_out_of_memory) orx_set_error(orx_err_bad_value);
      return false;
    }
  }
}

recognizer_cleanup tekhex_recognize(orx* abfd) {
  if (!text_image_starts_with_record(abfd, tekhex_record_start) ||
      !text_image_scan<tekhex_format_data>(abfd, tekhex_read_records))
    return nullptr;
  return orx_no_cleanup;
}

// Copies a section's bytes out of the chunks; bytes no record wrote read as zeros.
bool tekhex_get_section_contents(orx* abfd, asection* section, void* buffer, file_ptr offset,
                                 orx_size_type count) {
  auto* data = static_cast<tekhex_format_data*>(abfd->format_data);
  if (offset < 0 || !data) {
    orx_set_error(orx_err_bad_value);
    return false;
  }
  auto* out = static_cast<orx_byte*>(buffer);
  orx_vma address = section->address + static_cast<orx_vma>(offset);
  while (count != 0) {
    orx_vma base = address & ~(tekhex_chunk_size - 1);
    orx_size_type within = address - base;
    orx_size_type take = tekhex_chunk_size - within;
    if (take > count) take = count;
    tekhex_chunk* chunk = tekhex_lookup(data, base);
    if (chunk)
      std::memcpy(out, chunk->bytes + within, take);
    else
      std::memset(out, 0, take);
    out += take;
    address += take;
    count -= take;
  }
  return true;
}

// Lists the symbols in file order; the list holds them newest first.
long tekhex_read_symbol_table(orx* abfd, asymbol** symbols) {
  auto* data = static_cast<tekhex_format_data*>(abfd->format_data);
  unsigned count = data ? abfd->symbol_count : 0;
  unsigned i = count;
  for (tekhex_symbol* s = data ? data->symbols : nullptr; s && i != 0; s = s->previous)
    symbols[--i] = &s->symbol;
  // A list shorter than the count cannot happen; close the gap rather than leave it unset.
  for (unsigned j = i; j < count; ++j) symbols[j - i] = symbols[j];
  count -= i;
  symbols[count] = nullptr;
  return count;
}

}  // namespace

constinit const orx_target_vector tekhex_vec = {
    .target_name = "tekhex",
    .flavour = orx_flavour_tekhex,
    .object_flags_mask = 0x12,
    .section_flags_mask = 0x173,
    .recognize = {orx_wrong_format, tekhex_recognize, orx_wrong_format, orx_wrong_format},
    .read_section_contents = tekhex_get_section_contents,
    .symbol_table_bound = text_image_symbol_table_bound,
    .read_symbol_table = tekhex_read_symbol_table,
    .new_symbol = tekhex_new_symbol,
};
