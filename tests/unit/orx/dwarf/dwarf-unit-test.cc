// Units, functions and variables: symbol queries, inlined calls, abstract-origin chains, deep
// nesting, relocatable objects with several code sections, and the switch to name tables.
#include <gtest/gtest.h>

#include "tests/unit/orx/dwarf/dwarf-test-support.h"

using namespace dwarf_test;

namespace {

line_program one_row_per_function(uint32_t functions, uint32_t size) {
  line_program p;
  p.files = {{"main.c", 0}, {"inline.h", 0}};
  p.opcodes = set_address(0x1000) + advance_line(99) + copy();  // line 100
  for (uint32_t i = 1; i < functions; ++i) p.opcodes += advance_pc(size) + advance_line(1) + copy();
  p.opcodes += advance_pc(size) + end_sequence();
  return p;
}

}  // namespace

// A function symbol takes its declaring line from the function whose name occurs in the
// symbol's name; a data symbol from the variable at its address.
TEST(DwarfUnits, SymbolsTakeTheirDeclaringLines) {
  dwarf_file f;
  unit_builder u;
  u.root("main.c", "/src", 0, 0x1000, 0x20);
  u.function("compute", 1, 7, 0x1000, 0x10);
  u.function("other", 1, 12, 0x1010, 0x10);
  u.variable("counter", 1, 3, 0x2000);
  u.end_children();
  f.debug(".debug_abbrev", standard_abbrevs());
  f.debug(".debug_info", u.bytes());
  f.debug(".debug_line", one_row_per_function(2, 0x10).bytes());
  section data;
  data.name = ".data";
  data.flags = shf_alloc | shf_write;
  data.address = 0x2000;
  data.contents = std::string(8, '\0');
  uint16_t data_index = f.elf.add(data);
  f.function_symbol("_compute", 0, 0x10, f.text);
  f.function_symbol("other", 0x10, 0x10, f.text);
  symbol counter;
  counter.name = "counter";
  counter.type = stt_object;
  counter.size = 4;
  counter.value = 0x2000;
  counter.section = data_index;
  f.elf.symbols.push_back(counter);
  opened o(f.elf.bytes());
  EXPECT_EQ(o.of("_compute"), "/src/main.c:7");
  EXPECT_EQ(o.of("other"), "/src/main.c:12");
  EXPECT_EQ(o.of("counter"), "/src/main.c:3");
  EXPECT_EQ(o.at(".text", 0x14), "/src/main.c:101");
}

// The smallest function covering an address answers, and the inliner chain then leads to its
// caller with the place of the call.
TEST(DwarfUnits, InlinedCallAndItsCaller) {
  dwarf_file f;
  unit_builder u;
  u.root("main.c", "/src", 0, 0x1000, 0x40);
  uint32_t inner = u.function("inner", 2, 5, 0, 0);
  u.function("outer", 1, 20, 0x1000, 0x40, true);
  u.inlined(inner, 1, 22, 0x1010, 0x8);
  u.end_children();
  u.end_children();
  f.debug(".debug_abbrev", standard_abbrevs());
  f.debug(".debug_info", u.bytes());
  f.debug(".debug_line", one_row_per_function(4, 0x10).bytes());
  opened o(f.elf.bytes());
  EXPECT_EQ(o.function_at(".text", 0x12), "inner");
  const char* file = nullptr;
  const char* function = nullptr;
  unsigned line = 0;
  ASSERT_TRUE(o.abfd->target->find_inliner(o.abfd, &file, &function, &line));
  EXPECT_STREQ(file, "/src/main.c");
  EXPECT_STREQ(function, "outer");
  EXPECT_EQ(line, 22u);
  EXPECT_FALSE(o.abfd->target->find_inliner(o.abfd, &file, &function, &line));
  EXPECT_EQ(o.function_at(".text", 0x20), "outer");
}

TEST(DwarfUnits, DeclarationCycleIsReported) {
  dwarf_file f;
  unit_builder u;
  u.root("main.c", "/src", 0, 0x1000, 0x40);
  uint32_t self = u.offset();
  u.spec(self, 0x1000, 0x10);
  u.end_children();
  f.debug(".debug_abbrev", standard_abbrevs());
  f.debug(".debug_info", u.bytes());
  f.debug(".debug_line", one_row_per_function(1, 0x40).bytes());
  f.function_symbol("looping", 0, 0x10, f.text);
  opened o(f.elf.bytes());
  EXPECT_EQ(o.of("looping"), "");
  EXPECT_TRUE(o.reported("DWARF error: abstract instance recursion detected"));
}

TEST(DwarfUnits, DeepNestingIsWalkedWithoutRecursion) {
  dwarf_file f;
  unit_builder u;
  u.root("main.c", "/src", 0, 0x1000, 0x40);
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) uleb(u.entries, ab_lexical);
  u.function("deep", 1, 9, 0x1000, 0x10);
  for (int i = 0; i < depth; ++i) u.end_children();
  u.end_children();
  f.debug(".debug_abbrev", standard_abbrevs());
  f.debug(".debug_info", u.bytes());
  f.debug(".debug_line", one_row_per_function(1, 0x40).bytes());
  f.function_symbol("deep", 0, 0x10, f.text);
  opened o(f.elf.bytes());
  EXPECT_EQ(o.of("deep"), "/src/main.c:9");
}

// A name in ".debug_str" that runs to the section's end unterminated ends there, whether the
// section is read into memory or, from a file, mapped (the byte after it in the file is not
// NUL). The string section is big enough to be mapped.
TEST(DwarfUnits, StringRunningToTheSectionEndEndsThere) {
  dwarf_file f;
  std::string abbrevs;
  for (int v : {1, 0x11, 1, 0x03, 0x08, 0x1b, 0x08, 0x10, 0x06, 0x11, 0x01, 0x12, 0x06, 0, 0,  //
                2, 0x2e, 0, 0x03, 0x0e, 0x3a, 0x0b, 0x3b, 0x0b, 0x11, 0x01, 0x12, 0x06, 0, 0, 0})
    put8(abbrevs, static_cast<uint8_t>(v));
  const std::string strings = std::string(20000, 'p') + '\0' + "compute";
  unit_builder u;
  u.root("main.c", "/src", 0, 0x1000, 0x10);
  uleb(u.entries, 2);
  put32(u.entries, 20001);  // "compute", the section's last bytes
  put8(u.entries, 1);
  put8(u.entries, 7);
  put32(u.entries, 0x1000);
  put32(u.entries, 0x10);
  u.end_children();
  f.debug(".debug_abbrev", abbrevs);
  f.debug(".debug_info", u.bytes());
  f.debug(".debug_line", one_row_per_function(1, 0x10).bytes());
  f.debug(".debug_str", strings);
  f.debug(".comment", "trailing");
  f.function_symbol("compute", 0, 0x10, f.text);
  for (bool from_file : {false, true}) {
    opened o(f.elf.bytes(), from_file);
    EXPECT_EQ(o.of("compute"), "/src/main.c:7") << (from_file ? "from a file" : "from memory");
  }
}

// A relocatable object with two code sections at 0 and one line program with a sequence in each,
// whose start addresses the first two relocations of ".rel.debug_line" set (against the section
// symbols 1 and 2). `extra` follows them; the section ends in four spare bytes at `spare`.
std::string two_code_sections(const std::string& extra = "", uint32_t* spare = nullptr) {
  dwarf_file f(1);
  section b;
  b.name = ".text.b";
  b.flags = shf_alloc | shf_execinstr;
  b.contents = std::string(0x20, '\x90');
  b.align = 16;
  uint16_t second = f.elf.add(b);
  symbol sa;
  sa.type = stt_section;
  sa.bind = stb_local;
  sa.section = f.text;
  symbol sb = sa;
  sb.section = second;
  f.elf.symbols = {sa, sb};
  line_program p;
  p.files = {{"two.c", 0}};
  const std::string first =
      set_address(0) + advance_line(2) + copy() + advance_pc(0x20) + end_sequence();
  const std::string ops =
      first + set_address(0) + advance_line(29) + copy() + advance_pc(0x20) + end_sequence();
  // The address operand follows the extended opcode's introducer, length and kind.
  const std::size_t first_address = 3;
  const std::size_t second_address = first.size() + 3;
  p.opcodes = ops;
  std::string program = p.bytes();
  const std::size_t opcodes_at = program.size() - ops.size();
  if (spare) *spare = static_cast<uint32_t>(program.size());
  program += std::string(4, '\0');
  unit_builder u;
  u.root("two.c", "/src", 0, 0, 0);
  u.end_children();
  f.debug(".debug_abbrev", standard_abbrevs());
  f.debug(".debug_info", u.bytes());
  uint16_t line_index = f.elf.add({".debug_line", sht_progbits, 0, 0, program, 1, 0, 0});
  std::string relocs;
  rel32(relocs, static_cast<uint32_t>(opcodes_at + first_address), 1);
  rel32(relocs, static_cast<uint32_t>(opcodes_at + second_address), 2);
  f.elf.add({".rel.debug_line", sht_rel, 0, 0, relocs + extra, 4, line_index, 8});
  return f.elf.bytes();
}

// In a relocatable object every code section starts at 0; each is looked up at its own place,
// and the sections keep their addresses.
TEST(DwarfUnits, RelocatableObjectWithTwoCodeSections) {
  opened o(two_code_sections());
  ASSERT_NE(o.abfd, nullptr);
  EXPECT_EQ(o.at(".text", 0x10), "/src/two.c:3");
  EXPECT_EQ(o.at(".text.b", 0x10), "/src/two.c:30");
  EXPECT_EQ(o.section(".text.b")->address, 0u);
  EXPECT_EQ(o.section(".text")->address, 0u);
}

// One more relocation beside the two plain words of the line program: whatever it is, the two
// are applied, and only what the relocation reader reports about it is reported.
struct extra_reloc_case {
  const char* label;
  int32_t offset_from_spare;  // where the extra relocation points, from the spare bytes
  uint32_t symbol;
  uint32_t type;
  const char* report;  // "" when nothing is reported
};

class DwarfRelocations : public ::testing::TestWithParam<extra_reloc_case> {};

TEST_P(DwarfRelocations, LineProgramWordsAreApplied) {
  const extra_reloc_case& c = GetParam();
  uint32_t spare = 0;
  (void)two_code_sections("", &spare);
  std::string extra;
  put32(extra, static_cast<uint32_t>(static_cast<int64_t>(spare) + c.offset_from_spare));
  put32(extra, (c.symbol << 8) | c.type);
  opened o(two_code_sections(extra));
  ASSERT_NE(o.abfd, nullptr) << c.label;
  EXPECT_EQ(o.at(".text", 0x10), "/src/two.c:3") << c.label;
  EXPECT_EQ(o.at(".text.b", 0x10), "/src/two.c:30") << c.label;
  if (*c.report) {
    EXPECT_TRUE(o.reported(c.report)) << c.label;
    EXPECT_EQ(o.reports.reports().size(), 1u) << c.label;
  } else {
    EXPECT_TRUE(o.reports.reports().empty()) << c.label << ": " << o.reports.reports()[0];
  }
}

// Types: 0 is no relocation, 1 a plain 32-bit word, 2 PC-relative, 250 unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, DwarfRelocations,
    ::testing::Values(
        extra_reloc_case{"plain word in the spare bytes", 0, 2, 1, ""},
        extra_reloc_case{"no relocation", 0, 1, 0, ""},
        extra_reloc_case{"against no symbol", 0, 0, 1, ""},
        extra_reloc_case{"word across the end", 2, 1, 1, ""},
        extra_reloc_case{"word far beyond the end", 0x10000, 1, 1, ""},
        extra_reloc_case{"PC-relative word", 0, 2, 2, ""},
        extra_reloc_case{"bad symbol index", 0, 99, 1, "relocation 2 has invalid symbol index 99"},
        extra_reloc_case{"unknown type", 0, 1, 250, "unsupported relocation type 0xfa"}));

// After a hundred symbol queries the name tables answer, and they answer the same.
TEST(DwarfUnits, ManySymbolQueriesAnswerAlike) {
  dwarf_file f;
  unit_builder u;
  const uint32_t n = 150;
  u.root("main.c", "/src", 0, 0x1000, n * 2);
  for (uint32_t i = 0; i < n; ++i)
    u.function("fn" + std::to_string(i), 1, static_cast<uint8_t>(i + 1), 0x1000 + i * 2, 2);
  u.end_children();
  f.debug(".debug_abbrev", standard_abbrevs());
  f.debug(".debug_info", u.bytes());
  f.debug(".debug_line", one_row_per_function(n, 2).bytes());
  for (uint32_t i = 0; i < n; ++i) f.function_symbol("fn" + std::to_string(i), i * 2, 2, f.text);
  opened o(f.elf.bytes());
  for (int round = 0; round < 2; ++round)
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_EQ(o.of("fn" + std::to_string(i)), "/src/main.c:" + std::to_string(i + 1)) << i;
}
