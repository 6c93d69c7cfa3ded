// The output layouts and value printing.
#include "tools/layouts.h"

#include <cstdio>
#include <cstring>

#include "orx/coff/coff-format.h"
#include "tools/annotate.h"
#include "tools/diagnostics.h"
#include "tools/json.h"
#include "tools/output.h"
#include "tools/render.h"

namespace {

// The digits the current value format pads to (0: no padding).
int value_pad_digits = 0;

// A non-null archive means the symbol came from one of its members.
bool names_a_member(orx* archive) { return archive != nullptr; }

// Null objects and unnamed files give an empty name, so the output calls always get a string.
const char* file_name_of(const orx* abfd) { return abfd && abfd->file_name ? abfd->file_name : ""; }

// A blank of 8 or 16 spaces, the width of a padded hexadecimal value, keeps undefined symbols
// aligned with defined ones.
void put_blank_value() { out_spaces(settings.address_width == 32 ? 8 : 16); }

orx_size_type shown_size(const listing_entry* e) {
  // An ELF symbol shows the size recorded in its own symbol entry; any other symbol shows the size
  // its caller computed.
  return e->elf_symbol ? orx_elf_symbol_size(e->elf_symbol) : e->size;
}

// Formats a debugging-entry field with one of the two stored formats.
void put_debug_field(const char* format, int value) {
  char buffer[32];
  int n = std::snprintf(buffer, sizeof buffer, format, value);
  // snprintf returns the length it wanted to write, so a longer result is cut to the 31 characters
  // that fit before the terminator.
  if (n > 0) out_bytes(buffer, static_cast<std::size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

// Right-aligns within `width` and never truncates: "int" at width 5 is two spaces then "int", and
// a longer text is written whole.
void put_padded_text(const char* text, std::size_t width) {
  std::size_t n = std::strlen(text);
  if (n < width) out_spaces(width - n);
  out_bytes(text, n);
}

// ---- bsd ----------------------------------------------------------------------------------

void bsd_object_header(const char* file_name) {
  // With every line prefixed by its file name, the per-file heading would repeat it, so it is left
  // out.
  if (settings.name_each_file && !settings.name_every_line) {
    out_char('\n');
    out_text(file_name);
    out_text(":\n");
  }
}

void bsd_archive_header(const char* archive_name) {
  // Unlike the object header, the archive heading also appears when every line is prefixed.
  if (settings.name_each_file) {
    out_char('\n');
    out_text(archive_name);
    out_text(":\n");
  }
}

void bsd_member_header(const char* archive_name, const char* member_name) {
  if (!settings.name_every_line) {
    out_char('\n');
    out_text(member_name);
    out_text(":\n");
  }
}

// Gives "archive:member:" for a member and "file:" otherwise, only when every line is to be named.
void bsd_line_prefix(orx* archive, orx* abfd) {
  if (!settings.name_every_line) return;
  if (names_a_member(archive)) {
    out_text(file_name_of(archive));
    out_char(':');
  }
  out_text(file_name_of(abfd));
  out_char(':');
}

void bsd_symbol_line(const listing_entry* e, orx* abfd) {
  char letter = e->summary.letter;
  // Undefined symbols have no value, so the value column is blanked.
  if (orx_letter_is_undefined(letter)) {
    put_blank_value();
  } else {
    orx_size_type size = shown_size(e);
    // Sorting by size without a size column puts the size in the value column instead.
    if (settings.sort_order == sort_order_kind::by_size && !settings.show_sizes)
      put_value(size);
    else
      put_value(e->summary.value);
    // A zero size is left out, which also keeps the column empty for symbols that have none.
    if (settings.show_sizes && size != 0) {
      out_char(' ');
      put_value(size);
    }
  }
  out_char(' ');
  out_char(letter);
  // Debugging entries add the other and desc fields in their stored formats and the type name
  // right-aligned in 5 columns.
  if (letter == '-') {
    out_char(' ');
    put_debug_field(settings.debug_other_format, e->summary.debug_other);
    out_char(' ');
    put_debug_field(settings.debug_desc_format, e->summary.debug_desc);
    out_char(' ');
    put_padded_text(e->summary.debug_name ? e->summary.debug_name : "", 5);
  }
  render_name(" %s", e, nullptr, abfd);
}

// ---- sysv ---------------------------------------------------------------------------------

void sysv_column_header() {
  // The column titles line up with 8-digit values for 32-bit addresses and 16-digit ones
  // otherwise.
  if (settings.address_width == 32)
    out_text("Name                  Value   Class        Type         Size     Line  Section\n\n");
  else
    out_text(
        "Name                  Value           Class        Type         Size             Line  "
        "Section\n\n");
}

void sysv_object_header(const char* file_name) {
  // The same heading serves objects and members; under only_undefined it says so.
  out_text(settings.only_undefined ? "\n\nUndefined symbols from " : "\n\nSymbols from ");
  out_text(file_name);
  out_text(":\n\n");
  sysv_column_header();
}

// sysv names the archive inside each member heading, as "archive[member]", so the archive itself
// gets no heading.
void sysv_archive_header(const char*) {}

void sysv_member_header(const char* archive_name, const char* member_name) {
  out_text(settings.only_undefined ? "\n\nUndefined symbols from " : "\n\nSymbols from ");
  out_text(archive_name);
  out_char('[');
  out_text(member_name);
  out_text("]:\n\n");
  sysv_column_header();
}

void sysv_symbol_line(const listing_entry* e, orx* abfd) {
  char letter = e->summary.letter;
  // Names are padded to 20 columns and each field ends with "|".
  render_name("%-20s|", e, nullptr, abfd);
  if (orx_letter_is_undefined(letter))
    put_blank_value();
  else
    put_value(e->summary.value);
  out_text("|   ");
  out_char(letter);
  out_text("  |");
  // Debugging entries put their type name in the Type column and desc in the Size column, and
  // return before the type, size and section logic below.
  if (letter == '-') {
    put_padded_text(e->summary.debug_name ? e->summary.debug_name : "", 18);
    out_text("|  ");
    put_debug_field(settings.debug_desc_format, e->summary.debug_desc);
    out_text("|     |");
    return;
  }

  const char* type_text = nullptr;
  int storage_class = 0;
  unsigned coff_type = 0;
  // ELF symbols give their type from the symbol's type field and COFF ones from their storage
  // class and type; any other symbol leaves the column blank.
  if (e->elf_symbol)
    type_text = elf_type_text(orx_elf_symbol_type(e->elf_symbol));
  else if (e->coff_symbol && orx_coff_symbol_native(e->coff_symbol, &storage_class, &coff_type))
    type_text = coff_type_text(storage_class, coff_type);
  put_padded_text(type_text ? type_text : "", 18);
  out_char('|');

  orx_size_type size = shown_size(e);
  if (size != 0)
    put_value(size);
  else
    put_blank_value();

  out_text("|     |");
  // The section is printed only for symbols with a native ELF or COFF record, as
  // fill_listing_entry set them.
  const asymbol* sym = e->elf_symbol ? e->elf_symbol : e->coff_symbol;
  if (sym && sym->section && sym->section->name) out_text(sym->section->name);
}

// ---- posix --------------------------------------------------------------------------------

void posix_object_header(const char* file_name) {
  // Unlike bsd, the POSIX heading has no blank line before it.
  if (settings.name_each_file && !settings.name_every_line) {
    out_text(file_name);
    out_text(":\n");
  }
}

void posix_archive_header(const char*) {}

void posix_member_header(const char* archive_name, const char* member_name) {
  if (!settings.name_every_line) {
    out_text(archive_name);
    out_char('[');
    out_text(member_name);
    out_text("]:\n");
  }
}

// Gives "archive[member]: " for a member and "file: " otherwise.
void posix_line_prefix(orx* archive, orx* abfd) {
  if (!settings.name_every_line) return;
  if (names_a_member(archive)) {
    out_text(file_name_of(archive));
    out_char('[');
    out_text(file_name_of(abfd));
    out_text("]: ");
  } else {
    out_text(file_name_of(abfd));
    out_text(": ");
  }
}

void posix_symbol_line(const listing_entry* e, orx* abfd) {
  char letter = e->summary.letter;
  render_name("%s ", e, nullptr, abfd);
  out_char(letter);
  out_char(' ');
  // An undefined symbol stops after its letter, followed by 8 spaces where the value would be.
  if (orx_letter_is_undefined(letter)) {
    out_spaces(8);
    return;
  }
  put_value(e->summary.value);
  out_char(' ');
  orx_size_type size = shown_size(e);
  // A zero size is left out entirely, not blanked.
  if (size != 0) put_value(size);
}

// ---- just-symbols -------------------------------------------------------------------------

void nothing_for_file(const char*) {}
// The just-symbols layout writes no headings and no prefixes, only the names.
void nothing_for_member(const char*, const char*) {}
void nothing_for_line(orx*, orx*) {}

void just_symbols_line(const listing_entry* e, orx* abfd) { render_name("%s", e, nullptr, abfd); }

}  // namespace

// The entries are bsd, sysv, posix and just-symbols; sysv reuses the bsd line prefix, so
// every-line naming looks the same in both.
const output_layout output_layouts[layout_count] = {
    {bsd_object_header, bsd_archive_header, bsd_member_header, bsd_line_prefix, bsd_symbol_line},
    {sysv_object_header, sysv_archive_header, sysv_member_header, bsd_line_prefix,
     sysv_symbol_line},
    {posix_object_header, posix_archive_header, posix_member_header, posix_line_prefix,
     posix_symbol_line},
    {nothing_for_file, nothing_for_file, nothing_for_member, nothing_for_line, just_symbols_line},
};

void set_value_width(int width) {
  settings.address_width = width;
  // POSIX and just-symbols values are unpadded; the other layouts zero-pad to the address width.
  bool padded =
      settings.layout != layout_kind::posix && settings.layout != layout_kind::just_symbols;
  char* f = settings.value_format;
  *f++ = '%';
  if (padded) {
    if (width == 64) {
      *f++ = '0';
      *f++ = '1';
      *f++ = '6';
    } else {
      *f++ = '0';
      *f++ = '8';
    }
  }
  if (width == 64) *f++ = 'l';
  *f++ = radix_letter(settings.value_radix);
  *f = '\0';
  // Recorded so format_value can tell when the padded fast path applies and what padding
  // format_unsigned gets.
  value_pad_digits = padded ? (width == 64 ? 16 : 8) : 0;
}

void derive_value_format(orx* abfd) {
  int width = orx_address_bits(abfd);
  // When the library gives no address size, the target name decides: a name containing "64", or
  // exactly "mmo", means 64 bits, and anything else means 32.
  if (width == -1) {
    const char* name = abfd->target && abfd->target->target_name ? abfd->target->target_name : "";
    width = std::strstr(name, "64") || std::strcmp(name, "mmo") == 0 ? 64 : 32;
  }
  set_value_width(width);
}

std::size_t format_value(char* buffer, orx_vma value) {
  // Values cannot be printed before set_value_width has chosen a width, so this is fatal.
  if (settings.address_width != 32 && settings.address_width != 64)
    report_fatal("Print width has not been initialized (%d)", settings.address_width);
  // Values are cut to 32 bits for a 32-bit width, so 0x100000010 prints as 00000010.
  if (settings.address_width == 32) value &= 0xffffffffu;
  // Padded hexadecimal, the common case, always fills exactly its width (8 digits hold any
  // 32-bit value, 16 any 64-bit one): the digits are written straight into place.
  if (settings.value_radix == 16 && value_pad_digits == settings.address_width / 4) {
    static const char digits[] = "0123456789abcdef";
    std::size_t n = static_cast<std::size_t>(value_pad_digits);
    for (std::size_t i = n; i > 0; --i) {
      buffer[i - 1] = digits[value & 0xf];
      value >>= 4;
    }
    buffer[n] = '\0';
    return n;
  }
  // Every other radix, and every unpadded layout, goes through the general formatter with the
  // chosen padding.
  return format_unsigned(buffer, value, settings.value_radix, value_pad_digits);
}

void put_value(orx_vma value) {
  char buffer[24];
  out_bytes(buffer, format_value(buffer, value));
}

// Only the low 4 bits of the type count: 0-6 have names, 7-9 are unknown, 10-12 are OS-specific
// and 13-15 processor-specific, so type 10 gives "<OS specific>: 10".
const char* elf_type_text(unsigned type) {
  static const char* const names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION",
                                      "FILE",   "COMMON", "TLS"};
  // The returned text lives in this thread's buffer and stays valid only until the next call on
  // the same thread.
  thread_local char made[40];  // lines may be rendered on several threads
  type &= 0xF;
  if (type <= 6) return names[type];
  const char* pattern = type <= 9    ? "<unknown>: %d"
                        : type <= 12 ? "<OS specific>: %d"
                                     : "<processor specific>: %d";
  std::snprintf(made, sizeof made, pattern, static_cast<int>(type));
  return made;
}

const char* coff_type_text(int storage_class, unsigned type) {
  thread_local char made[48];
  // The block, section and file storage classes are named before the type is looked at.
  switch (storage_class) {
    case coff_disk::c_block: return "Block";
    case coff_disk::c_section: return "Line";  // a section symbol prints as "Line"
    case coff_disk::c_file: return "File";
    default: break;
  }
  if (type == 0) return "None";
  // Bits 4-5 give the derived type: 0x24 has (0x24 >> 4) & 3 = 2 and prints as "Function"; a
  // nonzero type with 0 there prints as unknown with both numbers.
  switch ((type >> 4) & 3) {
    case 1: return "Pointer";
    case 2: return "Function";
    case 3: return "Array";
    default:
      std::snprintf(made, sizeof made, "<unknown>: %d/%d", storage_class, static_cast<int>(type));
      return made;
  }
}

void fill_listing_entry(orx* abfd, asymbol* symbol, orx_size_type size, listing_entry* entry) {
  // Every field is written below: the summary by the vector, which fills all of it.
  orx_fill_symbol_summary(abfd, symbol, &entry->summary);
  // The letter from the summary may be changed for indirect functions, according to
  // settings.ifunc_letters.
  entry->summary.letter = apply_ifunc_letter(entry->summary.letter, symbol, settings.ifunc_letters);
  entry->size = size;
  entry->elf_symbol = nullptr;
  entry->coff_symbol = nullptr;
  // Section and synthetic symbols, and symbols whose owner has no format data, get no native
  // symbol, so their type and section columns stay blank and their shown size is the one passed
  // in.
  if (!(symbol->flags & (SYM_SECTION | SYM_SYNTHETIC)) && symbol->owner &&
      symbol->owner->format_data) {
    orx_flavour flavour = orx_get_flavour(symbol->owner);
    if (flavour == orx_flavour_elf)
      entry->elf_symbol = symbol;
    else if (flavour == orx_flavour_coff || flavour == orx_flavour_xcoff)
      entry->coff_symbol = symbol;
  }
}

// Lets the JSON records report the same size the text layouts print.
orx_size_type entry_shown_size(const listing_entry* entry) { return shown_size(entry); }

void emit_symbol(orx* abfd, asymbol* symbol, orx_size_type size, orx* archive) {
  // JSON output replaces the whole text line, prefix and annotation included.
  if (settings.json_output) {
    json_emit_symbol(abfd, symbol, size, archive);
    return;
  }
  const output_layout& layout = current_layout();
  layout.print_line_prefix(archive, abfd);

  listing_entry entry;
  fill_listing_entry(abfd, symbol, size, &entry);
  layout.print_symbol_line(&entry, abfd);

  // The source annotation goes on the same line, before the newline, and only for symbols with a
  // non-empty name.
  if (settings.annotate_lines && symbol->name && symbol->name[0] != '\0')
    annotate_symbol(abfd, symbol);
  out_char('\n');
}

void print_archive_index(orx* archive) {
  armap_entry* entry = nullptr;
  long index = orx_armap_next(archive, -1, &entry);
  // An archive with no index entries prints no "Archive index:" heading.
  if (index < 0) return;
  out_text("\nArchive index:\n");
  for (; index >= 0; index = orx_armap_next(archive, index, &entry)) {
    // Entries without a name are skipped; entries whose member name is known get " in member"
    // after the symbol name.
    if (!entry || !entry->name) continue;
    render_name("%s", nullptr, entry->name, archive);
    if (const char* member_name = orx_armap_member_name(archive, index)) {
      out_text(" in ");
      out_text(member_name);
    }
    out_char('\n');
  }
}
