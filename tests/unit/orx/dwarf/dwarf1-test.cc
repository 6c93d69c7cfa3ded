// The DWARF 1 fallback: compilation units of a hand-made ".debug" section with their ".line"
// tables, in an executable and a relocatable object, and malformed entries and tables.
#include <gtest/gtest.h>

#include "tests/unit/orx/dwarf/dwarf-test-support.h"

using namespace dwarf_test;

namespace {

enum : uint16_t {
  tag_global_subroutine = 0x0006,
  tag_lexical_block = 0x000b,
  tag_compile_unit = 0x0011,
  tag_subroutine = 0x0014,
};

// Attributes: the attribute number times 16 plus the form.
std::string at_sibling(uint32_t offset) {
  std::string s;
  put16(s, 0x0012);
  put32(s, offset);
  return s;
}
std::string at_name(const std::string& name) {
  std::string s;
  put16(s, 0x0038);
  cstr(s, name);
  return s;
}
std::string at_low_pc(uint32_t a) {
  std::string s;
  put16(s, 0x0111);
  put32(s, a);
  return s;
}
std::string at_high_pc(uint32_t a) {
  std::string s;
  put16(s, 0x0121);
  put32(s, a);
  return s;
}
std::string at_stmt_list(uint32_t offset) {
  std::string s;
  put16(s, 0x0106);
  put32(s, offset);
  return s;
}
std::string at_byte_size(uint32_t n) {
  std::string s;
  put16(s, 0x00b6);
  put32(s, n);
  return s;
}
std::string at_location(const std::string& block) {
  std::string s;
  put16(s, 0x0023);
  put16(s, static_cast<uint32_t>(block.size()));
  return s + block;
}

std::string entry(uint16_t tag, const std::string& attributes) {
  std::string s;
  put32(s, 6 + attributes.size());
  put16(s, tag);
  return s + attributes;
}
std::string padding() {
  std::string s;
  put32(s, 4);
  return s;
}

// A ".line" table: rows of (line, address offset from the base).
std::string line_table(uint32_t base, std::initializer_list<std::pair<uint32_t, uint32_t>> rows) {
  std::string body;
  for (auto [line, offset] : rows) {
    put32(body, line);
    put16(body, 0xffff);
    put32(body, offset);
  }
  std::string out;
  put32(out, 8 + body.size());
  put32(out, base);
  return out + body;
}

// Entries whose siblings name other entries of the list by position; the offsets are laid out
// when the bytes are made.
struct entry_list {
  struct item {
    uint16_t tag;
    std::string attributes;
    int sibling;  // position of the sibling entry, or -1 for none
    bool padding;
  };
  std::vector<item> items;

  int add(uint16_t tag, const std::string& attributes, int sibling = -1) {
    items.push_back({tag, attributes, sibling, false});
    return static_cast<int>(items.size()) - 1;
  }
  void pad() { items.push_back({0, "", -1, true}); }

  std::string bytes() const {
    std::vector<uint32_t> offsets;
    uint32_t at = 0;
    for (const item& i : items) {
      offsets.push_back(at);
      const uint32_t sibling_size = i.sibling >= 0 ? 6 : 0;
      at += i.padding ? 4 : 6 + sibling_size + static_cast<uint32_t>(i.attributes.size());
    }
    std::string out;
    for (const item& i : items)
      out +=
          i.padding
              ? padding()
              : entry(i.tag, (i.sibling >= 0 ? at_sibling(offsets[i.sibling]) : "") + i.attributes);
    return out;
  }
};

// Two units over .text at `base`:
//   /src/one.c [base, base+0x40): main [0, 0x20) holding a lexical block that holds inner
//     [8, 0x10); helper [0x20, 0x40); lines 5 at 0, 6 at 8, 9 at 0x10, 20 at 0x20, 22 at 0x30.
//   two.c [base+0x100, base+0x120): other; lines 3 at 0, 4 at 0x10.
// The units and main are linked to their siblings; padding sits between entries.
struct two_units {
  std::string debug;
  std::string line;

  explicit two_units(uint32_t base) {
    const std::string table_one =
        line_table(base, {{5, 0}, {6, 8}, {9, 0x10}, {20, 0x20}, {22, 0x30}});
    const uint32_t table_two_at = static_cast<uint32_t>(table_one.size());
    line = table_one + line_table(base + 0x100, {{3, 0}, {4, 0x10}});

    auto range = [](uint32_t low, uint32_t high) { return at_low_pc(low) + at_high_pc(high); };
    auto function = [&](const std::string& name, uint32_t low, uint32_t high) {
      return at_name(name) + at_byte_size(4) + at_location(std::string("\x01\x02\x03", 3)) +
             range(low, high);
    };
    entry_list l;
    l.add(tag_compile_unit, at_name("/src/one.c") + range(base, base + 0x40) + at_stmt_list(0), 7);
    l.add(tag_global_subroutine, function("main", base, base + 0x20), 5);
    l.add(tag_lexical_block, range(base + 8, base + 0x10));
    l.add(tag_subroutine, function("inner", base + 8, base + 0x10));
    l.pad();
    l.add(tag_subroutine, function("helper", base + 0x20, base + 0x40));
    l.pad();
    l.add(tag_compile_unit,
          at_name("two.c") + range(base + 0x100, base + 0x120) + at_stmt_list(table_two_at));
    l.add(tag_global_subroutine, function("other", base + 0x100, base + 0x120));
    debug = l.bytes();
  }
};

}  // namespace

TEST(Dwarf1, UnitsAnswerFileLineAndFunction) {
  two_units t(0x1000);
  dwarf_file f;
  f.debug(".debug", t.debug);
  f.debug(".line", t.line);
  opened o(f.elf.bytes());
  ASSERT_NE(o.abfd, nullptr);
  const struct {
    orx_vma offset;
    const char* where;
    const char* function;
  } cases[] = {
      {0x00, "/src/one.c:5", "main"},    {0x09, "/src/one.c:6", "inner"},
      {0x10, "/src/one.c:9", "main"},    {0x25, "/src/one.c:20", "helper"},
      {0x3f, "/src/one.c:22", "helper"}, {0x100, "two.c:3", "other"},
      {0x115, "two.c:4", "other"},       {0x50, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(o.at(".text", c.offset), c.where);
    EXPECT_EQ(o.function_at(".text", c.offset), c.function);
  }
  EXPECT_TRUE(o.reports.reports().empty());
}

// A unit without function entries leaves the function to the symbol table.
TEST(Dwarf1, SymbolTableNamesAMissingFunction) {
  dwarf_file f;
  f.debug(".debug", entry(tag_compile_unit, at_name("lone.c") + at_low_pc(0x1000) +
                                                at_high_pc(0x1010) + at_stmt_list(0)));
  f.debug(".line", line_table(0x1000, {{7, 0}, {8, 4}}));
  f.function_symbol("lone", 0, 0x10, f.text);
  opened o(f.elf.bytes());
  EXPECT_EQ(o.at(".text", 5), "lone.c:8");
  EXPECT_EQ(o.function_at(".text", 5), "lone");
}

// In a relocatable object the unit's addresses and the table's base come from relocations.
TEST(Dwarf1, RelocatableObjectRelocatesItsSections) {
  dwarf_file f(1);
  symbol text_symbol;
  text_symbol.type = stt_section;
  text_symbol.bind = stb_local;
  text_symbol.section = f.text;
  f.elf.symbols.push_back(text_symbol);  // 1
  // The stored addresses are 0-based: the unit's are relocated against .text, g's against g.
  std::string unit =
      entry(tag_compile_unit, at_name("r.c") + at_low_pc(0) + at_high_pc(0x40) + at_stmt_list(0));
  const uint32_t function_at = static_cast<uint32_t>(unit.size());
  std::string function =
      entry(tag_global_subroutine, at_name("g") + at_low_pc(0) + at_high_pc(0x10));
  f.function_symbol("g", 0x20, 0x10, f.text);  // 2
  section debug;
  debug.name = ".debug";
  debug.contents = unit + function;
  const uint16_t debug_index = f.elf.add(debug);
  f.debug(".line", line_table(0, {{1, 0}, {31, 0x20}, {33, 0x28}}));
  section rel;
  rel.name = ".rel.debug";
  rel.type = sht_rel;
  rel.info = debug_index;
  // low_pc and high_pc of the unit against .text; those of g against g.
  const uint32_t unit_low = 6 + 6;  // after length, tag, and the name attribute "r.c"
  rel32(rel.contents, unit_low + 2, 1);
  rel32(rel.contents, unit_low + 8, 1);
  const uint32_t g_low = function_at + 6 + 4;  // name "g"
  rel32(rel.contents, g_low + 2, 2);
  rel32(rel.contents, g_low + 8, 2);
  f.elf.add(rel);
  opened o(f.elf.bytes());
  ASSERT_NE(o.abfd, nullptr);
  EXPECT_EQ(o.at(".text", 0x22), "r.c:31");
  EXPECT_EQ(o.function_at(".text", 0x22), "g");
  EXPECT_EQ(o.at(".text", 0x2a), "r.c:33");
  EXPECT_EQ(o.function_at(".text", 0x08), "(null)");
  EXPECT_TRUE(o.reports.reports().empty());
}

// Malformed entries and tables answer nothing they cannot read, report nothing, and end.
TEST(Dwarf1, MalformedEntriesAndTablesAreQuiet) {
  const std::string good_unit = entry(
      tag_compile_unit, at_name("u.c") + at_low_pc(0x1000) + at_high_pc(0x1010) + at_stmt_list(0));
  const std::string good_line = line_table(0x1000, {{2, 0}});
  auto with_length = [](std::string e, uint32_t length) {
    std::string l;
    put32(l, length);
    e.replace(0, 4, l);
    return e;
  };
  std::string zero_lengths;
  for (int i = 0; i < 64; ++i) put32(zero_lengths, 0);
  std::string looping = entry(
      tag_compile_unit, at_sibling(0) + at_name("loop.c") + at_low_pc(0x2000) + at_high_pc(0x2010));
  looping += entry(tag_lexical_block, at_sibling(0));
  std::string bad_block;
  put16(bad_block, 0x0023);
  put16(bad_block, 0xfff0);
  std::string bad_block4;
  put16(bad_block4, 0x0084);
  put32(bad_block4, 0xfffffff0);
  std::string unknown_form;
  put16(unknown_form, 0x004f);
  std::string unterminated;
  put16(unterminated, 0x0038);
  unterminated += "abc";
  const struct {
    const char* what;
    std::string debug;
    std::string line;
    std::string at0;
  } cases[] = {
      {"unit length past the section", with_length(good_unit, 0x1000), good_line, ""},
      {"unit length below a header", std::string("\x07\0\0\0\x11\0\0", 7) + good_unit, good_line,
       "u.c:2"},
      {"zero lengths", zero_lengths + good_unit, good_line, "u.c:2"},
      {"siblings pointing back", looping + good_unit, good_line, "u.c:2"},
      {"sibling past the section", entry(tag_compile_unit, at_sibling(0x7fffffff)) + good_unit,
       good_line, "u.c:2"},
      {"truncated entry", good_unit.substr(0, 20), good_line, ""},
      {"block past the entry", entry(tag_compile_unit, bad_block) + good_unit, good_line, "u.c:2"},
      {"block4 past the entry", entry(tag_compile_unit, bad_block4) + good_unit, good_line,
       "u.c:2"},
      {"unknown form", entry(tag_compile_unit, unknown_form + at_name("x")) + good_unit, good_line,
       "u.c:2"},
      {"unterminated name", good_unit + entry(tag_subroutine, unterminated), good_line, "u.c:2"},
      {"table length past the section", good_unit, with_length(good_line, 0x100), ""},
      {"table length below its header", good_unit, with_length(good_line, 3), ""},
      {"table cut short", good_unit, good_line.substr(0, 12), ""},
      {"no table", good_unit, "", ""},
      {"statement list past the table",
       entry(tag_compile_unit,
             at_name("u.c") + at_low_pc(0x1000) + at_high_pc(0x1010) + at_stmt_list(0x7fffffff)),
       good_line, ""},
      {"empty", "", good_line, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dwarf_file f;
    f.debug(".debug", c.debug);
    f.debug(".line", c.line);
    opened o(f.elf.bytes());
    ASSERT_NE(o.abfd, nullptr);
    EXPECT_EQ(o.at(".text", 0), c.at0);
    EXPECT_EQ(o.at(".text", 0x200), "");
    EXPECT_TRUE(o.reports.reports().empty());
  }
}
