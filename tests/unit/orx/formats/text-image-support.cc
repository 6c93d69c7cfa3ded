// Helpers of the text-image reader tests.
#include "tests/unit/orx/formats/text-image-support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

namespace text_image_test {

namespace {

// Collects the formatted reports. Every report_capture reads the same vector, and each new capture
// clears it.
std::vector<std::string>& captured() {
  static std::vector<std::string> messages;
  return messages;
}

// A printf-style sink for _orx_doprnt. Text is formatted into a 2048-byte buffer and appended to
// the std::string passed as stream. When the text is longer, only the first 2047 bytes are kept,
// but the full length from vsnprintf is still returned.
int append_formatted(void* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char text[2048];
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return -1;
  static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(n) < sizeof text
                                                      ? static_cast<std::size_t>(n)
                                                      : sizeof text - 1);
  return n;
}

// Each report becomes one captured message, formatted as the reporter would print it. The caller's
// va_list is copied so that the original is left unread.
void capture_hook(const char* format, va_list args) {
  std::string text;
  va_list copy;
  va_copy(copy, args);
  _orx_doprnt(append_formatted, &text, format, copy);
  va_end(copy);
  captured().push_back(text);
}

// The hook that was active before the current capture started, put back by the capture's
// destructor.
orx_report_hook previous_hook = nullptr;

// The library starts once per process, before any hook is replaced.
void start_library() {
  // A function-local static runs orx_startup on the first call only; later calls return without
  // starting the library again.
  static const unsigned started = orx_startup();
  (void)started;
}

}  // namespace

std::string fixture_path(const std::string& name) {
  // SYMSCAN_FIXTURES is a compile-time root; fixtures live in its formats folder.
  return (std::filesystem::path(SYMSCAN_FIXTURES) / "formats" / name).string();
}

std::string fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  // A missing file fails the current test but still returns an empty string, so callers keep
  // going.
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

orx_handle open_bytes(const std::string& name, const char* target, const std::string& bytes) {
  start_library();
  return orx_handle(orx_open_memory(name.c_str(), target, bytes.data(), bytes.size()));
}

// The library is started before the hook is replaced, and the collected messages are cleared, so
// messages() holds only reports made while this capture lives.
report_capture::report_capture() {
  start_library();
  captured().clear();
  previous_hook = orx_set_report_hook(capture_hook);
}

report_capture::~report_capture() { orx_set_report_hook(previous_hook); }

const std::vector<std::string>& report_capture::messages() const { return captured(); }

std::vector<section_view> sections_of(orx* abfd) {
  std::vector<section_view> out;
  for (asection* s = abfd->sections; s; s = s->next)
    out.push_back({s->name, s->address, s->size, s->flags});
  return out;
}

// Sizes the table from the bound in bytes: a bound of 48 with eight-byte pointers gives 7 slots,
// one more than the bound names. After a read of five symbols, slot 5 must hold the terminating
// null.
std::vector<symbol_view> symbols_of(orx* abfd) {
  std::vector<symbol_view> out;
  long bound = orx_symbol_table_bound(abfd);
  EXPECT_GE(bound, 0);
  if (bound <= 0) return out;
  std::vector<asymbol*> table(static_cast<std::size_t>(bound) / sizeof(asymbol*) + 1);
  long count = orx_read_symbol_table(abfd, table.data());
  EXPECT_GE(count, 0);
  for (long i = 0; i < count; ++i) {
    orx_symbol_summary summary{};
    // Values come from the summary, which adds the section address to the symbol's value. A symbol
    // without a section is listed as "(none)".
    orx_summarize_symbol(abfd, table[i], &summary);
    out.push_back({summary.name, summary.value, summary.letter,
                   table[i]->section ? table[i]->section->name : "(none)"});
  }
  // A negative count means the read failed, and then no terminating slot is checked.
  if (count >= 0) {
    EXPECT_EQ(table[static_cast<std::size_t>(count)], nullptr);
  }
  return out;
}

std::vector<uint8_t> contents_of(orx* abfd, const char* section_name) {
  asection* section = orx_find_section(abfd, section_name);
  EXPECT_NE(section, nullptr) << section_name;
  if (!section) return {};
  // The buffer takes the section's current size, so a size that was changed by hand is read at
  // that size.
  std::vector<uint8_t> bytes(section->size);
  if (!orx_read_section(abfd, section, bytes.data(), 0, section->size)) return {};
  return bytes;
}

bool recognize_with_attached_vector(orx* abfd) {
  // Only the attached vector's object slot is called, bypassing the search, so reports are printed
  // at once and never held back. A null cleanup means the vector refused the file; otherwise the
  // descriptor is marked as an object.
  recognizer_cleanup cleanup = abfd->target->recognize[orx_kind_object](abfd);
  if (!cleanup) return false;
  abfd->kind = orx_kind_object;
  return true;
}

std::ostream& operator<<(std::ostream& out, const section_view& s) {
  // A section is printed with its name, address, size and flags in hex, so mismatched expectations
  // can be read in the test output.
  char text[128];
  std::snprintf(text, sizeof text, "{%s @0x%llx size 0x%llx flags 0x%x}", s.name.c_str(),
                static_cast<unsigned long long>(s.address), static_cast<unsigned long long>(s.size),
                s.flags);
  return out << text;
}

std::ostream& operator<<(std::ostream& out, const symbol_view& s) {
  // A symbol is printed with its value in hex and its letter, then its name and section.
  char text[64];
  std::snprintf(text, sizeof text, "0x%llx %c ", static_cast<unsigned long long>(s.value),
                s.letter);
  return out << '{' << text << s.name << " in " << s.section << '}';
}

}  // namespace text_image_test
