// The reporter: the formatting engine with its descriptor and section directives, the report
// hook, and the reports held back per target vector while recognition runs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "orx/internal.h"
#include "orx/orx.h"

namespace {

// vsnprintf with a null buffer measures the text on a va_copy, because that pass consumes the
// list; the text is then formatted into n+1 bytes and the terminator is trimmed.
int string_sink(void* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    std::string piece(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(piece.data(), piece.size(), format, ap);
    piece.resize(static_cast<std::size_t>(n));
    static_cast<std::string*>(stream)->append(piece);
  }
  va_end(ap);
  return n;
}

// This sink counts its calls in the int behind stream and always returns -1, which shows whether
// _orx_doprnt stops after the first failure.
int failing_sink(void* stream, const char*, ...) {
  ++*static_cast<int*>(stream);
  return -1;
}

std::string format_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string out;
  _orx_doprnt(string_sink, &out, format, ap);
  va_end(ap);
  return out;
}

int run_doprnt(orx_print_callback callback, void* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = _orx_doprnt(callback, stream, format, ap);
  va_end(ap);
  return n;
}

// Descriptors: a plain object, members of a normal and of a thin archive.
struct descriptors {
  // member and thin_member point back to their archives; the thin flag on thin makes %pB print a
  // member by its own path.
  orx object, archive, member, thin, thin_member;
  descriptors() {
    object.file_name = "dir/plain.o";
    archive.file_name = "libx.a";
    member.file_name = "m.o";
    member.archive = &archive;
    thin.file_name = "libthin.a";
    thin.thin_archive = 1;
    thin_member.file_name = "objs/t.o";
    thin_member.archive = &thin;
  }
};
// The descriptors are built on the first call and live for the whole process, so the addresses the
// format cases take stay valid.
descriptors& files() {
  static descriptors d;
  return d;
}

// The '$' in this name must be printed as plain text in %pA output, not read as a position.
asection& text_section() {
  static asection s = [] {
    asection section{};
    section.name = ".text$mn";
    return section;
  }();
  return s;
}

// name becomes the test's name suffix through the generator; run produces the text that is
// compared with expected.
struct format_case {
  const char* name;
  std::string (*run)();
  const char* expected;
};

class OrxDoprnt : public testing::TestWithParam<format_case> {};

// Collects what the report hook receives.
std::vector<std::string> hooked;
// The hook formats what it receives with the same engine, so hooked holds the final text rather
// than the format string.
void recording_hook(const char* format, va_list args) {
  std::string out;
  _orx_doprnt(string_sink, &out, format, args);
  hooked.push_back(out);
}

// Installs recording_hook and clears hooked on construction, then restores the previous hook on
// scope exit, even when an ASSERT leaves the test early.
class hook_guard {
 public:
  hook_guard() : previous_(orx_set_report_hook(recording_hook)) { hooked.clear(); }
  ~hook_guard() { orx_set_report_hook(previous_); }

 private:
  orx_report_hook previous_;
};

// Walks a node's singly linked message list in order, copying each text.
std::vector<std::string> texts(const message_cache& node) {
  std::vector<std::string> out;
  for (const orx_cached_message* m = node.messages; m != nullptr; m = m->next)
    out.emplace_back(m->text);
  return out;
}

}  // namespace

// Each case's lambda runs only when its test runs. For example, ShortKeepsIntArgument passes 65537
// (0x10001) as an int, and %hd prints its low 16 bits, which is 1.
TEST_P(OrxDoprnt, Formats) { EXPECT_EQ(GetParam().run(), GetParam().expected); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Directives, OrxDoprnt,
    testing::Values(
        format_case{"Literal", [] { return format_text("no conversions"); }, "no conversions"},
        format_case{"Percent", [] { return format_text("100%% sure%%"); }, "100% sure%"},
        format_case{"Int", [] { return format_text("%d apples", 42); }, "42 apples"},
        format_case{"Width", [] { return format_text("[%5d]", 42); }, "[   42]"},
        format_case{"LeftFlag", [] { return format_text("[%-5d]", 42); }, "[42   ]"},
        format_case{"Flags", [] { return format_text("%+d %#x %05d", 5, 255, -3); }, "+5 0xff -0003"},
        format_case{"WidthStar", [] { return format_text("[%*d]", 6, 7); }, "[     7]"},
        // A negative star width is used as its absolute value, so the text stays right-aligned.
        format_case{"NegativeWidthStar", [] { return format_text("[%*d]", -6, 7); }, "[     7]"},
        format_case{"PrecisionStar", [] { return format_text("[%.*s]", 3, "abcdef"); }, "[abc]"},
        format_case{"BothStars", [] { return format_text("[%*.*s]", 5, 2, "abcdef"); }, "[   ab]"},
        format_case{"Positions", [] { return format_text("%2$s %1$s", "world", "hello"); },
                    "hello world"},
        format_case{"ReusedPosition", [] { return format_text("%1$s-%1$s", "x"); }, "x-x"},
        format_case{"ReversedThree", [] { return format_text("%3$s%2$s%1$s", "c", "b", "a"); }, "abc"},
        format_case{"PositionalStar", [] { return format_text("[%2$*1$d]", 4, 9); }, "[   9]"},
        format_case{"Long", [] { return format_text("%ld", -1234567890123L); }, "-1234567890123"},
        format_case{"LongLong", [] { return format_text("%llu", ULLONG_MAX); }, "18446744073709551615"},
        format_case{"BigLIsLongLong", [] { return format_text("%Lx", 0x123456789abLL); }, "123456789ab"},
        format_case{"ShortKeepsIntArgument", [] { return format_text("%hd", 65537); }, "1"},
        format_case{"Chars", [] { return format_text("%c%c%lc", 'o', 'k', 33L); }, "ok!"},
        format_case{"Double", [] { return format_text("%.2f %e", 3.14159, 12345.0); },
                    "3.14 1.234500e+04"},
        format_case{"LongDouble", [] { return format_text("%.1Lf", 2.5L); }, "2.5"},
        format_case{"MixedKinds", [] { return format_text("%s=%lu (%.1f)", "n", 7UL, 0.5); },
                    "n=7 (0.5)"},
        format_case{"NineArguments",
                    [] { return format_text("%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9); },
                    "123456789"},
        format_case{"PlainPointer",
                    [] { return format_text("%p", reinterpret_cast<void*>(uintptr_t{0x1234})); },
                    "0x1234"},
        format_case{"Descriptor", [] { return format_text("%pB: bad", &files().object); },
                    "dir/plain.o: bad"},
        format_case{"ArchiveMember", [] { return format_text("%pB", &files().member); },
                    "libx.a(m.o)"},
        format_case{"ThinArchiveMemberIsItsOwnPath",
                    [] { return format_text("%pB", &files().thin_member); }, "objs/t.o"},
        format_case{"Section", [] { return format_text("%pB(%pA)", &files().object, &text_section()); },
                    "dir/plain.o(.text$mn)"},
        format_case{"PositionalDirectives",
                    [] { return format_text("%2$pA in %1$pB", &files().member, &text_section()); },
                    ".text$mn in libx.a(m.o)"}),
    [](const testing::TestParamInfo<format_case>& info) { return std::string(info.param.name); });
// clang-format on

TEST(OrxDoprnt, StopsWhenTheCallbackFailsAndReturnsTheTotalOtherwise) {
  int calls = 0;
  // The first piece "a" already fails, so the callback is called only once and -1 is returned.
  EXPECT_EQ(run_doprnt(failing_sink, &calls, "a%db%dc", 1, 2), -1);
  EXPECT_EQ(calls, 1);

  std::string out;
  // The total is the sum of all pieces: "ab" 2 + "123" 3 + "cd" 2 + "xyz" 3 = 10.
  EXPECT_EQ(run_doprnt(string_sink, &out, "ab%dcd%s", 123, "xyz"), 10);
  EXPECT_EQ(out, "ab123cdxyz");
}

// Malformed formats end the process through the internal-error path of the scan.
class OrxDoprntDeathTest : public testing::TestWithParam<const char*> {};

TEST_P(OrxDoprntDeathTest, IsAnInternalError) {
  const char* format = GetParam();
  // Eleven ints are passed so that no format runs short of arguments. The message names
  // _orx_doprnt_scan, so each malformed format must be caught there, exiting with code 1; nine
  // arguments pass, while ten fail.
  EXPECT_EXIT(format_text(format, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), testing::ExitedWithCode(1),
              "internal error, aborting at [^ ]*report\\.cc:[0-9]+ in unsigned int "
              "_orx_doprnt_scan\\(const char \\*, struct __va_list_tag \\*, union _orx_doprnt_args "
              "\\*\\)\nPlease report this bug\\.\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Formats, OrxDoprntDeathTest,
                         testing::Values("%zu", "%jd", "%td", "%n", "%a", "%q", "trailing %",
                                         "%10$d",        // positions are one digit
                                         "%0$d",         // position 0 does not exist
                                         "%2$d",         // nothing consumes argument 1
                                         "%1$d %1$s",    // one argument, two kinds
                                         "%d%d%d%d%d%d%d%d%d%d"));  // ten arguments

TEST(OrxDoprntDeathTest, NullDescriptorOrSectionIsAnInternalError) {
  // A null descriptor for %pB or a null section for %pA ends the process the same way; only the
  // file and line part of the message is matched.
  EXPECT_EXIT(format_text("%pB", static_cast<orx*>(nullptr)), testing::ExitedWithCode(1),
              "internal error, aborting at [^ ]*report\\.cc:[0-9]+");
  // clang-format on
  EXPECT_EXIT(format_text("%pA", static_cast<asection*>(nullptr)), testing::ExitedWithCode(1),
              "internal error, aborting at [^ ]*report\\.cc:[0-9]+");
}

TEST(OrxReport, DefaultHookPrefixesTheProgramName) {
  // The current program name is saved and set back afterwards, so later tests keep the default
  // prefix.
  const char* saved = orx_program_name();
  testing::internal::CaptureStderr();
  orx_set_program_name("lister");
  orx_report("%pB: warning: %s %d", &files().member, "odd", 3);
  orx_set_program_name(nullptr);
  // With a null program name, the default hook prefixes "ORX: ", as the expected output shows, and
  // it ends every report with a newline.
  orx_report("no name");
  orx_set_program_name(saved);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lister: libx.a(m.o): warning: odd 3\nORX: no name\n");
}

TEST(OrxReport, HookReceivesFormatAndArguments) {
  hook_guard guard;
  orx_report("%s:%u", "a", 5u);
  ASSERT_EQ(hooked.size(), 1u);
  EXPECT_EQ(hooked[0], "a:5");
}

TEST(OrxReport, CacheKeepsTheFirstFiveMessagesOfATarget) {
  hook_guard guard;
  orx abfd;
  abfd.file_name = "x.o";
  abfd.target = &pe_i386_vec;
  // head starts unbound and empty; the first report held binds it to abfd's target.
  message_cache head{&abfd, orx_unbound_target, nullptr, nullptr};
  // begin returns the cache that was active before (none here), and that value must be passed to
  // end to restore it.
  message_cache* previous = orx_begin_message_cache(&head);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(_orx_held_reports(), &head);
  // Seven reports are made but only the first five are kept, and none of them reaches the hook
  // while the cache is active.
  for (int i = 1; i <= 7; ++i) orx_report("%pB: message %d", &abfd, i);
  orx_end_message_cache(previous);

  EXPECT_TRUE(hooked.empty());
  EXPECT_EQ(head.target, &pe_i386_vec);
  EXPECT_EQ(head.next, nullptr);
  EXPECT_EQ(texts(head),
            (std::vector<std::string>{"x.o: message 1", "x.o: message 2", "x.o: message 3",
                                      "x.o: message 4", "x.o: message 5"}));
  // Freeing the cache releases the message list and leaves head.messages null.
  orx_free_message_cache(&head);
  EXPECT_EQ(head.messages, nullptr);

  // With the cache ended, reports reach the hook again.
  orx_report("after");
  EXPECT_EQ(hooked, std::vector<std::string>{"after"});
}

TEST(OrxReport, EachTargetGetsItsOwnNode) {
  orx abfd;
  abfd.file_name = "y.o";
  message_cache head{&abfd, orx_unbound_target, nullptr, nullptr};
  message_cache* previous = orx_begin_message_cache(&head);
  // Reports are grouped by the descriptor's current target: "elf two" joins the head node even
  // though a node for pe_i386_vec was linked after it.
  abfd.target = &elf32_i386_vec;
  orx_report("elf one");
  abfd.target = &pe_i386_vec;
  orx_report("coff one");
  abfd.target = &elf32_i386_vec;
  orx_report("elf two");
  orx_end_message_cache(previous);

  EXPECT_EQ(head.target, &elf32_i386_vec);
  EXPECT_EQ(texts(head), (std::vector<std::string>{"elf one", "elf two"}));
  ASSERT_NE(head.next, nullptr);
  EXPECT_EQ(head.next->abfd, &abfd);
  EXPECT_EQ(head.next->target, &pe_i386_vec);
  EXPECT_EQ(texts(*head.next), std::vector<std::string>{"coff one"});
  EXPECT_EQ(head.next->next, nullptr);
  orx_free_message_cache(&head);
  EXPECT_EQ(head.next, nullptr);
}

TEST(OrxReport, HeldMessagesAreCutToTheBuffer) {
  orx abfd;
  abfd.target = &srec_vec;
  message_cache head{&abfd, orx_unbound_target, nullptr, nullptr};
  message_cache* previous = orx_begin_message_cache(&head);
  // The 3000-character text is held as its first 1023 characters.
  std::string long_text(3000, 'q');
  orx_report("%s", long_text.c_str());
  orx_end_message_cache(previous);
  ASSERT_NE(head.messages, nullptr);
  EXPECT_EQ(std::string(head.messages->text), long_text.substr(0, 1023));
  orx_free_message_cache(&head);
}

TEST(OrxReport, NestedRecognitionDropsItsReports) {
  hook_guard guard;
  orx outer_file, inner_file;
  outer_file.target = &pe_i386_vec;
  inner_file.target = &elf32_i386_vec;
  message_cache outer{&outer_file, orx_unbound_target, nullptr, nullptr};
  message_cache inner{&inner_file, orx_unbound_target, nullptr, nullptr};

  // Beginning a cache while another is active drops every report until the inner cache ends, and
  // no cache is held during that time.
  message_cache* before_outer = orx_begin_message_cache(&outer);
  orx_report("outer before");
  message_cache* before_inner = orx_begin_message_cache(&inner);
  EXPECT_EQ(before_inner, &outer);
  EXPECT_TRUE(_orx_reports_dropped());
  EXPECT_EQ(_orx_held_reports(), nullptr);
  orx_report("inside the nested recognition");
  orx_end_message_cache(before_inner);
  EXPECT_FALSE(_orx_reports_dropped());
  orx_report("outer after");
  orx_end_message_cache(before_outer);

  EXPECT_TRUE(hooked.empty());
  // The inner node receives nothing and stays unbound, while the outer one keeps the reports made
  // before and after the nested run.
  EXPECT_EQ(inner.messages, nullptr);
  EXPECT_EQ(inner.target, orx_unbound_target);
  EXPECT_EQ(texts(outer), (std::vector<std::string>{"outer before", "outer after"}));
  orx_free_message_cache(&outer);
}

TEST(OrxReport, HeldReportsArePerThread) {
  hook_guard guard;
  orx abfd;
  abfd.target = &pe_i386_vec;
  message_cache head{&abfd, orx_unbound_target, nullptr, nullptr};
  message_cache* previous = orx_begin_message_cache(&head);
  bool other_thread_held = true;
  // Held and dropped state belong to each thread, so another thread sees neither, even while this
  // thread holds a cache.
  std::thread([&] {
    other_thread_held = _orx_held_reports() != nullptr || _orx_reports_dropped();
  }).join();
  orx_report("held");
  orx_end_message_cache(previous);
  EXPECT_FALSE(other_thread_held);
  EXPECT_EQ(texts(head), std::vector<std::string>{"held"});
  orx_free_message_cache(&head);
}

TEST(OrxReport, StartupRestoresTheDefaultHook) {
  hooked.clear();
  orx_report_hook previous = orx_set_report_hook(recording_hook);
  (void)orx_startup();
  testing::internal::CaptureStderr();
  orx_report("to stderr");
  std::string err = testing::internal::GetCapturedStderr();
  orx_set_report_hook(previous);
  EXPECT_TRUE(hooked.empty());
  EXPECT_NE(err.find("to stderr\n"), std::string::npos);
}
