// Synthetic "@plt" symbols for every i386 PLT layout, and the relocations they are matched with.
#include <cstdlib>
#include <map>

#include "tests/unit/orx/elf/elf-test-util.h"

using elf_test::elf_file;
using elf_test::report_capture;

namespace {

// Owns the symbol block returned by `orx_make_synthetic_symbols` and releases it with std::free
// when the test ends. `count` may be zero or negative when nothing was made.
struct made_symbols {
  long count = 0;
  asymbol* block = nullptr;
  ~made_symbols() { std::free(block); }
  // Name -> (section name, value).
  std::map<std::string, std::pair<std::string, orx_vma>> by_name() const {
    std::map<std::string, std::pair<std::string, orx_vma>> out;
    // Keys the made symbols by name. Two symbols with the same name would leave only the later
    // one.
    for (long i = 0; i < count; ++i) out[block[i].name] = {block[i].section->name, block[i].value};
    return out;
  }
};

// Passes no static symbols and the whole dynamic table, then stores the returned count and block
// in `made`.
void make_synthetic(elf_file& f, made_symbols* made) {
  std::vector<asymbol*> dynamic = f.symbols(true);
  made->count = orx_make_synthetic_symbols(f.get(), 0, nullptr, static_cast<long>(dynamic.size()),
                                           dynamic.data(), &made->block);
}

// The expected section and entry offsets for one hand-made PLT fixture.
struct plt_row {
  const char* fixture;
  const char* section;
  std::map<std::string, orx_vma> symbols;  // name -> value (offset in the PLT section)
};

class ElfPlt : public testing::TestWithParam<plt_row> {};

// The count must match the row exactly. Each synthetic symbol must be flagged synthetic, must not
// be a section symbol, must carry a binding, and must be owned by the file.
TEST_P(ElfPlt, OneSymbolPerEntry) {
  const plt_row& row = GetParam();
  elf_file f(row.fixture);
  ASSERT_TRUE(f.ok());
  made_symbols made;
  make_synthetic(f, &made);
  ASSERT_EQ(made.count, static_cast<long>(row.symbols.size())) << row.fixture;
  auto got = made.by_name();
  for (const auto& [name, value] : row.symbols) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << row.fixture << " " << name;
    EXPECT_EQ(it->second.first, row.section) << name;
    EXPECT_EQ(it->second.second, value) << name;
  }
  for (long i = 0; i < made.count; ++i) {
    const asymbol& s = made.block[i];
    EXPECT_TRUE(s.flags & SYM_SYNTHETIC);
    EXPECT_FALSE(s.flags & SYM_SECTION);
    // At least one of the two binding bits must be set.
    EXPECT_TRUE(s.flags & (SYM_GLOBAL | SYM_LOCAL));
    EXPECT_EQ(s.owner, f.get());
  }
}

// ld.lld orders PLT entries by first use, so the lld-made rows give the set of entry offsets
// through the names it must contain; the hand-made ".plt.got" rows fix every offset.
INSTANTIATE_TEST_SUITE_P(
    HandMade, ElfPlt,
    testing::Values(
        plt_row{"plt-got",
                ".plt.got",
                {{"got_first@plt", 0}, {"got_second@plt", 8}, {"got_third+0x10@plt", 16}}},
        plt_row{"plt-got-pic",
                ".plt.got",
                {{"got_first@plt", 0}, {"got_second@plt", 8}, {"got_third+0x10@plt", 16}}},
        plt_row{"plt-got-ibt",
                ".plt.got",
                {{"got_first@plt", 0}, {"got_second@plt", 16}, {"got_third+0x10@plt", 32}}},
        plt_row{"plt-got-negative",
                ".plt.got",
                {{"got_first@plt", 0},
                 {"got_second@plt", 8},
                 {"got_third+0xfffffffffffffff0@plt", 16}}}));

// For a linked program: the PLT section, the offset of its lowest entry, and the names its entries
// must carry.
struct lld_row {
  const char* fixture;
  const char* section;
  orx_vma first_offset;
  std::vector<std::string> names;
};

class ElfLldPlt : public testing::TestWithParam<lld_row> {};

// Entry order varies, so offsets are sorted and must step by 16 from first_offset. With four names
// in .plt from 16 that gives 16, 32, 48 and 64; in .plt.sec from 0 it gives 0, 16, 32 and 48.
TEST_P(ElfLldPlt, EveryCalledFunctionGetsAnEntry) {
  const lld_row& row = GetParam();
  elf_file f(row.fixture);
  ASSERT_TRUE(f.ok());
  made_symbols made;
  make_synthetic(f, &made);
  ASSERT_EQ(made.count, static_cast<long>(row.names.size())) << row.fixture;
  auto got = made.by_name();
  std::vector<orx_vma> offsets;
  for (const std::string& name : row.names) {
    auto it = got.find(name);
    ASSERT_NE(it, got.end()) << row.fixture << " " << name;
    EXPECT_EQ(it->second.first, row.section);
    offsets.push_back(it->second.second);
  }
  std::sort(offsets.begin(), offsets.end());
  for (std::size_t i = 0; i < offsets.size(); ++i)
    EXPECT_EQ(offsets[i], row.first_offset + 16 * i) << row.fixture;
}

// The four functions the programs call through the PLT.
const std::vector<std::string> prog_calls = {"api@plt", "dep_add@plt", "dep_neg@plt",
                                             "exported@plt"};

// For .plt the lowest entry sits at offset 16, while .plt.sec entries start at 0. ver.so calls
// only two functions.
INSTANTIATE_TEST_SUITE_P(
    Linked, ElfLldPlt,
    testing::Values(lld_row{"prog-lazy", ".plt", 16, prog_calls},
                    lld_row{"prog-now", ".plt", 16, prog_calls},
                    lld_row{"prog-pie", ".plt", 16, prog_calls},
                    lld_row{"prog-ibt", ".plt.sec", 0, prog_calls},
                    lld_row{"prog-ibt-pie", ".plt.sec", 0, prog_calls},
                    lld_row{"ver.so", ".plt", 16, {"dep_add@plt", "dep_mul@plt"}}));

// An object and a header-less program both yield no synthetic symbols. The count is zero or
// negative, and no block is allocated.
TEST(ElfPltEdges, ObjectsAndFilesWithoutDynamicSymbolsMakeNone) {
  for (const char* name : {"basic.o", "prog-noshdr-sysv"}) {
    elf_file f(name);
    ASSERT_TRUE(f.ok());
    made_symbols made;
    make_synthetic(f, &made);
    EXPECT_LE(made.count, 0) << name;
    EXPECT_EQ(made.block, nullptr) << name;
  }
}

// With the PLT relocation section retyped, its section index is found by name first. The result
// must be that no entries are made and no block is allocated.
TEST(ElfPltEdges, PltWithoutRelocationsMakesNoneAndReadsNothingWild) {
  elf_test::image img = elf_test::load_image("prog-lazy");
  unsigned rel = img.find_section(".rel.plt");
  ASSERT_NE(rel, 0u);
  img.set_section_field(rel, elf_test::image::sh_type, 1);  // PROGBITS
  elf_file f("plt-without-relocs", img.bytes);
  ASSERT_TRUE(f.ok());
  made_symbols made;
  make_synthetic(f, &made);
  EXPECT_LE(made.count, 0);
  EXPECT_EQ(made.block, nullptr);
}

// Passing the static symbols as well does not change the result: one synthetic symbol for each of
// the four PLT calls.
TEST(ElfPltEdges, StaticCallerPassesTheDynamicSymbols) {
  elf_file f("prog-lazy");
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> statics = f.symbols(false);
  std::vector<asymbol*> dynamic = f.symbols(true);
  asymbol* block = nullptr;
  long made = orx_make_synthetic_symbols(f.get(), static_cast<long>(statics.size()), statics.data(),
                                         static_cast<long>(dynamic.size()), dynamic.data(), &block);
  EXPECT_EQ(made, 4);
  std::free(block);
}

// ---------------------------------------------------------------------------------------------
// Relocations.

TEST(ElfRelocs, StaticRelocationsOfAnObject) {
  elf_file f("basic.o");
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> symbols = f.symbols(false);
  // The null entry terminates the symbol array handed to the relocation reader.
  symbols.push_back(nullptr);
  asection* text = orx_find_section(f.get(), ".text");
  ASSERT_NE(text, nullptr);
  long bound = orx_reloc_table_bound(f.get(), text);
  // The bound is in bytes and includes a terminator. For example, 3 relocations with 4-byte
  // pointers give (3 + 1) × 4 = 16.
  ASSERT_EQ(bound, static_cast<long>((text->relocation_count + 1) * sizeof(arelent*)));
  std::vector<arelent*> relocs(static_cast<std::size_t>(bound) / sizeof(arelent*));
  long count = orx_read_relocs(f.get(), text, relocs.data(), symbols.data());
  ASSERT_EQ(count, static_cast<long>(text->relocation_count));
  // The reader must null-terminate the array right after the last relocation.
  EXPECT_EQ(relocs[static_cast<std::size_t>(count)], nullptr);
  bool call_found = false;
  for (long i = 0; i < count; ++i) {
    const arelent* r = relocs[static_cast<std::size_t>(i)];
    ASSERT_NE(r->howto, nullptr);
    // i386 objects use REL entries, so addends live in the section contents. The howto is
    // partial-in-place, and the stored addend is 0.
    EXPECT_TRUE(r->howto->partial_inplace);
    EXPECT_EQ(r->addend, 0u);
    EXPECT_LT(r->address, text->size);
    ASSERT_NE(r->sym_ptr_ptr, nullptr);
    ASSERT_NE(*r->sym_ptr_ptr, nullptr);
    if (std::string((*r->sym_ptr_ptr)->name) == "ext_func") {
      call_found = true;
      EXPECT_EQ(r->howto->type, 4u);  // R_386_PLT32
      EXPECT_STREQ(r->howto->name, "R_386_PLT32");
      EXPECT_TRUE(r->howto->pc_relative);
    }
  }
  EXPECT_TRUE(call_found);
}

TEST(ElfRelocs, BadSymbolIndexGetsTheUndefinedSymbol) {
  elf_test::image img = elf_test::load_image("basic.o");
  unsigned rel = img.find_section(".rel.text");
  ASSERT_NE(rel, 0u);
  std::size_t first = img.section_field(rel, elf_test::image::sh_offset);
  // An Elf32_Rel entry holds r_offset, then r_info at byte 4. r_info keeps the symbol index in its
  // upper 24 bits and the type in its low 8, so this sets index 0xfffff with type 1.
  img.put32(first + 4, (0xfffffu << 8) | 1);  // symbol 0xfffff, R_386_32
  report_capture capture;
  elf_file f("bad-index.o", img.bytes);
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> symbols = f.symbols(false);
  symbols.push_back(nullptr);
  asection* text = orx_find_section(f.get(), ".text");
  // One slot per relocation plus the terminator.
  std::vector<arelent*> relocs(text->relocation_count + 1);
  ASSERT_GT(orx_read_relocs(f.get(), text, relocs.data(), symbols.data()), 0);
  // An out-of-range symbol index is replaced by the undefined section's symbol, and the message
  // gives the index in decimal.
  EXPECT_EQ(*relocs[0]->sym_ptr_ptr, orx_und_section.section_symbol);
  EXPECT_TRUE(capture.saw("bad-index.o: relocation 0 has invalid symbol index 1048575"));
}

TEST(ElfRelocs, DynamicRelocationsKeepAbsoluteAddresses) {
  elf_file f("prog-lazy");
  ASSERT_TRUE(f.ok());
  std::vector<asymbol*> dynamic = f.symbols(true);
  long bound = f.get()->target->dynamic_reloc_table_bound(f.get());
  ASSERT_GT(bound, static_cast<long>(sizeof(arelent*)));
  std::vector<arelent*> relocs(static_cast<std::size_t>(bound) / sizeof(arelent*));
  // Dynamic relocations are read through the target vector's own hooks, with the dynamic symbols
  // as their table.
  long count = f.get()->target->read_dynamic_relocs(f.get(), relocs.data(), dynamic.data());
  ASSERT_GE(count, 4);
  int slots = 0;
  for (long i = 0; i < count; ++i) {
    const arelent* r = relocs[static_cast<std::size_t>(i)];
    // Dynamic relocation addresses stay absolute image addresses rather than section offsets.
    EXPECT_GE(r->address, 0x400000u);
    if (r->howto && r->howto->type == 7) ++slots;  // R_386_JUMP_SLOT
  }
  // There is one jump-slot relocation for each of the four functions called through the PLT.
  EXPECT_EQ(slots, 4);
}

}  // namespace
