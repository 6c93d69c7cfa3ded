// Helpers of the text-image reader tests: fixture files, descriptors over their bytes,
// captured reports, and plain views of sections, symbols and contents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orx/orx.h"

namespace text_image_test {

// The bytes of a file under tests/fixtures/formats/.
std::string fixture(const std::string& name);
std::string fixture_path(const std::string& name);

struct orx_closer {
  void operator()(orx* abfd) const { (void)orx_close(abfd); }
};
using orx_handle = std::unique_ptr<orx, orx_closer>;

// An in-memory descriptor named `name` holding `bytes`, with `target` attached (null: the
// default target).
orx_handle open_bytes(const std::string& name, const char* target, const std::string& bytes);

// Collects every report made while it lives, formatted as the reporter prints them.
class report_capture {
 public:
  report_capture();
  ~report_capture();
  report_capture(const report_capture&) = delete;
  report_capture& operator=(const report_capture&) = delete;
  const std::vector<std::string>& messages() const;
};

struct section_view {
  std::string name;
  orx_vma address;
  orx_size_type size;
  flagword flags;
  bool operator==(const section_view&) const = default;
};

struct symbol_view {
  std::string name;
  orx_vma value;  // the summary's value: symbol value plus section address
  char letter;
  std::string section;
  bool operator==(const symbol_view&) const = default;
};

std::vector<section_view> sections_of(orx* abfd);
// The symbols through the vector's table slots; fails the test when reading fails.
std::vector<symbol_view> symbols_of(orx* abfd);
// The whole contents of a section, or an empty vector when reading fails.
std::vector<uint8_t> contents_of(orx* abfd, const char* section_name);

// Recognises the descriptor as an object with the vector attached to it alone, calling its
// recognize slot directly so that reports are not held back; true when it accepts.
bool recognize_with_attached_vector(orx* abfd);

std::ostream& operator<<(std::ostream& out, const section_view& s);
std::ostream& operator<<(std::ostream& out, const symbol_view& s);

}  // namespace text_image_test
