// The --json layout: symbol, archive-index, no-symbols, diagnostic and plugin-message records
// as JSON Lines.
//
// A record is assembled whole in a buffer of its own and only then written to standard output,
// so a diagnostic raised while a symbol record is being made (a DWARF report during -l, say)
// becomes a record of its own before it, and a run that ends early (a fatal error, out of
// memory) leaves only whole lines behind. The buffers are reused, so the extra memory stays
// that of the longest record.
#include "tools/json.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "support/xalloc.h"
#include "tools/annotate.h"
#include "tools/diagnostics.h"
#include "tools/json-string.h"
#include "tools/layouts.h"
#include "tools/output.h"
#include "tools/render.h"
#include "tools/settings.h"

namespace {

bool live = false;

// The operand and member fields of the records, encoded once per operand and member:
// ,"file":...,"member":... (with their _bytes fields when needed).
json_buffer file_field;
json_buffer context_fields;

// Whether the current object's pass wrote a symbol or no-symbols record.
bool object_recorded = false;

// The buffer of symbol and archive-index records.
json_buffer record;

orx_report_hook previous_report_hook = nullptr;

void set_file_field(const char* path) {
  file_field.clear();
  append_json_text_field(file_field, "file", path);
}

void set_context(const char* member_name) {
  context_fields.clear();
  context_fields.append(file_field.data(), file_field.size());
  append_json_text_field(context_fields, "member", member_name);
}

void append_bool_field(json_buffer& out, std::string_view key, bool value) {
  append_json_key(out, key);
  if (value)
    out.append_literal("true");
  else
    out.append_literal("false");
}

void append_word_field(json_buffer& out, std::string_view key, std::string_view word) {
  append_json_key(out, key);
  out.push('"');
  out.append(word.data(), word.size());
  out.push('"');
}

void write_record(json_buffer& out) {
  out.append_literal("}\n");
  out_bytes(out.data(), out.size());
}

void write_no_symbols(std::string_view reason) {
  json_buffer out;
  out.append_literal("{\"record\":\"no_symbols\"");
  out.append(context_fields.data(), context_fields.size());
  append_word_field(out, "reason", reason);
  write_record(out);
  object_recorded = true;
}

// Appends ,"name":...,"raw_name":... for a name rendered as the text layouts render it; the raw
// name is null when the rendered one is the same text.
void append_name_fields(json_buffer& out, const listing_entry* entry, const char* raw, orx* abfd) {
  rendered_name rendered(entry, raw, abfd);
  const char* name = rendered.text() ? rendered.text() : "";
  if (!raw) raw = "";
  append_json_text_field(out, "name", name);
  bool same = name == raw || std::strcmp(name, raw) == 0;
  append_json_text_field(out, "raw_name", same ? nullptr : raw);
}

// The binding and the flags of a symbol, as the index of their fields in flag_fields.
constexpr unsigned flag_weak = 1;
constexpr unsigned flag_undefined = 2;
constexpr unsigned flag_common = 4;
constexpr unsigned flag_debugging = 8;
constexpr unsigned flag_synthetic = 16;
constexpr unsigned flag_ifunc = 32;
constexpr unsigned flag_count = 64;
const std::string_view binding_names[] = {"local", "global", "weak", "unique"};

unsigned binding_of(const asymbol* symbol, bool undefined, bool common) {
  if (symbol->flags & SYM_WEAK) return 2;
  if (symbol->flags & SYM_UNIQUE) return 3;
  if ((symbol->flags & SYM_GLOBAL) || undefined || common) return 1;
  return 0;
}

// ,"binding":...,"weak":...,"ifunc":... for one binding and set of flags, made the first time
// it is needed: most symbols share a few of them, and one copy is cheaper than eight fields.
const json_buffer& flag_fields(unsigned binding, unsigned flags) {
  static json_buffer made[4 * flag_count];
  json_buffer& out = made[binding * flag_count + flags];
  if (out.size() == 0) {
    append_word_field(out, "binding", binding_names[binding]);
    append_bool_field(out, "weak", flags & flag_weak);
    append_bool_field(out, "undefined", flags & flag_undefined);
    append_bool_field(out, "common", flags & flag_common);
    append_bool_field(out, "debugging", flags & flag_debugging);
    append_bool_field(out, "synthetic", flags & flag_synthetic);
    append_bool_field(out, "ifunc", flags & flag_ifunc);
  }
  return out;
}

// Writes `text` (a literal) at `p`; returns the end.
template <std::size_t N>
char* put_literal(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

// Writes the value in decimal at `p` (at most 20 digits); returns the end.
char* put_decimal(char* p, uint64_t value) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char reversed[20];
  int n = 0;
  while (value >= 100) {
    unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    reversed[n++] = pairs[pair + 1];
    reversed[n++] = pairs[pair];
  }
  if (value >= 10) {
    unsigned pair = static_cast<unsigned>(value) * 2;
    reversed[n++] = pairs[pair + 1];
    reversed[n++] = pairs[pair];
  } else {
    reversed[n++] = static_cast<char>('0' + value);
  }
  while (n > 0) *p++ = reversed[--n];
  return p;
}

// Writes exactly `digits` lower-case hexadecimal digits of the value at `p`; returns the end.
char* put_hex(char* p, uint64_t value, int digits) {
  static const char hex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = hex[value & 0xF];
    value >>= 4;
  }
  return p + digits;
}

// Appends ,"type":...,"value":N,"value_hex":"0x...","size":N,"size_hex":"0x..." with the value
// and size cut to the address width, as the text layouts print them, and the hexadecimal
// padded to it (8 or 16 digits). The usual letter (printable ASCII) is written in place.
void append_type_and_numbers(json_buffer& out, char letter, uint64_t value, uint64_t size) {
  int width = settings.address_width;
  if (width == 32) {
    value &= 0xffffffffu;
    size &= 0xffffffffu;
  }
  auto c = static_cast<unsigned char>(letter);
  if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
    char* p = out.reserve(12);
    p = put_literal(p, ",\"type\":\"");
    *p++ = letter;
    *p++ = '"';
    out.commit(p);
  } else {
    append_json_text_field(out, "type", &letter, 1);
  }
  char* p = out.reserve(160);
  p = put_literal(p, ",\"value\":");
  p = put_decimal(p, value);
  p = put_literal(p, ",\"value_hex\":\"0x");
  p = put_hex(p, value, width / 4);
  p = put_literal(p, "\",\"size\":");
  p = put_decimal(p, size);
  p = put_literal(p, ",\"size_hex\":\"0x");
  p = put_hex(p, size, width / 4);
  *p++ = '"';
  out.commit(p);
}

void append_source_fields(json_buffer& out, orx* abfd, asymbol* symbol) {
  const char* file = nullptr;
  unsigned line = 0;
  if (symbol->name && symbol->name[0] != '\0' && find_symbol_source(abfd, symbol, &file, &line)) {
    append_json_text_field(out, "source_file", file);
    append_json_key(out, "source_line");
    append_json_unsigned(out, line);
  } else {
    out.append_literal(",\"source_file\":null,\"source_line\":null");
  }
}

// Appends what the library's reporter hands to its callback to a string.
int append_formatted(void* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) return -1;
  static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(n));
  std::free(text);
  return n;
}

// The library's reports: written to standard error by the hook that was there before, then
// recorded.
void report_hook(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  previous_report_hook(format, args);
  std::string text;
  _orx_doprnt(append_formatted, &text, format, copy);
  va_end(copy);
  // Some reports end in a newline of their own, before the one the hook adds.
  while (!text.empty() && text.back() == '\n') text.pop_back();
  json_diagnostic(text.c_str(), "library", false);
}

// The plugins' own messages, which the text layouts interleave with the listing on standard
// output.
void plugin_message_hook(const char* text) {
  json_buffer out;
  out.append_literal("{\"record\":\"plugin_message\"");
  out.append(context_fields.data(), context_fields.size());
  append_json_text_field(out, "message", text);
  write_record(out);
}

// Out of memory: the message is on standard error; the record is made without the heap.
void out_of_memory_hook(std::size_t size) {
  static bool entered = false;
  if (entered) return;
  entered = true;
  out_text("{\"record\":\"diagnostic\"");
  out_bytes(context_fields.data(), context_fields.size());
  char text[96];
  std::snprintf(text, sizeof text,
                ",\"origin\":\"symscan\",\"fatal\":true,\"message\":\"out of memory allocating "
                "%lu bytes\"}\n",
                static_cast<unsigned long>(size));
  out_text(text);
  (void)flush_output();
}

}  // namespace

void json_begin_run() {
  if (!settings.json_output) return;
  live = true;
  set_file_field(nullptr);
  set_context(nullptr);
  previous_report_hook = orx_set_report_hook(report_hook);
  orx_plugin_set_message_hook(plugin_message_hook);
  xmalloc_set_failure_hook(out_of_memory_hook);
}

bool json_records_live() { return live; }

void json_begin_operand(const char* path) {
  if (!live) return;
  set_file_field(path);
  set_context(nullptr);
}

void json_end_operand() {
  if (!live) return;
  set_file_field(nullptr);
  set_context(nullptr);
}

void json_begin_member(const char* member_name) {
  if (!live) return;
  set_context(member_name ? member_name : "");
}

void json_end_member() {
  if (!live) return;
  set_context(nullptr);
}

void json_begin_object() { object_recorded = false; }

void json_end_object() {
  if (live && !object_recorded) write_no_symbols("filtered");
}

void json_no_symbols() {
  if (live) write_no_symbols("none");
}

void json_empty_file() {
  if (live) write_no_symbols("empty_file");
}

void json_emit_symbol(orx* abfd, asymbol* symbol, orx_size_type size, orx* archive) {
  int width = settings.address_width;
  if (width != 32 && width != 64) report_fatal("Print width has not been initialized (%d)", width);
  object_recorded = true;

  listing_entry entry;
  fill_listing_entry(abfd, symbol, size, &entry);

  json_buffer& out = record;
  out.clear();
  out.append_literal("{\"record\":\"symbol\"");
  out.append(context_fields.data(), context_fields.size());
  append_name_fields(out, &entry, entry.summary.name, abfd);
  append_type_and_numbers(out, entry.summary.letter, entry.summary.value, entry_shown_size(&entry));

  const asection* section = symbol->section;
  append_json_text_field(out, "section", section ? section->name : nullptr);
  bool undefined = section && orx_is_und_section(section);
  bool common = section && orx_is_com_section(section);
  flagword f = symbol->flags;
  unsigned flags = (f & SYM_WEAK ? flag_weak : 0) | (undefined ? flag_undefined : 0) |
                   (common ? flag_common : 0) | (f & SYM_DEBUGGING ? flag_debugging : 0) |
                   (f & SYM_SYNTHETIC ? flag_synthetic : 0) |
                   (f & SYM_INDIRECT_FUNCTION ? flag_ifunc : 0);
  const json_buffer& flag_text = flag_fields(binding_of(symbol, undefined, common), flags);
  out.append(flag_text.data(), flag_text.size());

  bool hidden = false;
  if (const char* version = entry_version(&entry, abfd, &hidden)) {
    append_json_text_field(out, "version", version);
    append_bool_field(out, "version_hidden", hidden);
  } else {
    out.append_literal(",\"version\":null,\"version_hidden\":false");
  }

  if (entry.summary.letter == '-') {
    out.append_literal(",\"stab\":{\"other\":");
    append_json_signed(out, entry.summary.debug_other);
    out.append_literal(",\"desc\":");
    append_json_signed(out, entry.summary.debug_desc);
    append_json_text_field(out, "type_name", entry.summary.debug_name);
    out.push('}');
  }

  if (settings.annotate_lines) append_source_fields(out, abfd, symbol);
  write_record(out);
}

void json_print_archive_index(orx* archive) {
  armap_entry* entry = nullptr;
  for (long index = orx_armap_next(archive, -1, &entry); index >= 0;
       index = orx_armap_next(archive, index, &entry)) {
    if (!entry || !entry->name) continue;
    json_buffer& out = record;
    out.clear();
    out.append_literal("{\"record\":\"archive_index\"");
    out.append(file_field.data(), file_field.size());
    append_json_text_field(out, "member", orx_armap_member_name(archive, index));
    append_name_fields(out, nullptr, entry->name, archive);
    write_record(out);
  }
}

void json_diagnostic(const char* message, const char* origin, bool fatal) {
  if (!live) return;
  json_buffer out;
  out.append_literal("{\"record\":\"diagnostic\"");
  out.append(context_fields.data(), context_fields.size());
  append_word_field(out, "origin", origin);
  append_bool_field(out, "fatal", fatal);
  append_json_text_field(out, "message", message);
  write_record(out);
}
