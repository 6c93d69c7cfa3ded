// Line programs: rows, file names, row order and sequence overlaps, and malformed headers and
// opcodes, queried through the ELF vector's line slot.
#include <gtest/gtest.h>

#include "tests/unit/orx/dwarf/dwarf-test-support.h"

using namespace dwarf_test;

namespace {

// One unit covering .text from 0x1000 with the given line program and no functions.
std::string file_with_program_bytes(const std::string& program, uint32_t unit_size = 0x40,
                                    const std::string& comp_dir = "/src") {
  dwarf_file f;
  unit_builder u;
  u.root("main.c", comp_dir, 0, 0x1000, unit_size);
  u.end_children();
  f.debug(".debug_abbrev", standard_abbrevs());
  f.debug(".debug_info", u.bytes());
  f.debug(".debug_line", program);
  return f.elf.bytes();
}

std::string file_with_program(const line_program& program, uint32_t unit_size = 0x40,
                              const std::string& comp_dir = "/src") {
  return file_with_program_bytes(program.bytes(), unit_size, comp_dir);
}

std::string special(int line_advance, int address_advance) {
  // Opcode base 13, line base -5, line range 14.
  std::string s;
  put8(s, static_cast<uint8_t>((line_advance + 5) + address_advance * 14 + 13));
  return s;
}

}  // namespace

TEST(DwarfLines, RowsAndComposedFileNames) {
  line_program p;
  p.dirs = {"inc"};
  p.files = {{"main.c", 0}, {"util.h", 1}, {"/abs/x.c", 0}};
  p.opcodes = set_address(0x1000) + advance_line(9) + copy() +          // 0x1000 line 10
              special(1, 2) +                                           // 0x1002 line 11
              set_file(2) + advance_pc(6) + advance_line(5) + copy() +  // 0x1008 line 16
              set_file(3) + advance_pc(4) + copy() +                    // 0x100c
              set_file(0) + advance_pc(4) + copy() +                    // 0x1010, file 0: unknown
              advance_pc(4) + end_sequence();                           // ends at 0x1014
  opened o(file_with_program(p));
  ASSERT_NE(o.abfd, nullptr);
  EXPECT_EQ(o.at(".text", 0), "/src/main.c:10");
  EXPECT_EQ(o.at(".text", 3), "/src/main.c:11");
  EXPECT_EQ(o.at(".text", 8), "/src/inc/util.h:16");
  EXPECT_EQ(o.at(".text", 0xc), "/abs/x.c:16");
  EXPECT_EQ(o.at(".text", 0x13), "<unknown>:16");
  EXPECT_EQ(o.at(".text", 0x14), "");  // the end of the sequence is outside it
  EXPECT_TRUE(o.reports.reports().empty());
}

TEST(DwarfLines, FileNamesWithoutCompilationDirectory) {
  line_program p;
  p.dirs = {"inc", "/usr/include"};
  p.files = {{"main.c", 0}, {"util.h", 1}, {"stdio.h", 2}};
  p.opcodes = set_address(0x1000) + copy() + set_file(2) + advance_pc(2) + copy() + set_file(3) +
              advance_pc(2) + copy() + advance_pc(2) + end_sequence();
  opened o(file_with_program(p, 0x40, ""));
  EXPECT_EQ(o.at(".text", 0), "main.c:1");
  EXPECT_EQ(o.at(".text", 2), "inc/util.h:1");
  EXPECT_EQ(o.at(".text", 4), "/usr/include/stdio.h:1");
}

// Rows that arrive below the highest one are put in address order; of two rows at one address
// the older one answers, and a row at the same address as the one before replaces it.
TEST(DwarfLines, RowsOutOfOrderAndDuplicates) {
  line_program p;
  p.files = {{"a.c", 0}};
  p.opcodes = set_address(0x1010) + advance_line(4) + copy() +   // 0x1010 line 5
              set_address(0x1008) + advance_line(-1) + copy() +  // 0x1008 line 4
              set_address(0x1000) + advance_line(-1) + copy() +  // 0x1000 line 3
              set_address(0x1008) + advance_line(10) + copy() +  // 0x1008 line 13, newer
              set_address(0x1018) + advance_line(1) + copy() +   // 0x1018 line 14
              advance_line(1) + copy() +                         // replaces it: line 15
              advance_pc(8) + end_sequence();
  opened o(file_with_program(p));
  EXPECT_EQ(o.at(".text", 0), "/src/a.c:3");
  EXPECT_EQ(o.at(".text", 8), "/src/a.c:4");
  EXPECT_EQ(o.at(".text", 0x10), "/src/a.c:5");
  EXPECT_EQ(o.at(".text", 0x18), "/src/a.c:15");
}

// Many rows in strictly descending order stay cheap and end up in address order.
TEST(DwarfLines, LongDescendingProgram) {
  line_program p;
  p.files = {{"a.c", 0}};
  const uint32_t rows = 20000;
  for (uint32_t i = rows; i > 0; --i)
    p.opcodes += set_address(0x1000 + i * 2) + advance_line(1) + copy();
  p.opcodes += set_address(0x1000) + copy() + set_address(0x1000 + rows * 2 + 2) + end_sequence();
  opened o(file_with_program(p, rows * 2 + 2));
  EXPECT_EQ(o.at(".text", 2 * rows), "/src/a.c:2");
  EXPECT_EQ(o.at(".text", 2), "/src/a.c:" + std::to_string(rows + 1));
}

// Of two overlapping sequences the one that starts lower answers; the other starts where it
// ends.
TEST(DwarfLines, OverlappingSequences) {
  line_program p;
  p.files = {{"a.c", 0}};
  p.opcodes = set_address(0x1008) + advance_line(1) + copy() + set_address(0x1020) +
              end_sequence() + set_address(0x1000) + copy() + set_address(0x1010) + end_sequence();
  opened o(file_with_program(p));
  EXPECT_EQ(o.at(".text", 4), "/src/a.c:1");
  EXPECT_EQ(o.at(".text", 0xc), "/src/a.c:1");
  EXPECT_EQ(o.at(".text", 0x14), "/src/a.c:2");
}

TEST(DwarfLines, MaximumOperationsAdvanceFromTheCurrentAddress) {
  line_program p;
  p.files = {{"a.c", 0}};
  p.max_ops = 3;
  p.min_insn = 4;
  // Three operations make one instruction of four bytes.
  p.opcodes = set_address(0x1000) + copy() + advance_pc(3) + advance_line(1) + copy() +
              advance_pc(7) + advance_line(1) + copy() + advance_pc(3) + end_sequence();
  opened o(file_with_program(p));
  EXPECT_EQ(o.at(".text", 0), "/src/a.c:1");
  EXPECT_EQ(o.at(".text", 4), "/src/a.c:2");
  EXPECT_EQ(o.at(".text", 0xc), "/src/a.c:3");
}

struct malformed_case {
  const char* label;
  std::string program;
  const char* report;
};

class DwarfMalformedLines : public ::testing::TestWithParam<malformed_case> {};

TEST_P(DwarfMalformedLines, ReportAndFindNothing) {
  opened o(file_with_program_bytes(GetParam().program));
  ASSERT_NE(o.abfd, nullptr);
  EXPECT_EQ(o.at(".text", 0), "") << GetParam().label;
  EXPECT_TRUE(o.reported(GetParam().report))
      << GetParam().label << ": " << (o.reports.reports().empty() ? "" : o.reports.reports()[0]);
}

namespace {

line_program good() {
  line_program p;
  p.files = {{"a.c", 0}};
  p.opcodes = set_address(0x1000) + copy() + advance_pc(4) + end_sequence();
  return p;
}

std::string with(std::string bytes, std::size_t at, uint8_t value) {
  bytes[at] = static_cast<char>(value);
  return bytes;
}

std::vector<malformed_case> malformed_cases() {
  const std::string base = good().bytes();
  line_program zero_range = good();
  zero_range.line_range = 0;
  zero_range.opcodes = set_address(0x1000) + special(0, 0);
  line_program bad_extended = good();
  bad_extended.opcodes = set_address(0x1000) + std::string("\0\x01\x99", 3);
  line_program empty_vendor = good();
  empty_vendor.opcodes = set_address(0x1000) + std::string("\0\0\x80", 3);
  line_program many_opcodes = good();
  many_opcodes.opcode_base = 255;
  std::string short_opcodes = many_opcodes.bytes().substr(0, 30);
  short_opcodes.replace(0, 4, std::string("\x1a\0\0\0", 4));  // the cut program's length
  return {
      {"version 6", with(base, 4, 6), "DWARF error: unhandled .debug_line version 6"},
      {"length past the section", with(base, 3, 0x10),
       "DWARF error: line info data is bigger (0x1"},
      {"no operations per instruction", with(base, 11, 0),
       "DWARF error: invalid maximum operations per instruction"},
      {"special opcode with line range 0", zero_range.bytes(),
       "DWARF error: mangled line number section"},
      {"unknown extended opcode", bad_extended.bytes(), "DWARF error: mangled line number section"},
      {"vendor opcode of length 0", empty_vendor.bytes(),
       "DWARF error: mangled line number section"},
      {"opcode lengths cut off", short_opcodes, "DWARF error: ran out of room reading opcodes"},
      {"tiny section", base.substr(0, 12), "DWARF error: line info section is too small (12)"},
  };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Cases, DwarfMalformedLines, ::testing::ValuesIn(malformed_cases()));
