// The listing pass and the symbol lines on a hand-made object: filters, comparators, the size
// pass, undefined and debugging-entry lines, warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/tools/tools-test-support.h"
#include "tools/layouts.h"
#include "tools/listing.h"

namespace {

// The symbols the fake vector hands out.
std::vector<asymbol*>* fake_symbols = nullptr;

// Room for one pointer per symbol plus a null terminator: eight symbols need nine pointers.
long fake_bound(orx*) { return static_cast<long>((fake_symbols->size() + 1) * sizeof(asymbol*)); }

// Fills the space sized by fake_bound, adds the terminator, and returns the count without it.
long fake_read(orx*, asymbol** out) {
  for (std::size_t i = 0; i < fake_symbols->size(); ++i) out[i] = (*fake_symbols)[i];
  out[fake_symbols->size()] = nullptr;
  return static_cast<long>(fake_symbols->size());
}

// Hands out eight static scratch symbols in turn, each reset to empty, so the ninth call reuses
// the first; at most eight can be live at once.
asymbol* fake_new_symbol(orx*) {
  static asymbol scratch[8];
  static unsigned next = 0;
  asymbol* s = &scratch[next++ % 8];
  *s = asymbol{};
  return s;
}

// A debugging entry: every symbol summarises as '-' with fixed debugging fields.
void debug_summary(orx*, asymbol* sym, orx_symbol_summary* summary) {
  // .text at 0x100 plus a value of 0 gives 00000100; debug_other -1 prints as ffffffff and
  // debug_desc 0x12 as 0012 in DebuggingEntryLines.
  summary->value = sym->section->address + sym->value;
  summary->letter = '-';
  summary->name = sym->name;
  summary->debug_type = 0x24;
  summary->debug_other = -1;
  summary->debug_desc = 0x12;
  summary->debug_name = "FUN";
}

// Leaves fill_symbol_summary unset, unlike the debugging and numbered vectors below.
constinit const orx_target_vector fake_vector = {
    .target_name = "fake-test",
    .symbol_table_bound = fake_bound,
    .read_symbol_table = fake_read,
    .new_symbol = fake_new_symbol,
};

// The same vector with debug_summary, so every symbol becomes a debugging entry.
constinit const orx_target_vector fake_debug_vector = {
    .target_name = "fake-debug-test",
    .symbol_table_bound = fake_bound,
    .read_symbol_table = fake_read,
    .new_symbol = fake_new_symbol,
    .fill_symbol_summary = debug_summary,
};

// One object, fake.o, whose .text spans 0x100 to 0x140. Its symbols are pointers into storage that
// the fake vector reads through fake_symbols.
class Listing : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    fake.target = &fake_vector;
    fake.file_name = "fake.o";
    // Marks the object as having a symbol table; NoSymbolTableWarns clears it.
    fake.flags = FILE_HAS_SYMBOLS;
    text.name = ".text";
    text.flags = SECT_CODE | SECT_HAS_CONTENTS | SECT_ALLOC | SECT_LOAD;
    text.address = 0x100;
    text.size = 0x40;
    text.owner_file = &fake;
    // The vector callbacks are free functions and reach this fixture's symbols only through this
    // pointer, which TearDown clears.
    fake_symbols = &symbols;
    // In this layout each line is just the name, which is all the filter rows compare.
    settings.layout = layout_kind::just_symbols;
    set_value_width(32);
  }
  void TearDown() override {
    fake_symbols = nullptr;
    FrontEndTest::TearDown();
  }
  // Returns a pointer into storage, so each test reserves enough first; a reallocation during
  // push_back would leave earlier pointers dangling.
  asymbol* add(const char* name, orx_vma value, asection* section, flagword flags) {
    storage.push_back(asymbol{&fake, name, value, flags, section, {}});
    return &storage.back();
  }
  // The seven kinds of symbol the filters tell apart (and a debugging entry).
  void add_mixed_symbols() {
    // Sixteen places cover these eight symbols and the extra one the size test adds.
    storage.reserve(16);
    symbols = {add("glob", 0x0, &text, SYM_GLOBAL),
               add("loc", 0x10, &text, SYM_LOCAL),
               add("weakund", 0, &orx_und_section, SYM_WEAK),
               add("uniq", 0x18, &text, SYM_UNIQUE),
               add("dbg", 0x30, &text, SYM_LOCAL | SYM_DEBUGGING),
               add("und", 0, &orx_und_section, SYM_GLOBAL),
               add("com", 8, &orx_com_section, SYM_GLOBAL),
               add("weakdef", 0x20, &text, SYM_WEAK | SYM_GLOBAL)};
  }
  // Lists fake.o with no archive and returns what went to stdout.
  std::string list() {
    return captured_stdout([&] { list_object_symbols(&fake, nullptr); });
  }

  orx fake{};
  asection text{};
  std::vector<asymbol> storage;
  std::vector<asymbol*> symbols;
};

// One row per mix of the filter settings, with the names the listing must keep in name order.
struct filter_case {
  const char* label;
  bool debug, globals, undefined, defined, no_weak;
  const char* expected;
};

class ListingFilters : public Listing, public testing::WithParamInterface<filter_case> {};

// The settings are applied after add_mixed_symbols so every row filters the same eight symbols.
TEST_P(ListingFilters, KeepTheRightSymbols) {
  const filter_case& c = GetParam();
  add_mixed_symbols();
  settings.show_debugging = c.debug;
  settings.globals_only = c.globals;
  settings.only_undefined = c.undefined;
  settings.only_defined = c.defined;
  settings.drop_weak = c.no_weak;
  EXPECT_EQ(list(), c.expected);
}

// Default drops only the debugging dbg, and show_debugging brings it back. globals_only drops loc
// and keeps weak symbols even with drop_weak. only_undefined keeps und and weakund whatever else
// is set, only_defined drops both, and drop_weak alone drops weakdef and weakund.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListingFilters,
    testing::Values(
        filter_case{"Default", false, false, false, false, false,
                    "com\nglob\nloc\nund\nuniq\nweakdef\nweakund\n"},
        filter_case{"DebugSyms", true, false, false, false, false,
                    "com\ndbg\nglob\nloc\nund\nuniq\nweakdef\nweakund\n"},
        filter_case{"ExternOnly", false, true, false, false, false,
                    "com\nglob\nund\nuniq\nweakdef\nweakund\n"},
        filter_case{"UndefinedOnly", false, false, true, false, false, "und\nweakund\n"},
        filter_case{"DefinedOnly", false, false, false, true, false,
                    "com\nglob\nloc\nuniq\nweakdef\n"},
        filter_case{"NoWeak", false, false, false, false, true, "com\nglob\nloc\nund\nuniq\n"},
        filter_case{"ExternOnlyKeepsWeak", false, true, false, false, true,
                    "com\nglob\nund\nuniq\nweakdef\nweakund\n"},
        filter_case{"UndefinedBeatsTheOthers", false, true, true, false, true, "und\nweakund\n"},
        filter_case{"DebuggingStillNeedsA", false, false, false, true, true,
                    "com\nglob\nloc\nuniq\n"}),
    [](const testing::TestParamInfo<filter_case>& info) { return std::string(info.param.label); });

// The value is the section address plus the symbol value, so loc is 0x100 + 0x10 = 00000110; com
// shows its own value 8. Undefined symbols get eight blanks. The letters are C, T, t, U, u, W and
// w by kind, lower case for the local, unique and weak undefined ones.
TEST_F(Listing, BsdLinesBlankUndefinedValues) {
  add_mixed_symbols();
  settings.layout = layout_kind::bsd;
  set_value_width(32);
  EXPECT_EQ(list(),
            "00000008 C com\n"
            "00000100 T glob\n"
            "00000110 t loc\n"
            "         U und\n"
            "00000118 u uniq\n"
            "00000120 W weakdef\n"
            "         w weakund\n");
}

// At 64 bits the BSD value field and its blank are 16 wide. The POSIX line prints the value
// unpadded and a shorter blank, and the SysV line puts a 16-wide value column between bars.
TEST_F(Listing, SixtyFourBitBlanksAreSixteenSpacesExceptInPosix) {
  storage.reserve(4);
  symbols = {add("und", 0, &orx_und_section, SYM_GLOBAL), add("glob", 0, &text, SYM_GLOBAL)};
  settings.layout = layout_kind::bsd;
  set_value_width(64);
  EXPECT_EQ(list(), "0000000000000100 T glob\n                 U und\n");
  settings.layout = layout_kind::posix;
  set_value_width(64);
  EXPECT_EQ(list(), "glob T 100 \nund U         \n");
  settings.layout = layout_kind::sysv;
  set_value_width(64);
  EXPECT_EQ(
      list(),
      "glob                |0000000000000100|   T  |                  |                |     |\n"
      "und                 |                |   U  |                  |                |     |\n");
}

// At 64 bits the SysV column titles are spaced for a 16-digit value.
TEST_F(Listing, SysvHeaderFollowsTheWidth) {
  settings.layout = layout_kind::sysv;
  set_value_width(64);
  EXPECT_EQ(
      captured_stdout([] { current_layout().print_object_header("x.o"); }),
      "\n\nSymbols from x.o:\n\n"
      "Name                  Value           Class        Type         Size             Line  "
      "Section\n\n");
}

// Undefined symbols come first at address 0 with name breaking the tie, then com at 8, then the
// .text symbols from 0x100 up; descending reverses the whole list.
TEST_F(Listing, ByAddressPutsUndefinedFirstAndReversedLast) {
  add_mixed_symbols();
  settings.sort_order = sort_order_kind::by_address;
  EXPECT_EQ(list(), "und\nweakund\ncom\nglob\nloc\nuniq\nweakdef\n");
  settings.descending = true;
  EXPECT_EQ(list(), "weakdef\nuniq\nloc\nglob\ncom\nweakund\nund\n");
}

TEST_F(Listing, SizePassUsesNeighboursCommonValuesAndSectionEnds) {
  add_mixed_symbols();
  // twin shares loc's address, 0x110.
  symbols.push_back(add("twin", 0x10, &text, SYM_GLOBAL));
  settings.sort_order = sort_order_kind::by_size;
  settings.layout = layout_kind::bsd;
  set_value_width(32);
  // com: its value; glob: up to loc; loc: 0 (twin shares its address), dropped; twin: up to uniq;
  // uniq: up to weakdef; weakdef: to the end of .text. Undefined symbols are filtered out.
  EXPECT_EQ(list(),
            "00000008 C com\n"
            "00000008 T twin\n"
            "00000008 u uniq\n"
            "00000010 T glob\n"
            "00000020 W weakdef\n");
  // Descending lists the largest first: weakdef 0x20, glob 0x10, then the three of size 8 in
  // reverse of their ascending order. show_sizes adds the size after the value.
  settings.descending = true;
  settings.show_sizes = true;
  EXPECT_EQ(list(),
            "00000120 00000020 W weakdef\n"
            "00000100 00000010 T glob\n"
            "00000118 00000008 u uniq\n"
            "00000110 00000008 T twin\n"
            "00000008 00000008 C com\n");
}

// Without the symbol-table flag nothing reaches stdout and one warning reaches stderr;
// silence_no_symbols removes the warning.
TEST_F(Listing, NoSymbolTableWarns) {
  fake.flags = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(list(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "symscan: fake.o: no symbols\n");
  settings.silence_no_symbols = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(list(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The flag is set but the table is empty, which gives the same warning.
TEST_F(Listing, EmptyTableWarns) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(list(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "symscan: fake.o: no symbols\n");
}

// A slim LTO object warns on every listing, and the pending warning is cleared afterwards.
TEST_F(Listing, SlimLtoObjectWarnsEveryTime) {
  storage.reserve(2);
  symbols = {add("f", 0, &text, SYM_GLOBAL)};
  fake.lto_kind = orx_lto_slim;
  testing::internal::CaptureStderr();
  list();
  list();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "symscan: fake.o: plugin needed to handle lto object\n"
            "symscan: fake.o: plugin needed to handle lto object\n");
  EXPECT_FALSE(settings.lto_warning_pending);
}

// A marker symbol in the table warns only once across two listings, unlike the slim object above.
TEST_F(Listing, MarkerSymbolWarnsOncePerRun) {
  storage.reserve(2);
  symbols = {add("__qrv_lto_slim", 0, &text, SYM_LOCAL), add(nullptr, 0, &text, SYM_LOCAL)};
  testing::internal::CaptureStderr();
  list();
  list();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "symscan: fake.o: plugin needed to handle lto object\n");
}

// All four symbols sit at 0x100. Both the absent and the empty name print as nothing and sort
// before a and b.
TEST_F(Listing, AbsentNamesSortFirstAndPrintEmpty) {
  storage.reserve(4);
  symbols = {add("b", 0, &text, SYM_GLOBAL), add(nullptr, 0, &text, SYM_GLOBAL),
             add("", 0, &text, SYM_GLOBAL), add("a", 0, &text, SYM_GLOBAL)};
  settings.layout = layout_kind::posix;
  set_value_width(32);
  EXPECT_EQ(list(), " T 100 \n T 100 \na T 100 \nb T 100 \n");
  // The three symbols sorting before b have size 0 at the shared address and are dropped, as loc
  // is in the size test; b runs to the end of .text, 0x140 - 0x100 = 0x40.
  settings.sort_order = sort_order_kind::by_size;
  EXPECT_EQ(list(), "b T 100 40\n");  // only the last at the address gets a size
}

// By default an indirect function prints i whether it is global or local.
TEST_F(Listing, IfuncLettersApplyInTheLine) {
  storage.reserve(2);
  symbols = {add("g", 0, &text, SYM_GLOBAL | SYM_INDIRECT_FUNCTION),
             add("l", 0, &text, SYM_LOCAL | SYM_INDIRECT_FUNCTION)};
  settings.layout = layout_kind::bsd;
  set_value_width(32);
  EXPECT_EQ(list(), "00000100 i g\n00000100 i l\n");
  // The first letter of the string serves global symbols and the second local ones, so g becomes G
  // and l stays l.
  settings.ifunc_letters = "Gl";
  EXPECT_EQ(list(), "00000100 G g\n00000100 l l\n");
}

// The BSD line shows the value, the '-' letter, debug_other as eight hex digits, debug_desc as
// four, the right-aligned debug name and then the symbol name; SysV puts the same fields in its
// columns.
TEST_F(Listing, DebuggingEntryLines) {
  fake.target = &fake_debug_vector;
  storage.reserve(2);
  symbols = {add("fn", 0, &text, SYM_DEBUGGING)};
  settings.show_debugging = true;
  settings.layout = layout_kind::bsd;
  set_value_width(32);
  EXPECT_EQ(list(), "00000100 - ffffffff 0012   FUN fn\n");
  settings.layout = layout_kind::sysv;
  set_value_width(32);
  EXPECT_EQ(list(), "fn                  |00000100|   -  |               FUN|  0012|     |\n");
}

// name_every_line puts the archive and member before each line: lib.a:fake.o: in BSD and
// lib.a[fake.o]: in POSIX.
TEST_F(Listing, PrintFileNamePrefixesForMembers) {
  storage.reserve(2);
  symbols = {add("g", 0, &text, SYM_GLOBAL)};
  orx archive{};
  archive.file_name = "lib.a";
  settings.name_every_line = true;
  settings.layout = layout_kind::bsd;
  set_value_width(32);
  EXPECT_EQ(captured_stdout([&] { list_object_symbols(&fake, &archive); }),
            "lib.a:fake.o:00000100 T g\n");
  settings.layout = layout_kind::posix;
  set_value_width(32);
  EXPECT_EQ(captured_stdout([&] { list_object_symbols(&fake, &archive); }),
            "lib.a[fake.o]: g T 100 \n");
}

// sign is the expected sign of the comparison: -1, 0 or 1.
struct name_case {
  const char* a;
  const char* b;
  int sign;
};

class SymbolNameOrder : public testing::TestWithParam<name_case> {};

// The collation is chosen before comparing so the current locale takes effect, and the result is
// reduced to its sign.
TEST_P(SymbolNameOrder, AbsentThenEmptyThenCollation) {
  choose_name_collation();
  int r = compare_symbol_names(GetParam().a, GetParam().b);
  EXPECT_EQ((r > 0) - (r < 0), GetParam().sign);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, SymbolNameOrder,
    testing::Values(name_case{nullptr, nullptr, 0}, name_case{nullptr, "", -1},
                    name_case{"", nullptr, 1}, name_case{"", "", 0}, name_case{"", "a", -1},
                    name_case{"a", "", 1}, name_case{"B", "_", -1}, name_case{"_", "a", -1},
                    name_case{"abc", "abd", -1}, name_case{"same", "same", 0}));
// clang-format on

class SizePassOrder : public Listing {};

// .other starts at 0x108, so bbb at 0x8 is also at 0x110, the same address as the .text symbols at
// 0x10.
TEST_F(SizePassOrder, TieBreaksAtOneAddress) {
  asection other{};
  other.name = ".other";
  other.address = 0x108;
  other.size = 0x10;
  storage.reserve(8);
  asymbol* plain = add("aaa", 0x10, &text, SYM_GLOBAL);
  asymbol* marker = add("zz_qrv_compiled", 0x10, &text, SYM_LOCAL);
  asymbol* file_like = add("x.o", 0x10, &text, SYM_LOCAL);
  asymbol* file_flag = add("yyy", 0x10, &text, SYM_FILE);
  asymbol* higher_section = add("bbb", 0x8, &other, SYM_GLOBAL);  // also at 0x110
  asymbol* absent = add(nullptr, 0x10, &text, SYM_GLOBAL);
  std::vector<asymbol*> elements = {plain, marker, file_like, file_flag, higher_section, absent};
  // The comparators get no context from qsort, so the object and two scratch symbols go into
  // sort_context before any direct call.
  sort_context = {&fake, false, fake_new_symbol(&fake), fake_new_symbol(&fake)};
  std::qsort(elements.data(), elements.size(), sizeof(asymbol*), compare_for_size_pass);
  // The section at the lower address (.text) first; within it the compiler marker, then file
  // names (by name), then the rest by name with the absent name first.
  EXPECT_EQ(elements,
            (std::vector<asymbol*>{marker, file_like, file_flag, absent, plain, higher_section}));
}

// Every symbol summarises with its position in the table as its value, so a listing shows
// which of several equal symbols came first.
void numbered_summary(orx*, asymbol* sym, orx_symbol_summary* summary) {
  // user_data.i holds the symbol's position in the table, set by each test that uses this vector.
  summary->value = sym->user_data.i;
  summary->letter = 'T';
  summary->name = sym->name;
}

// Its flavour is COFF, so that big listings render their lines on several threads as a COFF
// object's do (the symbols have no COFF records of their own).
constinit const orx_target_vector fake_numbered_vector = {
    .target_name = "fake-numbered-test",
    .flavour = orx_flavour_coff,
    .symbol_table_bound = fake_bound,
    .read_symbol_table = fake_read,
    .new_symbol = fake_new_symbol,
    .fill_symbol_summary = numbered_summary,
};

// The comparator of the order the settings choose.
int (*comparator_of_settings())(const void*, const void*) {
  // Only name and address orders are mapped; these tests use it with no other order.
  if (settings.sort_order == sort_order_kind::by_address)
    return settings.descending ? compare_by_address_reversed : compare_by_address;
  return settings.descending ? compare_by_name_reversed : compare_by_name;
}

// The posix lines of numbered symbols in the given order.
std::string numbered_lines(const std::vector<asymbol*>& order) {
  // Rebuilds the POSIX line the listing prints for a numbered symbol: name, T, its position in hex
  // and an empty size, with an absent name printed as nothing.
  std::string lines;
  for (asymbol* sym : order) {
    char value[24];
    // " T ", at most eight hex digits, a space, the newline and the terminator use 14 of the 24
    // bytes.
    std::snprintf(value, sizeof value, " T %x \n", static_cast<unsigned>(sym->user_data.i));
    lines += std::string(sym->name ? sym->name : "") + value;
  }
  return lines;
}

// The pair is the sort order and whether it is descending.
class ListingOrder : public Listing,
                     public testing::WithParamInterface<std::pair<sort_order_kind, bool>> {};

// The pass orders as a stable sort with the comparators does, ties included: names that share
// their first eight bytes, are eight bytes long, repeat, are empty or absent, at repeated
// addresses, defined and undefined.
TEST_P(ListingOrder, MatchesAStableSortByTheComparators) {
  fake.target = &fake_numbered_vector;
  asection other{};
  other.name = ".other";
  other.address = 0x108;
  other.size = 0x10;
  // Fourteen names with repeats, prefixes of one another, an empty name and an absent one.
  const char* names[] = {"prefix__b", "prefix__", "prefix__a", "prefix_",   "b", "B", "_",
                         "",          nullptr,    "a",         "prefix__a", "b", "",  nullptr};
  asection* sections[] = {&text, &other, &orx_und_section};
  storage.reserve(64);
  for (unsigned i = 0; i < 42; ++i) {
    // 5 and 14 share no factor, so (i*5)%14 visits every name. Values cycle through 0, 24, 16 and
    // 8 (i = 0 to 3), and sections cycle through .text, .other and undefined, which gives equal
    // names at equal addresses.
    asymbol* sym = add(names[(i * 5) % 14], (i * 7) % 4 * 8, sections[i % 3], SYM_GLOBAL);
    sym->user_data.i = i;
    symbols.push_back(sym);
  }
  settings.sort_order = GetParam().first;
  settings.descending = GetParam().second;
  settings.layout = layout_kind::posix;
  set_value_width(32);

  // The expected order is the table order stable-sorted by the same comparator, so symbols that
  // compare equal must keep their table order.
  std::vector<asymbol*> expected = symbols;
  sort_context = {&fake, false, fake_new_symbol(&fake), fake_new_symbol(&fake)};
  int (*compare)(const void*, const void*) = comparator_of_settings();
  // The comparators take pointers to array elements, so the lambda passes the addresses of the two
  // pointers and turns the three-way result into less-than.
  std::stable_sort(expected.begin(), expected.end(),
                   [&](asymbol* const& a, asymbol* const& b) { return compare(&a, &b) < 0; });
  EXPECT_EQ(list(), numbered_lines(expected));
}

INSTANTIATE_TEST_SUITE_P(Orders, ListingOrder,
                         testing::Values(std::pair{sort_order_kind::by_name, false},
                                         std::pair{sort_order_kind::by_name, true},
                                         std::pair{sort_order_kind::by_address, false},
                                         std::pair{sort_order_kind::by_address, true}),
                         [](const auto& info) {
                           return std::string(info.param.first == sort_order_kind::by_address
                                                  ? "ByAddress"
                                                  : "ByName") +
                                  (info.param.second ? "Reversed" : "");
                         });

// Compact elements that are not symbol pointers: 12-byte records holding a table position,
// turned into symbols whose names live in one buffer that the next conversion overwrites.
struct wide_element {
  // Holds the symbol's position in fake_symbols; the padding makes an element 12 bytes, not the
  // size of a pointer.
  uint32_t index;
  uint32_t unused[2];
};

// Builds a malloc'd array of records numbered by their position and reports their 12-byte size.
long wide_read(orx*, bool, void** array, unsigned* element_size) {
  std::size_t n = fake_symbols->size();
  auto* elements = static_cast<wide_element*>(std::malloc(n * sizeof(wide_element)));
  for (std::size_t i = 0; i < n; ++i) elements[i] = {static_cast<uint32_t>(i), {0, 0}};
  *array = elements;
  *element_size = sizeof(wide_element);
  return static_cast<long>(n);
}

// Copies the table symbol into scratch and moves its name into one static buffer. The next
// conversion overwrites that name, so a comparison cannot rely on the first name once the second
// element is converted.
asymbol* wide_to_symbol(orx*, bool, const void* element, asymbol* scratch) {
  static char name[32];
  wide_element e;
  std::memcpy(&e, element, sizeof e);
  *scratch = *(*fake_symbols)[e.index];
  if (scratch->name) {
    std::snprintf(name, sizeof name, "%s", scratch->name);
    scratch->name = name;
  }
  return scratch;
}

// Sets no pointer-table reader, so the listing can only reach symbols through the compact
// elements.
constinit const orx_target_vector fake_wide_vector = {
    .target_name = "fake-wide-test",
    .new_symbol = fake_new_symbol,
    .fill_symbol_summary = numbered_summary,
    .read_compact_symbols = wide_read,
    .compact_to_symbol = wide_to_symbol,
};

// The absent name sorts before the empty one and the two b's keep table order (1, then 5).
// Descending reverses the names but keeps 1 before 5.
TEST_F(Listing, ElementsOtherThanPointersSortByTheirOwnNames) {
  fake.target = &fake_wide_vector;
  storage.reserve(8);
  const char* names[] = {"prefix__d", "b", nullptr, "prefix__c", "a", "b", ""};
  for (unsigned i = 0; i < 7; ++i) {
    asymbol* sym = add(names[i], 0, &text, SYM_GLOBAL);
    sym->user_data.i = i;
    symbols.push_back(sym);
  }
  settings.layout = layout_kind::posix;
  set_value_width(32);
  EXPECT_EQ(list(), " T 2 \n T 6 \na T 4 \nb T 1 \nb T 5 \nprefix__c T 3 \nprefix__d T 0 \n");
  settings.descending = true;
  EXPECT_EQ(list(), "prefix__d T 0 \nprefix__c T 3 \nb T 1 \nb T 5 \na T 4 \n T 6 \n T 2 \n");
}

// Names that stress a collating locale: mixed case, underscores and other punctuation, digits,
// non-ASCII letters, combining marks, invalid UTF-8, and names equal under collation but
// different in bytes, many of them sharing long prefixes.
std::vector<std::string> collation_stress_names(std::size_t count) {
  // Every piece is non-empty, so each name has at least one byte.
  static const char* const pieces[] = {"a",
                                       "b",
                                       "A",
                                       "B",
                                       "z",
                                       "Z",
                                       "_",
                                       "__",
                                       "0",
                                       "1",
                                       "9",
                                       "10",
                                       ".",
                                       "$",
                                       "@",
                                       "?",
                                       "-",
                                       "<",
                                       "\xc3\xa9",
                                       "\xc3\x89",
                                       "e",
                                       "E",
                                       "ss",
                                       "\xc3\x9f",
                                       "\xc3\xa4",
                                       "a\xcc\x88",
                                       "\xff",
                                       "\xc3",
                                       "\x80",
                                       "\x01",
                                       "~",
                                       "'",
                                       "_ZN3foo",
                                       "zz_qrv_compiled_",
                                       "\xc4\xb1",
                                       "I",
                                       "\xef\xac\x81",
                                       "fi",
                                       "a_shared_prefix_of_more_than_three_key_words_"};
  std::vector<std::string> names;
  // A fixed seed makes the names identical on every run; the state wraps modulo 2^32, and next
  // drops its low 8 bits.
  uint32_t state = 20261214;
  auto next = [&] {
    state = state * 1103515245 + 12345;
    return state >> 8;
  };
  while (names.size() < count) {
    std::string name;
    // Each name is one to seven pieces.
    for (unsigned n = 1 + next() % 7; n > 0; --n) name += pieces[next() % std::size(pieces)];
    names.push_back(name);
    // A near neighbour: one piece inserted, or the case of one byte flipped.
    std::string near = name;
    // The name is non-empty, so both the insertion point and the byte index are in range.
    if (next() % 2)
      near.insert(next() % (near.size() + 1), pieces[next() % std::size(pieces)]);
    else
      near[next() % near.size()] ^= 0x20;
    // A name holding a NUL would be cut short as a C string, so such a neighbour is not kept.
    if (near.find('\0') == std::string::npos) names.push_back(near);
  }
  return names;
}

struct locale_order_case {
  const char* locale;
  sort_order_kind order;
  bool descending;
  // 40000 names by default; one row raises it.
  std::size_t count = 40000;
};

class ListingInLocale : public Listing, public testing::WithParamInterface<locale_order_case> {
 protected:
  void SetUp() override {
    Listing::SetUp();
    // A locale the system lacks skips the test rather than failing it.
    if (!std::setlocale(LC_COLLATE, GetParam().locale)) GTEST_SKIP() << "no such locale";
    // The collation is chosen again after the locale changes, and TearDown restores C and chooses
    // again so later tests compare in C.
    choose_name_collation();
  }
  void TearDown() override {
    std::setlocale(LC_COLLATE, "C");
    choose_name_collation();
    Listing::TearDown();
  }
};

// Enough symbols for the filter and the ordering (and with the most, the rendering of lines) to
// split their work between threads; the order is the one the C library's qsort gives with the
// comparators, ties included, and the compiler marker among them is warned about once.
TEST_P(ListingInLocale, OrdersAsQsortByTheComparators) {
  fake.target = &fake_numbered_vector;
  std::vector<std::string> names = collation_stress_names(GetParam().count);
  // Adds an empty name and the LTO marker; the loop then adds an absent name at i == names.size().
  names.push_back("");
  names.push_back("__qrv_lto_slim");
  asection* sections[] = {&text, &orx_und_section};
  storage.reserve(names.size() + 1);
  std::vector<asymbol*> expected;
  for (std::size_t i = 0; i <= names.size(); ++i) {
    const char* name = i < names.size() ? names[i].c_str() : nullptr;
    // Every seventh symbol is a debugging one, which the filter drops.
    flagword flags = i % 7 == 3 ? SYM_DEBUGGING : SYM_GLOBAL;
    // The bool index makes every fifth symbol undefined; values run through (i*7)%64.
    asymbol* sym = add(name, (i * 7) % 64, sections[i % 5 == 0], flags);
    sym->user_data.i = i;
    symbols.push_back(sym);
    // The expected list leaves out the debugging symbols just as the filter does.
    if (flags != SYM_DEBUGGING) expected.push_back(sym);
  }
  settings.sort_order = GetParam().order;
  settings.descending = GetParam().descending;
  settings.layout = layout_kind::posix;
  set_value_width(32);

  sort_context = {&fake, false, fake_new_symbol(&fake), fake_new_symbol(&fake)};
  // Sorted with qsort, not a stable sort, so symbols that compare equal are expected in qsort's
  // order.
  std::qsort(expected.data(), expected.size(), sizeof(asymbol*), comparator_of_settings());
  testing::internal::CaptureStderr();
  // EXPECT_TRUE on the comparison reports a mismatch without printing both listings.
  EXPECT_TRUE(list() == numbered_lines(expected));
  // The marker appears once among tens of thousands of symbols and gives exactly one warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "symscan: fake.o: plugin needed to handle lto object\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Orders, ListingInLocale,
    testing::Values(locale_order_case{"en_US.UTF-8", sort_order_kind::by_name, false},
                    locale_order_case{"en_US.UTF-8", sort_order_kind::by_name, true},
                    locale_order_case{"en_US.UTF-8", sort_order_kind::by_address, false},
                    locale_order_case{"C", sort_order_kind::by_name, false},
                    locale_order_case{"C", sort_order_kind::by_name, true},
                    locale_order_case{"C", sort_order_kind::by_name, false, 160000},
                    locale_order_case{"C", sort_order_kind::by_address, true}),
    [](const auto& info) {
      // Builds the test name from the locale, the order, the direction and the larger count.
      std::string name = info.param.locale[0] == 'C' ? "C" : "EnUs";
      name += info.param.order == sort_order_kind::by_address ? "ByAddress" : "ByName";
      name += info.param.descending ? "Reversed" : "";
      return name + (info.param.count > 40000 ? "Many" : "");
    });
// clang-format on

TEST(LtoMarker, NamesOnlyTheTwoSpellings) {
  // Exactly two or three leading underscores match; one or four do not, and a null name is no
  // marker.
  EXPECT_TRUE(is_lto_marker_name("__qrv_lto_slim"));
  EXPECT_TRUE(is_lto_marker_name("___qrv_lto_slim"));
  EXPECT_FALSE(is_lto_marker_name("_qrv_lto_slim"));
  EXPECT_FALSE(is_lto_marker_name("____qrv_lto_slim"));
  EXPECT_FALSE(is_lto_marker_name(nullptr));
}

}  // namespace
