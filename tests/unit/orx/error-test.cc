// The error model: error texts, input errors, the per-thread state, printing the last error,
// assertion failures and the fatal internal-error path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "orx/orx.h"

namespace {

struct error_text_case {
  orx_error_type code;
  const char* text;
};

// Each parameter pairs a code with the exact text orx_error_text must return for it.
class OrxErrorText : public testing::TestWithParam<error_text_case> {};

// Restores the process-wide program name a test changes.
class program_name_guard {
 public:
  // Keeps only the pointer that orx_program_name returned, so that string must stay valid until
  // the guard restores it.
  explicit program_name_guard(const char* name) : saved_(orx_program_name()) {
    orx_set_program_name(name);
  }
  ~program_name_guard() { orx_set_program_name(saved_); }

 private:
  const char* saved_;
};

}  // namespace

TEST_P(OrxErrorText, TableText) { EXPECT_STREQ(orx_error_text(GetParam().code), GetParam().text); }

// Besides every named code, orx_err_invalid_code and the out-of-range values 99 and -1 all map to
// the same placeholder text.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, OrxErrorText,
    testing::Values(
        error_text_case{orx_err_none, "no error"},
        error_text_case{orx_err_bad_target, "invalid orx target"},
        error_text_case{orx_err_wrong_format, "file in wrong format"},
        error_text_case{orx_err_wrong_member_format, "archive object file in wrong format"},
        error_text_case{orx_err_bad_operation, "invalid operation"},
        error_text_case{orx_err_out_of_memory, "memory exhausted"},
        error_text_case{orx_err_no_symbols, "no symbols"},
        error_text_case{orx_err_no_index, "archive has no index; run ranlib to add one"},
        error_text_case{orx_err_end_of_archive, "no more archived files"},
        error_text_case{orx_err_bad_archive, "malformed archive"},
        error_text_case{orx_err_missing_dso, "DSO missing from command line"},
        error_text_case{orx_err_unrecognised, "file format not recognized"},
        error_text_case{orx_err_ambiguous, "file format is ambiguous"},
        error_text_case{orx_err_no_contents, "section has no contents"},
        error_text_case{orx_err_unrepresentable, "nonrepresentable section on output"},
        error_text_case{orx_err_no_debug_section,
                        "symbol needs debug section which does not exist"},
        error_text_case{orx_err_bad_value, "bad value"},
        error_text_case{orx_err_truncated, "file truncated"},
        error_text_case{orx_err_too_big, "file too big"},
        error_text_case{orx_err_unsupported, "sorry, cannot handle this file"},
        error_text_case{orx_err_invalid_code, "#<invalid error code>"},
        error_text_case{static_cast<orx_error_type>(99), "#<invalid error code>"},
        error_text_case{static_cast<orx_error_type>(-1), "#<invalid error code>"}));

// The system text is taken from errno at the moment orx_error_text is called. That is why errno is
// set before each call, and each result is copied into a std::string before errno changes again.
TEST(OrxError, SystemErrorTextFollowsErrno) {
  errno = ENOENT;
  std::string missing = orx_error_text(orx_err_system);
  errno = EACCES;
  std::string denied = orx_error_text(orx_err_system);
  EXPECT_EQ(missing, std::strerror(ENOENT));
  EXPECT_EQ(denied, std::strerror(EACCES));
  EXPECT_NE(missing, denied);
}

// The error is set first, so that reading none afterwards shows startup cleared it.
TEST(OrxError, StartupClearsTheStateAndReturnsTheInterfaceNumber) {
  orx_set_error(orx_err_truncated);
  EXPECT_EQ(orx_startup(), 272u);
  EXPECT_EQ(orx_last_error(), orx_err_none);
}

TEST(OrxError, CodeStaysUntilReplaced) {
  orx_set_error(orx_err_bad_value);
  EXPECT_EQ(orx_last_error(), orx_err_bad_value);
  orx_set_error(orx_err_no_symbols);
  EXPECT_EQ(orx_last_error(), orx_err_no_symbols);
}

TEST(OrxError, InputErrorStoresTheMemberText) {
  orx member;
  member.file_name = "foo.o";
  orx_set_input_error(&member, orx_err_truncated);
  EXPECT_EQ(orx_last_error(), orx_err_member_input);
  EXPECT_STREQ(orx_error_text(orx_err_member_input), "error reading foo.o: file truncated");

  // A later input error replaces the text; for "system call error" it names errno's message.
  member.file_name = "bar.o";
  errno = ENOENT;
  orx_set_input_error(&member, orx_err_system);
  EXPECT_EQ(orx_error_text(orx_err_member_input),
            std::string("error reading bar.o: ") + std::strerror(ENOENT));
  // Resets the thread's state so later tests on this thread start with no error.
  orx_set_error(orx_err_none);
}

// seen starts as bad_value, so reading none proves the new thread saw its own fresh state. The
// main thread's text after join shows the other thread's input error did not overwrite it.
TEST(OrxError, StateIsPerThread) {
  orx member;
  member.file_name = "main.o";
  orx_set_input_error(&member, orx_err_bad_archive);
  orx_error_type seen = orx_err_bad_value;
  std::string other_text;
  std::thread([&] {
    seen = orx_last_error();
    orx_set_input_error(&member, orx_err_too_big);
    other_text = orx_error_text(orx_err_member_input);
  }).join();
  EXPECT_EQ(seen, orx_err_none);
  EXPECT_EQ(other_text, "error reading main.o: file too big");
  EXPECT_EQ(orx_last_error(), orx_err_member_input);
  EXPECT_STREQ(orx_error_text(orx_err_member_input), "error reading main.o: malformed archive");
  orx_set_error(orx_err_none);
}

// An empty or null message prints the error text alone, with no prefix or separator.
TEST(OrxError, PrintLastErrorWithAndWithoutAMessage) {
  orx_set_error(orx_err_truncated);
  testing::internal::CaptureStderr();
  orx_print_last_error("lister");
  orx_print_last_error("");
  orx_print_last_error(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lister: file truncated\nfile truncated\nfile truncated\n");
  orx_set_error(orx_err_none);
}

// The report goes to stderr and the call returns, so the test carries on. The guard supplies the
// "lister" prefix and restores the old name afterwards.
TEST(OrxError, AssertionFailureIsReportedAndProcessingContinues) {
  program_name_guard name("lister");
  testing::internal::CaptureStderr();
  orx_assertion_failed("orx/format.cc", 321);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lister: ORX (QRV Quarry) 2.44 assertion fail orx/format.cc:321\n");
}

namespace {
std::string assert_seen;
// Joins the hook's arguments with '|' so a single comparison checks that format, version, file and
// line arrive separately and unformatted.
void recording_assert_hook(const char* format, const char* version, const char* file, int line) {
  assert_seen = std::string(format) + "|" + version + "|" + file + "|" + std::to_string(line);
}
}  // namespace

TEST(OrxError, AssertHookReceivesFormatVersionFileAndLine) {
  // The previous hook is restored before checking, so a failed expectation cannot leave the
  // recording hook installed.
  orx_assert_hook previous = orx_set_assert_hook(recording_assert_hook);
  orx_assertion_failed("a.cc", 9);
  orx_set_assert_hook(previous);
  EXPECT_EQ(assert_seen, "ORX %s assertion fail %s:%d|(QRV Quarry) 2.44|a.cc|9");
}

// EXPECT_EXIT runs the block in a child process, so the program name set here does not reach other
// tests. The member-input code may only be set through orx_set_input_error, so setting it directly
// exits with status 1 and names the refusing function.
TEST(OrxErrorDeathTest, SettingTheInputCodeDirectlyIsAnInternalError) {
  EXPECT_EXIT(
      {
        orx_set_program_name("lister");
        orx_set_error(orx_err_member_input);
      },
      testing::ExitedWithCode(1),
      "^lister: ORX \\(QRV Quarry\\) 2\\.44 internal error, aborting at [^ ]*error\\.cc:[0-9]+ in "
      "void orx_set_error\\(orx_error_type\\)\nPlease report this bug\\.\n$");
}

TEST(OrxErrorDeathTest, InputErrorWithAnImpossibleCodeIsAnInternalError) {
  EXPECT_EXIT(
      {
        orx member;
        member.file_name = "x.o";
        orx_set_input_error(&member, orx_err_invalid_code);
      },
      testing::ExitedWithCode(1),
      "internal error, aborting at [^ ]*error\\.cc:[0-9]+ in "
      "void orx_set_input_error\\(orx \\*, orx_error_type\\)\n");
}

// With no function name, the " in ..." part is left out, and a null program name prints as "ORX".
// The anchored pattern leaves no room for the exit handler's line, so that handler must not run.
TEST(OrxErrorDeathTest, InternalErrorWithoutFunctionRunsNoExitHandler) {
  EXPECT_EXIT(
      {
        orx_set_program_name(nullptr);
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        orx_internal_error("orx/section.cc", 77, nullptr);
      },
      testing::ExitedWithCode(1),
      "^ORX: ORX \\(QRV Quarry\\) 2\\.44 internal error, aborting at orx/section\\.cc:77\n"
      "Please report this bug\\.\n$");
}
