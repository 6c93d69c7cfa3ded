// Malformed unit headers, abbreviations and attribute values: each is reported where a message
// exists for it, finds nothing (or what is still sound), and never crashes or hangs.
#include <gtest/gtest.h>

#include "tests/unit/orx/dwarf/dwarf-test-support.h"

using namespace dwarf_test;

namespace {

line_program simple_program() {
  line_program p;
  p.files = {{"main.c", 0}};
  p.opcodes = set_address(0x1000) + advance_line(4) + copy() + advance_pc(0x40) + end_sequence();
  return p;
}

// A file whose one unit is `info` (with the standard abbreviations unless others are given),
// with a function symbol "fn" over .text 0..0x10.
std::string file_with_info(const std::string& info,
                           const std::string& abbrevs = standard_abbrevs()) {
  dwarf_file f;
  f.debug(".debug_abbrev", abbrevs);
  f.debug(".debug_info", info);
  f.debug(".debug_line", simple_program().bytes());
  f.debug(".debug_str", std::string("name\0", 5));
  f.function_symbol("fn", 0, 0x10, f.text);
  return f.elf.bytes();
}

std::string good_unit() {
  unit_builder u;
  u.root("main.c", "/src", 0, 0x1000, 0x40);
  u.function("fn", 1, 3, 0x1000, 0x10);
  u.end_children();
  return u.bytes();
}

std::string patched(std::string bytes, std::size_t at, const std::string& with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

struct hostile_case {
  const char* label;
  std::string file;
  const char* report;       // "" when nothing is reported
  const char* symbol_line;  // what "fn" gets
};

class DwarfHostile : public ::testing::TestWithParam<hostile_case> {};

TEST_P(DwarfHostile, ReportsAndGoesOn) {
  const hostile_case& c = GetParam();
  opened o(c.file);
  ASSERT_NE(o.abfd, nullptr) << c.label;
  EXPECT_EQ(o.of("fn"), c.symbol_line) << c.label;
  (void)o.at(".text", 0);
  (void)o.at(".text", 0x20);
  if (*c.report) {
    EXPECT_TRUE(o.reported(c.report))
        << c.label << ": " << (o.reports.reports().empty() ? "" : o.reports.reports()[0]);
  } else {
    EXPECT_TRUE(o.reports.reports().empty()) << c.label << ": " << o.reports.reports()[0];
  }
}

std::vector<hostile_case> hostile_cases() {
  const std::string good = good_unit();
  std::vector<hostile_case> cases = {
      {"sound", file_with_info(good), "", "/src/main.c:3"},
      {"unit version 9", file_with_info(patched(good, 4, std::string("\x09\0", 2))),
       "DWARF error: found dwarf version '9', this reader only handles version 2, 3, 4 and 5 "
       "information",
       ""},
      {"address size 3", file_with_info(patched(good, 10, "\x03")),
       "DWARF error: found address size '3', this reader can only handle address sizes '2', '4' "
       "and '8'",
       ""},
      {"address size 9", file_with_info(patched(good, 10, "\x09")),
       "DWARF error: found address size '9', this reader can not handle sizes greater than '8'",
       ""},
      {"unit longer than the section",
       file_with_info(patched(good, 0, std::string("\xff\xff\0\0", 4))), "", ""},
      {"abbreviation offset past the section",
       file_with_info(patched(good, 6, std::string("\0\x10\0\0", 4))),
       "DWARF error: offset (4096) greater than or equal to .debug_abbrev size", ""},
      {"unknown root abbreviation", file_with_info(patched(good, 11, "\x2a")),
       "DWARF error: could not find abbrev number 42", ""},
  };

  // A function entry with an abbreviation number the table lacks fails the unit's scan.
  {
    unit_builder u;
    u.root("main.c", "/src", 0, 0x1000, 0x40);
    uleb(u.entries, 0x33);
    u.end_children();
    cases.push_back({"unknown entry abbreviation", file_with_info(u.bytes()),
                     "DWARF error: could not find abbrev number 51", ""});
  }
  // An abstract origin beyond its unit.
  {
    unit_builder u;
    u.root("main.c", "/src", 0, 0x1000, 0x40);
    uleb(u.entries, ab_inlined);
    put32(u.entries, 0x7fff0000);
    put8(u.entries, 1);
    put8(u.entries, 2);
    put32(u.entries, 0x1000);
    put32(u.entries, 0x10);
    u.end_children();
    cases.push_back({"origin out of the unit", file_with_info(u.bytes()),
                     "DWARF error: invalid abstract instance DIE ref", ""});
  }
  // An abbreviation with a form no reader knows.
  {
    std::string abbrevs = standard_abbrevs();
    abbrevs.pop_back();  // the table's terminator
    uleb(abbrevs, 9);
    uleb(abbrevs, 0x2e);
    put8(abbrevs, 0);
    uleb(abbrevs, 0x03);
    uleb(abbrevs, 0x7f);
    put8(abbrevs, 0);
    put8(abbrevs, 0);
    put8(abbrevs, 0);
    unit_builder u;
    u.root("main.c", "/src", 0, 0x1000, 0x40);
    uleb(u.entries, 9);
    put8(u.entries, 0);
    u.end_children();
    cases.push_back({"unknown form", file_with_info(u.bytes(), abbrevs),
                     "DWARF error: invalid or unhandled FORM value: 0x7f", ""});
  }
  // A variable whose location block claims more bytes than the unit holds, then an inverted
  // function range: neither is an error, and neither gives anything.
  {
    unit_builder u;
    u.root("main.c", "/src", 0, 0x1000, 0x40);
    u.function("fn", 1, 3, 0x1000, 0x10);
    uleb(u.entries, ab_variable);
    cstr(u.entries, "v");
    put8(u.entries, 1);
    put8(u.entries, 2);
    uleb(u.entries, 0x7fffffff);
    cases.push_back(
        {"location block past the unit", file_with_info(u.bytes()), "", "/src/main.c:3"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DwarfHostile, ::testing::ValuesIn(hostile_cases()));

}  // namespace
