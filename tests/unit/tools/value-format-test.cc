// Value printing: the format text, the digits of each radix, the width and the exit status.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/unit/tools/tools-test-support.h"
#include "tools/driver.h"
#include "tools/layouts.h"
#include "tools/output.h"

namespace {

// Checks the front end's value printing against tables of cases. After a layout and radix are
// chosen in the shared settings, set_value_width must store the width and pick a printf-style
// format. format_value and put_value must then give the same digits, cut to the width in use.
// Further rows check the zero padding of format_unsigned, the fatal exit when a value is printed
// before any width is set, and the cap of the exit status at 255. FrontEndTest resets the settings
// around each test, so one row's layout, radix and width never reach the next.
struct format_case {
  layout_kind layout;
  int radix;
  int width;
  const char* format;
};

class ValueFormatText : public FrontEndTest, public testing::WithParamInterface<format_case> {};

TEST_P(ValueFormatText, FollowsLayoutRadixAndWidth) {
  const format_case& c = GetParam();
  settings.layout = c.layout;
  settings.value_radix = c.radix;
  // set_value_width runs after the layout and radix are stored because the rows make the format
  // depend on all three. For example, sysv with radix 8 at 64 bits gives "%016lo", while posix
  // drops the padding.
  set_value_width(c.width);
  EXPECT_EQ(settings.address_width, c.width);
  EXPECT_STREQ(settings.value_format, c.format);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ValueFormatText,
    testing::Values(format_case{layout_kind::bsd, 16, 32, "%08x"},
                    format_case{layout_kind::bsd, 16, 64, "%016lx"},
                    format_case{layout_kind::sysv, 10, 32, "%08d"},
                    format_case{layout_kind::sysv, 8, 64, "%016lo"},
                    format_case{layout_kind::posix, 16, 32, "%x"},
                    format_case{layout_kind::posix, 16, 64, "%lx"},
                    format_case{layout_kind::just_symbols, 10, 64, "%ld"},
                    format_case{layout_kind::posix, 8, 32, "%o"}));
// clang-format on

struct value_case {
  layout_kind layout;
  int radix;
  int width;
  uint64_t value;
  const char* expected;
};

class ValuePrinting : public FrontEndTest, public testing::WithParamInterface<value_case> {};

TEST_P(ValuePrinting, IsUnsignedInTheWidthInUse) {
  const value_case& c = GetParam();
  settings.layout = c.layout;
  settings.value_radix = c.radix;
  set_value_width(c.width);
  char buffer[32];
  std::size_t n = format_value(buffer, c.value);
  EXPECT_EQ(std::string(buffer, n), c.expected);
  // put_value must write exactly what format_value returned. For example, bsd with radix 16 at 32
  // bits turns 0x123456789 into "23456789": only the low 32 bits are kept, padded to eight digits.
  EXPECT_EQ(captured_stdout([&] { put_value(c.value); }), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ValuePrinting,
    testing::Values(
        value_case{layout_kind::bsd, 16, 32, 0x1234, "00001234"},
        value_case{layout_kind::bsd, 16, 32, 0x123456789, "23456789"},
        value_case{layout_kind::bsd, 16, 64, 0x123456789, "0000000123456789"},
        value_case{layout_kind::bsd, 10, 32, 0x80000000, "2147483648"},
        value_case{layout_kind::bsd, 10, 32, UINT64_MAX, "4294967295"},
        value_case{layout_kind::bsd, 10, 64, UINT64_MAX, "18446744073709551615"},
        value_case{layout_kind::bsd, 10, 64, 0x8000000000000000, "9223372036854775808"},
        value_case{layout_kind::bsd, 8, 32, 8, "00000010"},
        value_case{layout_kind::bsd, 8, 64, UINT64_MAX, "1777777777777777777777"},
        value_case{layout_kind::sysv, 16, 64, 0, "0000000000000000"},
        value_case{layout_kind::posix, 16, 32, 0, "0"},
        value_case{layout_kind::posix, 16, 32, 0x100000000, "0"},
        value_case{layout_kind::posix, 10, 32, 0xfffffffe, "4294967294"},
        value_case{layout_kind::just_symbols, 8, 64, 0x1ff, "777"}));
// clang-format on

TEST(FormatUnsigned, PadsButNeverTruncates) {
  char buffer[32];
  // The last argument is a minimum digit count, not a limit. 0xabc with 2 still gives all three
  // digits, and 0 with 0 still gives a single "0".
  EXPECT_EQ(std::string(buffer, format_unsigned(buffer, 0, 16, 0)), "0");
  EXPECT_EQ(std::string(buffer, format_unsigned(buffer, 0xabc, 16, 2)), "abc");
  EXPECT_EQ(std::string(buffer, format_unsigned(buffer, 42, 10, 5)), "00042");
  EXPECT_EQ(std::string(buffer, format_unsigned(buffer, UINT64_MAX, 16, 0)), "ffffffffffffffff");
}

using ValueWidthDeathTest = FrontEndTest;

TEST_F(ValueWidthDeathTest, PrintingBeforeTheWidthIsKnownIsFatal) {
  // The threadsafe style re-executes the test binary for the child. This process's state is
  // untouched while status 1 and the message on standard error are checked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(put_value(1), testing::ExitedWithCode(1),
              "symscan: Print width has not been initialized \\(0\\)");
}

struct status_case {
  unsigned long failed;
  int status;
};

class ExitStatus : public testing::TestWithParam<status_case> {};

TEST_P(ExitStatus, CountsFailuresAndSaturates) {
  // Rows from 256 up to 2^40 all expect 255, so exit_status_for caps the failure count instead of
  // letting it wrap.
  EXPECT_EQ(exit_status_for(GetParam().failed), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExitStatus,
                         testing::Values(status_case{0, 0}, status_case{1, 1},
                                         status_case{254, 254}, status_case{255, 255},
                                         status_case{256, 255}, status_case{257, 255},
                                         status_case{512, 255}, status_case{1ul << 40, 255}));

}  // namespace
