// The stabs fallback: source files, functions, lines and included files of hand-made ".stab"
// tables in ELF executables, relocatable ELF and COFF objects, and malformed tables.
#include <gtest/gtest.h>

#include "tests/lib/coff-builder.h"
#include "tests/unit/orx/dwarf/dwarf-test-support.h"

using namespace dwarf_test;

namespace {

enum : uint8_t {
  n_undf = 0x00,
  n_fun = 0x24,
  n_sline = 0x44,
  n_so = 0x64,
  n_sol = 0x84,
};

// A ".stab" table with its ".stabstr" strings; the first stab is the unit header, whose value
// is the size of the strings.
struct stab_table {
  std::string strings = std::string(1, '\0');
  std::string entries;
  uint32_t count = 0;

  stab_table() { add_raw(0, n_undf, 0, 0); }

  void add_raw(uint32_t strx, uint8_t type, uint16_t desc, uint32_t value) {
    put32(entries, strx);
    put8(entries, type);
    put8(entries, 0);
    put16(entries, desc);
    put32(entries, value);
    ++count;
  }
  // Offset of the stab's value field, for relocations.
  uint32_t add(uint8_t type, const std::string& name, uint16_t desc, uint32_t value) {
    uint32_t strx = 0;
    if (!name.empty()) {
      strx = static_cast<uint32_t>(strings.size());
      cstr(strings, name);
    }
    add_raw(strx, type, desc, value);
    return (count - 1) * 12 + 8;
  }
  std::string stab() const {
    std::string out = entries;
    std::string header;
    put32(header, 0);
    put8(header, n_undf);
    put8(header, 0);
    put16(header, static_cast<uint16_t>(count - 1));
    put32(header, static_cast<uint32_t>(strings.size()));
    out.replace(0, 12, header);
    return out;
  }
};

// Offsets of the value fields the relocatable object relocates.
struct value_offsets {
  uint32_t dir, file, main, helper, end;
};

// One unit over .text at `base`: main at +0 (0x20 bytes, lines 3, 4, 6), helper at +0x20 (0x18
// bytes: line 10, then inc.h line 2 from +0x28, then main.c line 12 from +0x30), the unit ends
// at +0x40. Line values inside a function are offsets from its start.
stab_table two_functions(uint32_t base, value_offsets* offsets = nullptr) {
  stab_table t;
  value_offsets o;
  o.dir = t.add(n_so, "/src/", 0, base);
  o.file = t.add(n_so, "main.c", 0, base);
  o.main = t.add(n_fun, "main:F1", 0, base);
  t.add(n_sline, "", 3, 0);
  t.add(n_sline, "", 4, 0x8);
  t.add(n_sline, "", 6, 0x10);
  t.add(n_fun, "", 0, 0x20);
  o.helper = t.add(n_fun, "helper:f1", 0, base + 0x20);
  t.add(n_sline, "", 10, 0);
  t.add(n_sol, "inc.h", 0, base + 0x28);
  t.add(n_sline, "", 2, 0x8);
  t.add(n_sol, "main.c", 0, base + 0x30);
  t.add(n_sline, "", 12, 0x10);
  t.add(n_fun, "", 0, 0x18);
  o.end = t.add(n_so, "", 0, base + 0x40);
  if (offsets) *offsets = o;
  return t;
}

dwarf_file with_stabs(const stab_table& t, uint16_t type = 2) {
  dwarf_file f(type);
  f.debug(".stab", t.stab());
  f.debug(".stabstr", t.strings);
  return f;
}

struct answer {
  std::string where;
  std::string function;
};

void expect_two_functions(opened& o) {
  const struct {
    orx_vma offset;
    answer expected;
  } cases[] = {
      {0x00, {"/src/main.c:3", "main"}},    {0x09, {"/src/main.c:4", "main"}},
      {0x1f, {"/src/main.c:6", "main"}},    {0x20, {"/src/main.c:10", "helper"}},
      {0x27, {"/src/main.c:10", "helper"}}, {0x28, {"/src/inc.h:2", "helper"}},
      {0x2f, {"/src/inc.h:2", "helper"}},   {0x30, {"/src/main.c:12", "helper"}},
      {0x37, {"/src/main.c:12", "helper"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(o.at(".text", c.offset), c.expected.where);
    EXPECT_EQ(o.function_at(".text", c.offset), c.expected.function);
  }
}

}  // namespace

TEST(Stabs, ExecutableAnswersFileLineAndFunction) {
  dwarf_file f = with_stabs(two_functions(0x1000));
  f.function_symbol("tail", 0x38, 8, f.text);
  opened o(f.elf.bytes());
  ASSERT_NE(o.abfd, nullptr);
  expect_two_functions(o);
  // Past helper's end: the unit's file without line or function; the symbol table names the
  // function.
  EXPECT_EQ(o.at(".text", 0x3c), "/src/main.c:0");
  EXPECT_EQ(o.function_at(".text", 0x3c), "tail");
  // Past the unit's end and before the first function: nothing.
  EXPECT_EQ(o.at(".text", 0x40), "");
  EXPECT_EQ(o.at(".text", 0x100), "");
  EXPECT_TRUE(o.reports.reports().empty());
}

TEST(Stabs, RelocatableObjectRelocatesItsTable) {
  value_offsets v;
  // The stored function and file values are 0: only the relocations place helper at 0x20.
  stab_table t = two_functions(0, &v);
  std::string stab = t.stab();
  dwarf_file f(1);
  symbol text_symbol;
  text_symbol.type = stt_section;
  text_symbol.bind = stb_local;
  text_symbol.section = f.text;
  f.elf.symbols.push_back(text_symbol);             // 1
  f.function_symbol("main", 0, 0x20, f.text);       // 2
  f.function_symbol("helper", 0x20, 0x18, f.text);  // 3
  // helper's value and the include switches become addends against the function symbol.
  auto set32 = [&](uint32_t at, uint32_t value) {
    std::string bytes;
    put32(bytes, value);
    stab.replace(at, 4, bytes);
  };
  const uint32_t sol_inc = v.helper + 2 * 12;
  const uint32_t sol_main = v.helper + 4 * 12;
  set32(v.helper, 0);
  set32(sol_inc, 0x8);
  set32(sol_main, 0x10);
  set32(v.end, 0x40);
  section s;
  s.name = ".stab";
  s.contents = stab;
  s.align = 4;
  const uint16_t stab_index = f.elf.add(s);
  f.debug(".stabstr", t.strings);
  section rel;
  rel.name = ".rel.stab";
  rel.type = sht_rel;
  rel.info = stab_index;
  for (uint32_t at : {v.dir, v.file, v.end}) rel32(rel.contents, at, 1);
  rel32(rel.contents, v.main, 2);
  for (uint32_t at : {v.helper, sol_inc, sol_main}) rel32(rel.contents, at, 3);
  f.elf.add(rel);
  opened o(f.elf.bytes());
  ASSERT_NE(o.abfd, nullptr);
  expect_two_functions(o);
  EXPECT_TRUE(o.reports.reports().empty());
}

// Only plain 32-bit absolute relocations inside the table against a valid symbol are applied;
// anything else is reported and leaves the object without stabs.
TEST(Stabs, UnsupportedRelocationIsReported) {
  struct bad_reloc {
    const char* what;
    uint32_t offset;
    uint32_t info;
  };
  const bad_reloc cases[] = {
      {"pc-relative", 0x2c, (1u << 8) | 2},
      {"16-bit", 0x2c, (1u << 8) | 20},
      {"outside the section", 0x1000, (1u << 8) | 1},
      {"at the section's last bytes", 0, (1u << 8) | 1},  // offset set below
      {"bad symbol index", 0x2c, (40u << 8) | 1},
  };
  for (const bad_reloc& c : cases) {
    SCOPED_TRACE(c.what);
    stab_table t = two_functions(0);
    dwarf_file f(1);
    f.function_symbol("main", 0, 0x20, f.text);
    section s;
    s.name = ".stab";
    s.contents = t.stab();
    const uint16_t stab_index = f.elf.add(s);
    f.debug(".stabstr", t.strings);
    section rel;
    rel.name = ".rel.stab";
    rel.type = sht_rel;
    rel.info = stab_index;
    const bool at_end = std::string(c.what) == "at the section's last bytes";
    const uint32_t offset = at_end ? static_cast<uint32_t>(s.contents.size() - 2) : c.offset;
    put32(rel.contents, offset);
    put32(rel.contents, c.info);
    f.elf.add(rel);
    opened o(f.elf.bytes());
    ASSERT_NE(o.abfd, nullptr);
    EXPECT_EQ(o.at(".text", 0), "");
    EXPECT_TRUE(o.reported("unsupported .stab relocation"));
    EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
    // Reported once: later queries find nothing quietly.
    const std::size_t reports = o.reports.reports().size();
    EXPECT_EQ(o.at(".text", 0x20), "");
    EXPECT_EQ(o.reports.reports().size(), reports);
  }
}

// Malformed tables answer what they can and report nothing.
TEST(Stabs, MalformedTablesAreQuiet) {
  auto build = [](const std::string& stab, const std::string& strings) {
    dwarf_file f;
    f.debug(".stab", stab);
    f.debug(".stabstr", strings);
    return f.elf.bytes();
  };
  const stab_table good = two_functions(0x1000);
  // Names whose offsets lie past the strings: the function and the include are nameless, so
  // the lines belong to the file.
  stab_table far_names;
  far_names.add(n_so, "x.c", 0, 0x1000);
  far_names.add_raw(0x7fffffff, n_sol, 0, 0x1000);
  far_names.add(n_sline, "", 7, 0x1000);
  far_names.add_raw(0xfffffff0, n_fun, 0, 0x1004);
  // A header whose string size overflows the running string base.
  stab_table huge_header;
  huge_header.add_raw(0, n_undf, 0, 0xffffffff);
  huge_header.add_raw(0, n_undf, 0, 0xffffffff);
  huge_header.add(n_so, "x.c", 0, 0x1000);
  huge_header.add(n_fun, "f:F1", 0, 0x1000);
  // A function end before any function, an empty unit end first and lines before functions.
  stab_table odd_order;
  odd_order.add(n_fun, "", 0, 0x10);
  odd_order.add(n_so, "", 0, 0);
  odd_order.add(n_sline, "", 1, 0x1000);
  odd_order.add(n_so, "a.c", 0, 0x1000);
  odd_order.add(n_sline, "", 2, 0x1004);
  const struct {
    const char* what;
    std::string bytes;
    std::string at0;
    std::string at8;
  } cases[] = {
      {"partial trailing entry", build(good.stab() + std::string(7, '\x24'), good.strings),
       "/src/main.c:3", "/src/main.c:4"},
      // The function names lie past the end: the walk from the file stops at the first function.
      {"strings cut short", build(good.stab(), good.strings.substr(0, 14)), "/src/main.c:0",
       "/src/main.c:0"},
      {"no strings", build(good.stab(), ""), "", ""},
      {"empty table", build("", good.strings), "", ""},
      {"names past the strings", build(far_names.stab(), far_names.strings), "x.c:7", "x.c:7"},
      {"string base overflow", build(huge_header.stab(), huge_header.strings), "", ""},
      // The first line after the file's start answers for the address before it.
      {"odd order", build(odd_order.stab(), odd_order.strings), "a.c:2", "a.c:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    opened o(c.bytes);
    ASSERT_NE(o.abfd, nullptr);
    EXPECT_EQ(o.at(".text", 0), c.at0);
    EXPECT_EQ(o.at(".text", 8), c.at8);
    EXPECT_TRUE(o.reports.reports().empty());
  }
}

// A ".stab" section whose size reaches past the end of the file is left alone.
TEST(Stabs, SectionLargerThanTheFileIsIgnored) {
  dwarf_file f = with_stabs(two_functions(0x1000));
  std::string bytes = f.elf.bytes();
  // The .stab header is the second in the table; its size field is at +20.
  const uint32_t shoff = static_cast<uint8_t>(bytes[32]) | static_cast<uint8_t>(bytes[33]) << 8 |
                         static_cast<uint8_t>(bytes[34]) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(bytes[35])) << 24;
  const std::size_t size_field = shoff + 2 * 40 + 20;
  std::string huge;
  put32(huge, 0x7ffffff0);
  bytes.replace(size_field, 4, huge);
  opened o(bytes);
  ASSERT_NE(o.abfd, nullptr);
  EXPECT_EQ(o.at(".text", 0), "");
  EXPECT_EQ(o.at(".text", 8), "");
}

// COFF objects ask stabs first, with the table relocated by dir32 relocations.
TEST(Stabs, CoffObjectAnswersFromStabs) {
  value_offsets v;
  stab_table t = two_functions(0, &v);
  coff_test::coff_builder b;
  coff_test::coff_section_spec text{
      .name = ".text", .characteristics = 0x60500020, .data = coff_test::bytes(0x40, 0x90)};
  b.sections.push_back(text);
  std::string stab = t.stab();
  // helper's stored value is 0: the relocation against _helper places it.
  stab.replace(v.helper, 4, std::string(4, '\0'));
  coff_test::coff_section_spec stab_section{.name = ".stab",
                                            .characteristics = 0x42100040,
                                            .data = coff_test::bytes(stab.begin(), stab.end())};
  stab_section.relocs = {{v.main, 0, 6}, {v.helper, 1, 6}};
  b.sections.push_back(stab_section);
  b.sections.push_back({.name = ".stabstr",
                        .characteristics = 0x42100040,
                        .data = coff_test::bytes(t.strings.begin(), t.strings.end())});
  b.symbols.push_back({.name = "_main", .value = 0, .section = 1, .type = 0x20});
  b.symbols.push_back({.name = "_helper", .value = 0x20, .section = 1, .type = 0x20});
  coff_test::memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  coff_test::symbol_list list(obj.abfd);
  asection* s = orx_find_section(obj.abfd, ".text");
  ASSERT_NE(s, nullptr);
  const struct {
    orx_vma offset;
    const char* file;
    const char* function;
    unsigned line;
  } cases[] = {
      {0x00, "/src/main.c", "main", 3},
      {0x10, "/src/main.c", "main", 6},
      {0x20, "/src/main.c", "helper", 10},
      {0x2a, "/src/inc.h", "helper", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0;
    ASSERT_TRUE(orx_find_source_line(obj.abfd, list.symbols.data(), s, c.offset, &file, &function,
                                     &line, nullptr));
    EXPECT_STREQ(file, c.file);
    EXPECT_STREQ(function, c.function);
    EXPECT_EQ(line, c.line);
  }
}
