// Architecture records: lookups by code and machine and by name, compatibility, the address
// width of descriptors and the fill functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orx/orx.h"

namespace {

// One row for orx_arch_from_text: the text to look up and the printable name of the record it must
// return.
struct text_case {
  const char* text;
  const char* printable;  // null: no record
};

// Runs FindsTheFirstAcceptingRecord once per text_case row of the Names instantiation.
class OrxArchFromText : public testing::TestWithParam<text_case> {};

// One row for orx_arch_record_for: an architecture code and machine number, and the printable name
// of the expected record.
struct lookup_case {
  orx_architecture_code arch;
  uint64_t machine;
  const char* printable;  // null: no record
};

class OrxArchRecordFor : public testing::TestWithParam<lookup_case> {};

// Two records named by printable name, and the name of the record orx_arch_compatible must return
// for them in either order.
struct compatible_case {
  const char* a;
  const char* b;
  const char* result;  // null: incompatible
};

class OrxArchCompatible : public testing::TestWithParam<compatible_case> {};

// Looks a record up by its printable name and checks that the record found carries exactly that
// name, so a lookup that lands on another record through a prefix or default match fails the
// calling test. Returns null when nothing is found, so callers can stop with ASSERT_TRUE.
const orx_architecture* by_name(const char* printable) {
  const orx_architecture* record = orx_arch_from_text(printable);
  EXPECT_NE(record, nullptr) << printable;
  if (record != nullptr) {
    EXPECT_STREQ(record->printable_name, printable);
  }
  return record;
}

}  // namespace

// The rows show the accepted forms: case is ignored, a printable name may drop its colon, and a
// bare prefix or a trailing colon selects the architecture's default record.
TEST_P(OrxArchFromText, FindsTheFirstAcceptingRecord) {
  const orx_architecture* record = orx_arch_from_text(GetParam().text);
  if (GetParam().printable == nullptr) {
    // Under gtest the streamed message is evaluated only when the expectation fails, that is when
    // record is non-null, so the name of the wrongly matched record is printed.
    EXPECT_EQ(record, nullptr) << record->printable_name;
  } else {
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->printable_name, GetParam().printable);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, OrxArchFromText,
    testing::Values(text_case{"i386", "i386"},                   // architecture name, default
                    text_case{"I386", "i386"},                   // case is ignored
                    text_case{"i386:x86-64", "i386:x86-64"},     // printable name
                    text_case{"i386x86-64", "i386:x86-64"},      // printable name without its colon
                    text_case{"i386:x64-32", "i386:x64-32"},
                    text_case{"i386:intel", "i386:intel"},
                    text_case{"i386:x86-64:intel", "i386:x86-64:intel"},
                    text_case{"i8086", "i8086"},
                    text_case{"i8086:i8086", "i8086"},           // architecture, colon, printable
                    text_case{"iamcu", "iamcu"},
                    text_case{"iamcuiamcu", "iamcu"},
                    text_case{"iamcu:intel", "iamcu:intel"},
                    text_case{"i386:", "i386"},                  // prefix and colon: the default
                    text_case{"i", "i386"},                      // a prefix of the name: the default
                    text_case{"i386:123", nullptr},              // legacy machine numbers match none
                    text_case{"i386:x86-64x", nullptr},
                    text_case{"x86-64", nullptr},
                    text_case{"arm", nullptr}));
// clang-format on

TEST_P(OrxArchRecordFor, MatchesCodeAndMachineOrTheDefault) {
  // Machine 0 selects the code's default record; a nonzero machine must equal one of that code's
  // records, so i386 with 0x104 and iamcu with 0x4 both give null.
  const orx_architecture* record = orx_arch_record_for(GetParam().arch, GetParam().machine);
  if (GetParam().printable == nullptr) {
    EXPECT_EQ(record, nullptr);
  } else {
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->printable_name, GetParam().printable);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pairs, OrxArchRecordFor,
    testing::Values(lookup_case{orx_arch_i386, 0, "i386"},
                    lookup_case{orx_arch_i386, 0x4, "i386"},
                    lookup_case{orx_arch_i386, 0x8, "i386:x86-64"},
                    lookup_case{orx_arch_i386, 0x10, "i386:x64-32"},
                    lookup_case{orx_arch_i386, 0x2, "i8086"},
                    lookup_case{orx_arch_i386, 0x5, "i386:intel"},
                    lookup_case{orx_arch_i386, 0x9, "i386:x86-64:intel"},
                    lookup_case{orx_arch_i386, 0x11, "i386:x64-32:intel"},
                    lookup_case{orx_arch_iamcu, 0, "iamcu"},
                    lookup_case{orx_arch_iamcu, 0x105, "iamcu:intel"},
                    lookup_case{orx_arch_i386, 0x104, nullptr},
                    lookup_case{orx_arch_iamcu, 0x4, nullptr},
                    lookup_case{orx_arch_unknown, 0, nullptr}));
// clang-format on

TEST_P(OrxArchCompatible, PicksTheMoreCapableRecord) {
  // Both names go through by_name, so a mistyped row fails here rather than looking like an
  // incompatible pair.
  const orx_architecture* a = by_name(GetParam().a);
  const orx_architecture* b = by_name(GetParam().b);
  ASSERT_TRUE(a && b);
  // Each pair is checked in both argument orders, so the answer must not depend on which record
  // comes first; for example i386 and i8086 give i386 either way.
  for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
    const orx_architecture* result = orx_arch_compatible(x, y);
    if (GetParam().result == nullptr) {
      EXPECT_EQ(result, nullptr);
    } else {
      ASSERT_NE(result, nullptr);
      EXPECT_STREQ(result->printable_name, GetParam().result);
    }
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pairs, OrxArchCompatible,
    testing::Values(compatible_case{"i386", "i386", "i386"},
                    compatible_case{"i386", "i8086", "i386"},
                    compatible_case{"i386", "i386:intel", "i386:intel"},
                    compatible_case{"i386", "i386:x86-64", nullptr},           // word sizes differ
                    compatible_case{"i386:x86-64", "i386:x86-64:intel", "i386:x86-64:intel"},
                    compatible_case{"i386:x64-32", "i386:x86-64", nullptr},    // x64-32 only pairs
                    compatible_case{"i386:x64-32", "i386:x86-64:intel", nullptr},
                    compatible_case{"i386:x64-32", "i386:x64-32:intel", "i386:x64-32:intel"},
                    compatible_case{"iamcu", "iamcu:intel", "iamcu:intel"},
                    compatible_case{"iamcu", "i386", nullptr}));            // architectures differ

TEST(OrxArch, RecordsCarryTheirSizes) {
  const orx_architecture* i386 = by_name("i386");
  // clang-format on
  const orx_architecture* x86_64 = by_name("i386:x86-64");
  ASSERT_TRUE(i386 && x86_64);
  // i386 records 32-bit words and addresses, 8-bit bytes and sections aligned to 2^3 = 8 bytes.
  EXPECT_EQ(i386->bits_per_word, 32);
  EXPECT_EQ(i386->bits_per_address, 32);
  EXPECT_EQ(i386->bits_per_byte, 8);
  EXPECT_EQ(i386->section_align_power, 3u);
  EXPECT_TRUE(i386->is_default);
  EXPECT_EQ(x86_64->bits_per_address, 64);
  EXPECT_FALSE(x86_64->is_default);
  // Records of one architecture are linked in list order.
  EXPECT_EQ(i386->next, x86_64);

  // orx_default_arch is the fallback record: code unknown, 32-bit addresses and sections aligned
  // to 2^2 = 4 bytes rather than i386's 8.
  EXPECT_STREQ(orx_default_arch.printable_name, "unknown");
  EXPECT_EQ(orx_default_arch.arch, orx_arch_unknown);
  EXPECT_EQ(orx_default_arch.bits_per_address, 32);
  EXPECT_EQ(orx_default_arch.section_align_power, 2u);
}

TEST(OrxArch, NamesListEveryPrintableNameInOrder) {
  // The array ends with a null entry; the loop stops there, and unique_free_ptr releases the array
  // when the test ends.
  unique_free_ptr<const char*> names = orx_arch_names();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> got;
  for (const char** p = names.get(); *p != nullptr; ++p) got.emplace_back(*p);
  // The order matches the record list, so it agrees with i386->next being i386:x86-64.
  EXPECT_EQ(got, (std::vector<std::string>{"i386", "i386:x86-64", "i386:x64-32", "i8086",
                                           "i386:intel", "i386:x86-64:intel", "i386:x64-32:intel",
                                           "iamcu", "iamcu:intel"}));
}

TEST(OrxArch, PrintableNameOfDefaultMachineAndUnknownPair) {
  // Unlike orx_arch_record_for, an unmatched pair gives the text "UNKNOWN!" instead of null, as
  // with i386 and machine 0x3.
  EXPECT_STREQ(orx_arch_printable_name(orx_arch_i386, 0), "i386");
  EXPECT_STREQ(orx_arch_printable_name(orx_arch_i386, 0x8), "i386:x86-64");
  EXPECT_STREQ(orx_arch_printable_name(orx_arch_i386, 0x3), "UNKNOWN!");
  EXPECT_STREQ(orx_arch_printable_name(orx_arch_unknown, 0), "UNKNOWN!");
}

TEST(OrxArch, ChooseArchitectureSetsTheRecordOrFallsBackWithBadValue) {
  orx abfd;
  ASSERT_TRUE(orx_choose_architecture(&abfd, orx_arch_iamcu, 0));
  ASSERT_NE(abfd.architecture, nullptr);
  EXPECT_STREQ(abfd.architecture->printable_name, "iamcu");

  // Clearing the error first means the later check sees only the error set by the failed call.
  orx_set_error(orx_err_none);
  // i386 has no record with machine 0x7: the call returns false, installs orx_default_arch and
  // sets orx_err_bad_value.
  EXPECT_FALSE(orx_choose_architecture(&abfd, orx_arch_i386, 0x7));
  EXPECT_EQ(abfd.architecture, &orx_default_arch);
  EXPECT_EQ(orx_last_error(), orx_err_bad_value);
  // Cleared again so that later tests do not start with this error left over.
  orx_set_error(orx_err_none);
}

TEST(OrxArch, AddressWidthOfDescriptors) {
  orx coff;
  coff.target = &pe_i386_vec;
  coff.architecture = orx_arch_record_for(orx_arch_i386, 0);
  // A PE descriptor with the i386 record gives 32 from both orx_address_bits and orx_arch_size.
  EXPECT_EQ(orx_address_bits(&coff), 32);
  EXPECT_EQ(orx_arch_size(&coff), 32);

  // A descriptor without a machine keeps the "unknown" record: also 32.
  orx srec;
  srec.target = &srec_vec;
  srec.architecture = &orx_default_arch;
  EXPECT_EQ(orx_address_bits(&srec), 32);

  // Outside ELF a record with 64-bit addresses gives 64.
  coff.architecture = orx_arch_record_for(orx_arch_i386, 0x8);
  EXPECT_EQ(orx_address_bits(&coff), 64);

  // ELF descriptors take the ELF class of their vector, whatever the record says.
  orx elf;
  elf.target = &elf32_i386_vec;
  elf.architecture = orx_arch_record_for(orx_arch_i386, 0x8);
  EXPECT_EQ(orx_address_bits(&elf), 32);

  // A null descriptor gives -1 rather than a width.
  EXPECT_EQ(orx_address_bits(nullptr), -1);
}

TEST(OrxArch, OctetsPerByte) {
  asection octets{};
  // SECT_OCTETS is set on this section, yet an i386 ELF descriptor still reports one octet per
  // byte.
  octets.flags = SECT_OCTETS;
  orx elf;
  elf.target = &elf32_i386_vec;
  elf.architecture = orx_arch_record_for(orx_arch_i386, 0);
  EXPECT_EQ(orx_octets_in_byte(&elf, &octets), 1u);
  EXPECT_EQ(orx_octets_in_byte(&elf, nullptr), 1u);
  orx none;
  // A default-constructed descriptor with no section also reports 1.
  EXPECT_EQ(orx_octets_in_byte(&none, nullptr), 1u);
}

TEST(OrxArch, FillFunctions) {
  const orx_architecture* i386 = by_name("i386");
  const orx_architecture* x86_64 = by_name("i386:x86-64");
  ASSERT_TRUE(i386 && x86_64);

  // fill(count, code) returns a heap buffer owned by unique_free_ptr; for 5 bytes of i386 code it
  // gives two 2-byte 66 90 no-operations and then a single 90.
  unique_free_ptr<orx_byte> code(static_cast<orx_byte*>(i386->fill(5, true)));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(std::vector<orx_byte>(code.get(), code.get() + 5),
            (std::vector<orx_byte>{0x66, 0x90, 0x66, 0x90, 0x90}));

  // With code false the buffer is all zeros, here 4 of them for x86-64.
  unique_free_ptr<orx_byte> data(static_cast<orx_byte*>(x86_64->fill(4, false)));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<orx_byte>(data.get(), data.get() + 4), (std::vector<orx_byte>(4, 0)));

  // 13 bytes of 64-bit code: the 11-byte no-operation, then the 2-byte one.
  unique_free_ptr<orx_byte> long_code(static_cast<orx_byte*>(x86_64->fill(13, true)));
  ASSERT_NE(long_code, nullptr);
  // Only the boundary bytes are checked: the 11-byte form begins at 0, and bytes 11 and 12 are 66
  // 90.
  EXPECT_EQ(long_code.get()[0], 0x66);
  EXPECT_EQ(long_code.get()[3], 0x0f);
  EXPECT_EQ(long_code.get()[11], 0x66);
  EXPECT_EQ(long_code.get()[12], 0x90);

  // The fallback record knows no instruction set, so even a code fill of 3 bytes comes back as
  // zeros.
  unique_free_ptr<orx_byte> unknown(static_cast<orx_byte*>(orx_default_arch.fill(3, true)));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(std::vector<orx_byte>(unknown.get(), unknown.get() + 3), (std::vector<orx_byte>(3, 0)));
}
