// Objects built by clang for i686 Windows (GNU and MSVC environments, C and C++, with and without
// debugging information) and a big object made by llvm-mc: every symbol the listing shows, with
// its class letter and section.
#include <filesystem>
#include <map>

#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

// One row of an expected listing: the symbol's name, the letter orx_symbol_class_letter must give
// it, and the name of its section. Undefined, absolute and common symbols use the pseudo-section
// names *UND*, *ABS* and *COM*.
struct expected_symbol {
  const char* name;
  char letter;
  const char* section;
};

// A file name passed to built_fixture, paired with the symbols it must list. A name may repeat,
// because the test compares how many listed symbols carry each name.
struct fixture_case {
  const char* file;
  std::vector<expected_symbol> symbols;  // every symbol that is not a debugging symbol
};

// GoogleTest calls this to print the parameter in test names and failure messages, so a failing
// case shows only the file and not the whole symbol vector.
void PrintTo(const fixture_case& c, std::ostream* os) { *os << c.file; }

// The symbols basic.c gives in both environments.
std::vector<expected_symbol> basic_symbols(bool gnu, bool debug) {
  // Symbols common to both environments. The extras for each environment and for debugging
  // information are appended below; order does not matter because symbols are matched by name.
  std::vector<expected_symbol> s = {
      {".text", 't', ".text"},
      {".data", 'd', ".data"},
      {".bss", 'b', ".bss"},
      {".rdata", 'r', ".rdata"},
      {".tls$", 'd', ".tls$"},
      {".rdata$.refptr._maybe", 'r', ".rdata$.refptr._maybe"},
      {".refptr._maybe", 'R', ".rdata$.refptr._maybe"},
      {".llvm_addrsig", 'n', ".llvm_addrsig"},
      {"@feat.00", 'a', "*ABS*"},
      {"_compute", 'T', ".text"},
      {"_helper", 't', ".text"},
      {"_call_maybe", 'T', ".text"},
      {"_common_var", 'C', "*COM*"},
      {"_zero_var", 'B', ".bss"},
      {"_global_var", 'D', ".data"},
      {"_static_var", 'd', ".data"},
      {"_message", 'R', ".rdata"},
      {"_tls_var", 'D', ".tls$"},
      {"__tls_index", 'U', "*UND*"},
      {"_undefined_var", 'U', "*UND*"},
      {"_weak_hook", 'w', "*UND*"},
      {".weak._weak_hook.default._compute", 'T', ".text"},
      {"_maybe", 'w', "*UND*"},
      {".weak._maybe.default._compute", 'A', "*ABS*"},
  };
  // The GNU objects add a .drectve section and a second .refptr pair, for _undefined_var. The MSVC
  // ones instead refer to the undefined __tls_array.
  if (gnu) {
    s.push_back({".drectve", 'i', ".drectve"});
    s.push_back({".rdata$.refptr._undefined_var", 'r', ".rdata$.refptr._undefined_var"});
    s.push_back({".refptr._undefined_var", 'R', ".rdata$.refptr._undefined_var"});
  } else {
    s.push_back({"__tls_array", 'U', "*UND*"});
  }
  // With debugging information each environment adds its own debugging sections, whose section
  // symbols take the letter 'N': five .debug_* sections for GNU and two .debug$ sections for MSVC.
  if (debug && gnu) {
    for (const char* name :
         {".debug_abbrev", ".debug_info", ".debug_str", ".debug_frame", ".debug_line"})
      s.push_back({name, 'N', name});
  }
  if (debug && !gnu) {
    s.push_back({".debug$S", 'N', ".debug$S"});
    s.push_back({".debug$T", 'N', ".debug$T"});
  }
  return s;
}

// In the GNU object each inline or template function lives in its own .text$ section named after
// its mangled name. That section is listed as a local section symbol 't', followed by the function
// itself as 'T'.
std::vector<expected_symbol> cxx_symbols(bool gnu) {
  if (gnu)
    return {
        {".text", 't', ".text"},
        {".data", 'd', ".data"},
        {".bss", 'b', ".bss"},
        {".text$_ZN6shapes7counter4nextEv", 't', ".text$_ZN6shapes7counter4nextEv"},
        {"__ZN6shapes7counter4nextEv", 'T', ".text$_ZN6shapes7counter4nextEv"},
        {".text$_Z5twiceIiET_S0_", 't', ".text$_Z5twiceIiET_S0_"},
        {"__Z5twiceIiET_S0_", 'T', ".text$_Z5twiceIiET_S0_"},
        {".text$_Z5twiceIlET_S0_", 't', ".text$_Z5twiceIlET_S0_"},
        {"__Z5twiceIlET_S0_", 'T', ".text$_Z5twiceIlET_S0_"},
        {".text$_Z10inline_sumii", 't', ".text$_Z10inline_sumii"},
        {"__Z10inline_sumii", 'T', ".text$_Z10inline_sumii"},
        {".eh_frame", 'r', ".eh_frame"},
        {".llvm_addrsig", 'n', ".llvm_addrsig"},
        {"@feat.00", 'a', "*ABS*"},
        {"__ZN6shapes4areaEii", 'T', ".text"},
        {"__Z7use_alli", 'T', ".text"},
        {"__ZZ7use_alliE5calls", 'b', ".bss"},
        {"__ZN6shapes7counter9instancesE", 'D', ".data"},
    };
  // In the MSVC object the same four functions sit in sections all named .text, so ".text" appears
  // five times. The count check then requires exactly five listed symbols of that name, each of
  // class 't' in a section named .text.
  return {
      {".text", 't', ".text"},
      {".data", 'd', ".data"},
      {".bss", 'b', ".bss"},
      // The four COMDAT sections are all named .text, each with its section symbol.
      {".text", 't', ".text"},
      {".text", 't', ".text"},
      {".text", 't', ".text"},
      {".text", 't', ".text"},
      {"?next@counter@shapes@@QAEHXZ", 'T', ".text"},
      {"??$twice@H@@YAHH@Z", 'T', ".text"},
      {"??$twice@J@@YAJJ@Z", 'T', ".text"},
      {"?inline_sum@@YAHHH@Z", 'T', ".text"},
      {".llvm_addrsig", 'n', ".llvm_addrsig"},
      {"@feat.00", 'a', "*ABS*"},
      {"?area@shapes@@YAHHH@Z", 'T', ".text"},
      {"?use_all@@YAHH@Z", 'T', ".text"},
      {"?calls@?1??use_all@@YAHH@Z@4HA", 'b', ".bss"},
      {"?instances@counter@shapes@@2HA", 'D', ".data"},
  };
}

// Runs ListsEverySymbolWithItsClass once for each fixture_case given to INSTANTIATE_TEST_SUITE_P
// below.
class CoffFixture : public ::testing::TestWithParam<fixture_case> {};

}  // namespace

TEST_P(CoffFixture, ListsEverySymbolWithItsClass) {
  const fixture_case& c = GetParam();
  // Collects every report made while the object is read; the test ends by requiring that there
  // were none.
  report_capture capture;
  memory_object obj(built_fixture(c.file).c_str());
  ASSERT_NE(obj.abfd, nullptr) << c.file;
  ASSERT_TRUE(obj.recognize());
  EXPECT_STREQ(obj.target_name(), "pe-i386");
  symbol_list list(obj.abfd);
  ASSERT_GT(list.count, 0);
  // Symbols are split by SYM_DEBUGGING into two multimaps keyed by name, which keep repeated names
  // such as the MSVC .text symbols. Only the non-debugging ones are compared with the expected
  // list.
  std::multimap<std::string, asymbol*> listed, debugging;
  for (asymbol* s : list.symbols)
    ((s->flags & SYM_DEBUGGING) ? debugging : listed).emplace(s->name, s);
  std::multimap<std::string, const expected_symbol*> wanted;
  for (const expected_symbol& e : c.symbols) wanted.emplace(e.name, &e);
  // First direction: every listed symbol must have an expected entry, so an extra symbol fails
  // here.
  for (const auto& [name, s] : listed) EXPECT_TRUE(wanted.count(name)) << "unexpected " << name;
  // Second direction: each expected name must be listed as often as it is expected, and every
  // listed symbol of that name must match the entry's letter and section. Each duplicate entry is
  // checked against all listed symbols of its name, so duplicates must agree on both.
  for (const auto& [name, e] : wanted) {
    auto range = listed.equal_range(name);
    ASSERT_NE(range.first, range.second) << "missing " << name;
    EXPECT_EQ(listed.count(name), wanted.count(name)) << name;
    for (auto it = range.first; it != range.second; ++it) {
      EXPECT_EQ(orx_symbol_class_letter(obj.abfd, it->second), e->letter) << name;
      EXPECT_STREQ(it->second->section->name, e->section) << name;
    }
  }
  // The one debugging symbol is the source file.
  ASSERT_EQ(debugging.size(), 1u);
  // Exact equality: the file symbol carries no flags besides these two.
  EXPECT_EQ(debugging.begin()->second->flags, SYM_FILE | SYM_DEBUGGING);
  // A debugging file symbol gets the letter '?', not the 'N' given to the debugging section
  // symbols.
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, debugging.begin()->second), '?');
  EXPECT_TRUE(capture.reports().empty());
}

// Six cases: the C object in both environments, with and without debugging information, and the
// C++ object in both environments.
INSTANTIATE_TEST_SUITE_P(
    Clang, CoffFixture,
    ::testing::Values(fixture_case{"basic-gnu.obj", basic_symbols(true, false)},
                      fixture_case{"basic-msvc.obj", basic_symbols(false, false)},
                      fixture_case{"basic-gnu-g.obj", basic_symbols(true, true)},
                      fixture_case{"basic-msvc-g.obj", basic_symbols(false, true)},
                      fixture_case{"cxx-gnu.obj", cxx_symbols(true)},
                      fixture_case{"cxx-msvc.obj", cxx_symbols(false)}));

TEST(CoffFixtures, ValuesOfDataSymbolsAndTheCommonSize) {
  memory_object obj(built_fixture("basic-gnu.obj").c_str());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  orx_symbol_summary summary;
  orx_fill_symbol_summary(obj.abfd, list.find("_common_var"), &summary);
  EXPECT_EQ(summary.value, 4u);  // the size of a common symbol
  EXPECT_EQ(summary.letter, 'C');
  orx_fill_symbol_summary(obj.abfd, list.find("_global_var"), &summary);
  EXPECT_EQ(summary.value, 0u);
  orx_fill_symbol_summary(obj.abfd, list.find("_static_var"), &summary);
  // _global_var sits at offset 0 of .data and _static_var right after it at 4, so these values are
  // positions within .data.
  EXPECT_EQ(summary.value, 4u);
  orx_fill_symbol_summary(obj.abfd, list.find("@feat.00"), &summary);
  // @feat.00 is absolute, so its value is the one stored in the symbol, here 1.
  EXPECT_EQ(summary.value, 1u);
  orx_fill_symbol_summary(obj.abfd, list.find("_undefined_var"), &summary);
  EXPECT_EQ(summary.value, 0u);
  EXPECT_EQ(summary.letter, 'U');
  int storage_class = 0;
  unsigned type = 0;
  // orx_coff_symbol_native exposes the storage class and type stored in the symbol's COFF entry,
  // and the expected numbers are compared exactly as stored. The weak _weak_hook carries a
  // different storage class from the defined function _compute.
  ASSERT_TRUE(orx_coff_symbol_native(list.find("_compute"), &storage_class, &type));
  EXPECT_EQ(storage_class, 2);
  EXPECT_EQ(type, 0x20u);
  ASSERT_TRUE(orx_coff_symbol_native(list.find("_weak_hook"), &storage_class, &type));
  EXPECT_EQ(storage_class, 105);
}

TEST(CoffFixtures, SectionsOfTheCObject) {
  memory_object obj(built_fixture("basic-gnu.obj").c_str());
  ASSERT_TRUE(obj.recognize());
  struct row {
    const char* name;
    flagword flags;
  };
  // Each row gives the complete flag set expected for one section; any missing or extra flag fails
  // the comparison.
  const row rows[] = {
      {".text",
       SECT_READONLY | SECT_CODE | SECT_ALLOC | SECT_LOAD | SECT_HAS_CONTENTS | SECT_RELOC},
      {".data", SECT_DATA | SECT_ALLOC | SECT_LOAD | SECT_HAS_CONTENTS},
      {".bss", SECT_ALLOC},
      {".rdata", SECT_READONLY | SECT_DATA | SECT_ALLOC | SECT_LOAD | SECT_HAS_CONTENTS},
      {".drectve",
       SECT_READONLY | SECT_COFF_NOREAD | SECT_DEBUGGING | SECT_EXCLUDE | SECT_HAS_CONTENTS},
      {".rdata$.refptr._maybe", SECT_READONLY | SECT_DATA | SECT_ALLOC | SECT_LOAD |
                                    SECT_HAS_CONTENTS | SECT_RELOC | SECT_LINK_ONCE},
  };
  for (const row& r : rows) {
    asection* s = section_named(obj.abfd, r.name);
    ASSERT_NE(s, nullptr) << r.name;
    // On failure the actual flags are printed in hex, so the differing bit can be read off against
    // the SECT_ constants.
    EXPECT_EQ(s->flags, r.flags) << r.name << std::hex << " " << s->flags;
  }
  // The .refptr section's symbol does not match the text after '$' without its first character.
  EXPECT_EQ(section_text(section_named(obj.abfd, ".rdata$.refptr._maybe")),
            ".rdata$.refptr._maybe");
}

TEST(CoffFixtures, ComdatSectionsOfTheCxxObjectsNameTheirSymbols) {
  memory_object gnu(built_fixture("cxx-gnu.obj").c_str());
  ASSERT_TRUE(gnu.recognize());
  asection* s = section_named(gnu.abfd, ".text$_Z10inline_sumii");
  ASSERT_NE(s, nullptr);
  // The .text$ section of an inline function is link-once, and section_text appends the name of
  // that section's symbol in brackets after the section name.
  EXPECT_TRUE(s->flags & SECT_LINK_ONCE);
  EXPECT_EQ(section_text(s), ".text$_Z10inline_sumii[__Z10inline_sumii]");

  memory_object msvc(built_fixture("cxx-msvc.obj").c_str());
  ASSERT_TRUE(msvc.recognize());
  std::vector<std::string> comdats;
  // Sections form a singly linked list starting at abfd->sections and are walked in file order.
  // The four MSVC COMDAT sections are all named .text, so only the bracketed symbol appended by
  // section_text tells them apart.
  for (asection* t = msvc.abfd->sections; t; t = t->next)
    if (t->flags & SECT_LINK_ONCE) comdats.push_back(section_text(t));
  EXPECT_EQ(comdats, (std::vector<std::string>{
                         ".text[?next@counter@shapes@@QAEHXZ]", ".text[??$twice@H@@YAHH@Z]",
                         ".text[??$twice@J@@YAJJ@Z]", ".text[?inline_sum@@YAHHH@Z]"}));
}

TEST(CoffFixtures, RelocationsOfTheCObject) {
  memory_object obj(built_fixture("basic-msvc.obj").c_str());
  ASSERT_TRUE(obj.recognize());
  symbol_list symbols(obj.abfd);
  asection* text = section_named(obj.abfd, ".text");
  // orx_reloc_table_bound gives a size in bytes for an array of arelent pointers, so dividing it
  // by the pointer size gives the number of slots.
  long bound = orx_reloc_table_bound(obj.abfd, text);
  ASSERT_GT(bound, 8);
  std::vector<arelent*> relocs(static_cast<std::size_t>(bound) / sizeof(arelent*));
  // orx_read_relocs fills the slots and returns how many relocations it read. Passing
  // symbols.symbols lets each relocation's sym_ptr_ptr lead to a listed symbol, whose name is then
  // counted.
  long count = orx_read_relocs(obj.abfd, text, relocs.data(), symbols.symbols.data());
  ASSERT_GT(count, 0);
  std::map<std::string, int> referenced;
  for (long i = 0; i < count; ++i) referenced[(*relocs[i]->sym_ptr_ptr)->name]++;
  // The undefined, common and thread-local variables are each referenced from .text by at least
  // one relocation.
  EXPECT_TRUE(referenced.count("_undefined_var"));
  EXPECT_TRUE(referenced.count("_common_var"));
  EXPECT_TRUE(referenced.count("_tls_var"));
}

// The object's DWARF answers before its file symbol: the source named in its line table, joined
// to its directory, and the line of the function's first row.
TEST(CoffFixtures, SourceLineOfADebugObjectComesFromItsDwarf) {
  memory_object obj(built_fixture("basic-gnu-g.obj").c_str());
  ASSERT_TRUE(obj.recognize());
  symbol_list list(obj.abfd);
  asymbol* compute = list.find("_compute");
  const char* file = nullptr;
  const char* function = nullptr;
  // Seeded with 7, so a lookup that never writes the line cannot pass as the expected 14.
  unsigned line = 7;
  // The lookup starts from _compute's section and value; the final null means no discriminator is
  // requested.
  ASSERT_TRUE(orx_find_source_line(obj.abfd, list.symbols.data(), compute->section, compute->value,
                                   &file, &function, &line, nullptr));
  // The name is the directory from the line table joined to basic.c, so it depends on the
  // SYMSCAN_FIXTURES directory the objects were built from.
  EXPECT_EQ(std::string(file), std::string(SYMSCAN_FIXTURES) + "/coff/basic.c");
  EXPECT_EQ(line, 14u);
}

TEST(CoffFixtures, BigObjectFromTheAssembler) {
  memory_object obj(built_fixture("bigobj.obj").c_str());
  ASSERT_TRUE(obj.recognize());
  EXPECT_STREQ(obj.target_name(), "pe-bigobj-i386");
  // The assembler object has more than 65300 sections. The last one, .text$big_section_65299, must
  // be found by name and carry SECT_CODE.
  EXPECT_GT(obj.abfd->section_count, 65300u);
  asection* last = section_named(obj.abfd, ".text$big_section_65299");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->flags & SECT_CODE, SECT_CODE);
  symbol_list list(obj.abfd);
  asymbol* big = list.find("_big_65299");
  ASSERT_NE(big, nullptr);
  // The symbol _big_65299 must resolve to that same last section, so the section index stored in
  // the symbol reaches the end of the table; _big_0 must reach the first.
  EXPECT_EQ(big->section, last);
  EXPECT_EQ(orx_symbol_class_letter(obj.abfd, big), 'T');
  asymbol* first = list.find("_big_0");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->section->name, ".text$big_section_0");
}
