// The Itanium demangler's constant tables and its node makers for outside callers.
#include <gtest/gtest.h>

#include <cstring>

#include "demangle/itanium-internal.h"

namespace {

// Checks the constant tables behind the Itanium demangler and its node makers for outside callers,
// reading the tables directly rather than through demangling. Operator rows must ascend strictly
// by two-letter code, as a halving search needs, with consistent name lengths and arities. Builtin
// types are indexed by letter offset from 'a'. Makers must refuse bad arguments without touching
// the node, and filled nodes must print through itanium_print_to_string.
TEST(ItaniumTables, OperatorsSortedForHalving) {
  for (std::size_t i = 0; i < operator_table_size; ++i) {
    const operator_row& row = operator_table[i];
    ASSERT_NE(row.code, nullptr) << i;
    ASSERT_EQ(std::strlen(row.code), 2u) << i;
    EXPECT_EQ(static_cast<std::size_t>(row.name_length), std::strlen(row.name)) << row.code;
    EXPECT_GE(row.arity, 0);
    EXPECT_LE(row.arity, 3);
    if (i > 0) {
      EXPECT_LT(std::strcmp(operator_table[i - 1].code, row.code), 0) << row.code;
    }
  }
  EXPECT_STREQ(operator_table[0].code, "aN");
  EXPECT_STREQ(operator_table[operator_table_size - 1].code, "tw");
}

TEST(ItaniumTables, BuiltinRows) {
  // Letters listed here must have a null name, and every other lowercase letter must have one.
  const char* empty_letters = "kpqru";
  for (std::size_t i = 0; i < 26; ++i) {
    bool empty = std::strchr(empty_letters, static_cast<int>('a' + i)) != nullptr;
    EXPECT_EQ(builtin_type_table[i].name == nullptr, empty) << static_cast<char>('a' + i);
  }
  EXPECT_STREQ(builtin_type_table['j' - 'a'].java_name, "unsigned");
  EXPECT_EQ(builtin_type_table['v' - 'a'].print, bpk_void);
  EXPECT_EQ(builtin_type_table['y' - 'a'].print, bpk_unsigned_long_long);
  EXPECT_STREQ(builtin_type_table[33].name, "decltype(nullptr)");
  EXPECT_STREQ(builtin_type_table[35].name, "std::bfloat16_t");
}

TEST(ItaniumTables, StandardAbbreviations) {
  // One expected code per row in table order; the loop reads only the first
  // std_abbreviation_table_size characters of this literal.
  const char codes[] = "tabsiod";
  for (std::size_t i = 0; i < std_abbreviation_table_size; ++i)
    EXPECT_EQ(std_abbreviation_table[i].code, codes[i]);
  EXPECT_EQ(std_abbreviation_table[0].last_name, nullptr);
  EXPECT_STREQ(std_abbreviation_table[3].last_name, "basic_string");
}

TEST(ItaniumMakers, RejectInvalidArguments) {
  demangle_node name{};
  demangle_node n{};
  n.kind = nk_number;
  EXPECT_EQ(itanium_fill_name(&n, "x", 0), 0);
  EXPECT_EQ(itanium_fill_name(&n, nullptr, 1), 0);
  // The refused calls left the kind as set, so a maker changes nothing unless its arguments pass;
  // the five rejections below are checked the same way.
  EXPECT_EQ(n.kind, nk_number);
  ASSERT_EQ(itanium_fill_name(&name, "Widget", 6), 1);
  EXPECT_EQ(itanium_fill_vendor_operator(&n, -1, &name), 0);
  EXPECT_EQ(itanium_fill_vendor_operator(&n, 1, nullptr), 0);
  EXPECT_EQ(itanium_fill_ctor(&n, 0, &name), 0);
  EXPECT_EQ(itanium_fill_ctor(&n, 6, &name), 0);
  EXPECT_EQ(itanium_fill_dtor(&n, 6, &name), 0);
  EXPECT_EQ(n.kind, nk_number);
}

TEST(ItaniumMakers, FilledNodesPrint) {
  demangle_node name{};
  demangle_node dtor{};
  ASSERT_EQ(itanium_fill_name(&name, "Widget", 6), 1);
  ASSERT_EQ(itanium_fill_dtor(&dtor, 2, &name), 1);
  std::size_t capacity = 0;
  unique_free_ptr<char> text(itanium_print_to_string(DEM_PARAMS, &dtor, 10, &capacity));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "~Widget");
  // Both prints leave capacity at 16 though "~Widget" and "operator Widget" differ in length, so
  // the value is not the text length.
  EXPECT_EQ(capacity, 16u);
  demangle_node op{};
  ASSERT_EQ(itanium_fill_vendor_operator(&op, 1, &name), 1);
  text.reset(itanium_print_to_string(DEM_PARAMS, &op, 1, &capacity));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "operator Widget");
  EXPECT_EQ(capacity, 16u);
}

TEST(ItaniumMakers, UnprintableKindFails) {
  demangle_node n{};
  n.kind = nk_fixed_point;
  std::size_t capacity = 99;
  EXPECT_EQ(itanium_print_to_string(DEM_PARAMS, &n, 1, &capacity), nullptr);
  // An unprintable kind yields null and also resets capacity from its starting 99 to 0, so the out
  // value never carries over from before the call.
  EXPECT_EQ(capacity, 0u);
}

}  // namespace
