// COFF relocations: symbols by raw index, the absolute symbol for bad or missing indexes,
// addends, PC-relative kinds, illegal types and tables beyond the file.
#include "tests/unit/orx/coff/coff-test-support.h"

using namespace coff_test;

namespace {

// .text at address `address` with the relocations given; symbols:
//   raw 0-1 .text (section symbol with aux)   raw 2 _ext (defined in .text at 4)
//   raw 3   _common (size 16)                 raw 4 _undef
coff_builder with_relocs(std::vector<coff_reloc> relocs, uint32_t address = 0) {
  coff_builder b;
  // The 0x20 bytes of data cover every relocation offset used below; the largest is 0x11.
  coff_section_spec text{.name = ".text",
                         .characteristics = 0x60500020,
                         .data = bytes(0x20, 0x90),
                         .address = address};
  // Relocations are written as {address, raw symbol index, type}, and the tests read them back
  // that way: {0x01, 2, 20} gives address 1, symbol _ext and type 20.
  text.relocs = std::move(relocs);
  b.sections.push_back(text);
  // The aux record takes raw index 1, so each later symbol's raw index is one above its place in
  // this list.
  b.symbols.push_back({.name = ".text",
                       .section = 1,
                       .storage_class = 3,
                       .aux = {aux_section(0x20, 0, 0, 0, 0, 0)}});
  b.symbols.push_back({.name = "_ext", .value = 4, .section = 1, .type = 0x20});
  // Section 0 with a nonzero value makes _common a common symbol whose value is its size. The
  // relocation tests see that size as an addend of -16.
  b.symbols.push_back({.name = "_common", .value = 16, .section = 0});
  b.symbols.push_back({.name = "_undef", .section = 0});
  return b;
}

// Reads a section's relocations the way a caller would: size the array from the bound, then fill
// it. count stays -1 when the bound fails, and takes the -1 that orx_read_relocs returns when the
// read fails.
struct reloc_list {
  std::vector<arelent*> relocs;
  long count = -1;
  reloc_list(orx* abfd, asection* section, asymbol** symbols) {
    long bound = orx_reloc_table_bound(abfd, section);
    if (bound < 0) return;
    // The bound is in bytes and includes one slot for the terminating null, so five relocations
    // give six pointers.
    relocs.resize(static_cast<std::size_t>(bound) / sizeof(arelent*));
    count = orx_read_relocs(abfd, section, relocs.data(), symbols);
  }
};

// Follows the relocation's pointer to its symbol slot. Use it only on relocations from a
// successful read.
const char* symbol_name(const arelent* r) { return (*r->sym_ptr_ptr)->name; }

}  // namespace

TEST(CoffRelocs, SymbolsAddendsAndKinds) {
  report_capture capture;
  memory_object obj(
      with_relocs({{0x01, 2, 20}, {0x05, 3, 6}, {0x09, 4, 6}, {0x0d, 0, 7}, {0x11, 2, 11}})
          .build());
  ASSERT_TRUE(obj.recognize());
  symbol_list symbols(obj.abfd);
  asection* text = obj.abfd->sections;
  // Five relocations plus the null terminator, at 8 bytes a pointer.
  EXPECT_EQ(orx_reloc_table_bound(obj.abfd, text), 6 * 8);
  reloc_list list(obj.abfd, text, symbols.symbols.data());
  ASSERT_EQ(list.count, 5);
  // The read stores a null after the last relocation, in the sixth slot.
  EXPECT_EQ(list.relocs[5], nullptr);
  EXPECT_STREQ(symbol_name(list.relocs[0]), "_ext");
  EXPECT_EQ(list.relocs[0]->address, 1u);
  EXPECT_EQ(list.relocs[0]->addend, 0u);
  EXPECT_TRUE(list.relocs[0]->howto->pc_relative);
  EXPECT_EQ(list.relocs[0]->howto->type, 20u);
  EXPECT_STREQ(symbol_name(list.relocs[1]), "_common");
  // Against the common symbol the addend is minus its size: 16 becomes -16, wrapped in the
  // unsigned orx_vma.
  EXPECT_EQ(list.relocs[1]->addend, static_cast<orx_vma>(-16));
  EXPECT_STREQ(symbol_name(list.relocs[2]), "_undef");
  EXPECT_EQ(list.relocs[2]->addend, 0u);
  // Raw index 0 is the section symbol. Raw index 2 resolved to _ext above, so the aux record at
  // raw 1 is stepped over.
  EXPECT_STREQ(symbol_name(list.relocs[3]), ".text");
  EXPECT_FALSE(list.relocs[3]->howto->pc_relative);
  EXPECT_EQ(list.relocs[4]->howto->type, 11u);
  EXPECT_TRUE(capture.reports().empty());
  // A second read hands out the same relocations.
  reloc_list again(obj.abfd, text, symbols.symbols.data());
  ASSERT_EQ(again.count, 5);
  // Pointers are compared, so the second read returns the same arelent objects as the first, not
  // new ones.
  EXPECT_EQ(again.relocs[1], list.relocs[1]);
}

TEST(CoffRelocs, SectionAddressShiftsAddressesAndAddends) {
  // With .text at 0x100, the relocation addresses 0x105, 0x109 and 0x10d are given in the
  // section's address space.
  memory_object obj(with_relocs({{0x105, 2, 6}, {0x109, 2, 20}, {0x10d, 3, 20}}, 0x100).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list symbols(obj.abfd);
  reloc_list list(obj.abfd, obj.abfd->sections, symbols.symbols.data());
  ASSERT_EQ(list.count, 3);
  // The section's address is subtracted: 0x105 - 0x100 = 5.
  EXPECT_EQ(list.relocs[0]->address, 5u);
  // Type 6 against _ext, which is defined in .text, takes minus the section address as its addend.
  EXPECT_EQ(list.relocs[0]->addend, static_cast<orx_vma>(-0x100));
  // PC-relative kinds get the section's address back.
  EXPECT_EQ(list.relocs[1]->addend, 0u);
  // The common symbol under type 20 gets -16 from its size plus 0x100 back from the PC-relative
  // rule, 0xf0 in all.
  EXPECT_EQ(list.relocs[2]->addend, static_cast<orx_vma>(-16 + 0x100));
}

TEST(CoffRelocs, BadSymbolIndexGetsTheAbsoluteSymbol) {
  report_capture capture;
  memory_object obj(
      with_relocs({{0x01, 999, 6}, {0x05, 0xffffffff, 6}, {0x09, 0x80000000, 20}}).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list symbols(obj.abfd);
  reloc_list list(obj.abfd, obj.abfd->sections, symbols.symbols.data());
  ASSERT_EQ(list.count, 3);
  for (int i = 0; i < 3; ++i) {
    // Each bad index resolves to the absolute section's symbol with addend 0, whatever the type.
    EXPECT_EQ(list.relocs[i]->sym_ptr_ptr, &orx_abs_section.section_symbol);
    EXPECT_EQ(list.relocs[i]->addend, 0u) << i;
  }
  // There are three bad indexes but only two warnings: 0xffffffff, which is -1 as a signed index,
  // resolves without a report.
  ASSERT_EQ(capture.reports().size(), 2u);
  EXPECT_EQ(capture.reports()[0], "t.obj: warning: illegal symbol index 999 in relocs");
  // The index is printed signed, so 0x80000000 appears as -2147483648.
  EXPECT_EQ(capture.reports()[1], "t.obj: warning: illegal symbol index -2147483648 in relocs");
}

TEST(CoffRelocs, WithoutSymbolsEveryRelocationUsesTheAbsoluteSymbol) {
  memory_object obj(with_relocs({{0x01, 3, 6}, {0x05, 2, 6}}).build());
  ASSERT_TRUE(obj.recognize());
  // With a null symbol array, even index 3, the common symbol, gets the absolute symbol and no -16
  // addend.
  reloc_list list(obj.abfd, obj.abfd->sections, nullptr);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.relocs[0]->sym_ptr_ptr, &orx_abs_section.section_symbol);
  EXPECT_EQ(list.relocs[0]->addend, 0u);
}

TEST(CoffRelocs, SymbolsOfAnotherDescriptorUseThisDescriptorsRecords) {
  bytes data = with_relocs({{0x01, 3, 6}, {0x05, 2, 6}, {0x09, 5000, 6}}).build();
  memory_object obj(data);
  memory_object other(data, nullptr, "other.obj");
  ASSERT_TRUE(obj.recognize());
  ASSERT_TRUE(other.recognize());
  symbol_list foreign(other.abfd);
  // The symbol array comes from a second descriptor over the same bytes, so the relocations point
  // at that descriptor's symbols.
  reloc_list list(obj.abfd, obj.abfd->sections, foreign.symbols.data());
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ((*list.relocs[0]->sym_ptr_ptr)->owner, other.abfd);
  // The addend still comes from this descriptor's raw records, where index 3 is the common symbol
  // of size 16.
  EXPECT_EQ(list.relocs[0]->addend, static_cast<orx_vma>(-16));
  EXPECT_EQ(list.relocs[1]->addend, 0u);
  // Index 5000 is past the table. It gets addend 0 and does not fail the read.
  EXPECT_EQ(list.relocs[2]->addend, 0u);
}

TEST(CoffRelocs, IllegalTypeFailsTheRead) {
  report_capture capture;
  memory_object obj(with_relocs({{0x01, 2, 6}, {0x07, 2, 21}}).build());
  ASSERT_TRUE(obj.recognize());
  symbol_list symbols(obj.abfd);
  reloc_list list(obj.abfd, obj.abfd->sections, symbols.symbols.data());
  // The valid first relocation does not help: one illegal type fails the whole read with -1.
  EXPECT_EQ(list.count, -1);
  EXPECT_EQ(orx_last_error(), orx_err_bad_value);
  ASSERT_EQ(capture.reports().size(), 1u);
  // The report gives the type in decimal and the relocation's address in hex.
  EXPECT_EQ(capture.reports()[0], "t.obj: illegal relocation type 21 at address 0x7");
}

TEST(CoffRelocs, TableBeyondTheFileIsTruncated) {
  coff_builder b = with_relocs({{0x01, 2, 6}});
  // The header now claims 5000 relocations, far more than the file holds after the one written.
  b.sections[0].relocation_count = 5000;
  memory_object obj(b.build());
  ASSERT_TRUE(obj.recognize());
  EXPECT_EQ(orx_reloc_table_bound(obj.abfd, obj.abfd->sections), -1);
  EXPECT_EQ(orx_last_error(), orx_err_truncated);
  symbol_list symbols(obj.abfd);
  std::vector<arelent*> out(5001);
  // A direct read with a large enough array fails the same way, so the bound is not needed to
  // catch it.
  EXPECT_EQ(orx_read_relocs(obj.abfd, obj.abfd->sections, out.data(), symbols.symbols.data()), -1);
}

TEST(CoffRelocs, SectionWithoutRelocationsHasNone) {
  memory_object obj(with_relocs({}).build());
  ASSERT_TRUE(obj.recognize());
  // An empty table still needs one pointer for the terminating null.
  EXPECT_EQ(orx_reloc_table_bound(obj.abfd, obj.abfd->sections), 8);
  // The sentinel value 1 shows that the read overwrites the slot with the terminator.
  arelent* out[1] = {reinterpret_cast<arelent*>(1)};
  EXPECT_EQ(orx_read_relocs(obj.abfd, obj.abfd->sections, out, nullptr), 0);
  EXPECT_EQ(out[0], nullptr);
}
