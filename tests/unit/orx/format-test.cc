// Recognition: restoring the descriptor after failed candidates, explicit-target fall-back,
// held-back reports, and target lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orx/orx.h"

namespace {

// Filled by capture_hook while a report_capture is alive, and shared by every test in this file.
std::vector<std::string> reports;

// Formats with vsnprintf alone into a 1024-byte buffer, so a longer report is cut to 1023
// characters.
void capture_hook(const char* format, va_list args) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, args);
  reports.push_back(buf);
}

// Clears the shared list on construction and puts the previous hook back on destruction.
struct report_capture {
  orx_report_hook previous;
  report_capture() {
    reports.clear();
    previous = orx_set_report_hook(capture_hook);
  }
  ~report_capture() { orx_set_report_hook(previous); }
};

// "t.img" is the file name the readers place in front of their reports.
orx* open_text(const std::string& text, const char* target = nullptr) {
  return orx_open_memory("t.img", target, text.data(), text.size());
}

// An S1 record at 0 with a wrong checksum (the right one is 0xF7).
const std::string bad_checksum = "S10500000102FF\n";
const std::string good_srec = "S10500000102F7\nS9030000FC\n";

}  // namespace

// The pool block, flags, kind and target captured before recognition are compared afterwards, to
// show that every failed candidate undid its changes, pool allocations included.
TEST(OrxRecognize, FailedCandidatesLeaveTheDescriptorAsItWas) {
  report_capture capture;
  orx* abfd = open_text(bad_checksum);
  ASSERT_NE(abfd, nullptr);
  flagword flags = abfd->flags;
  auto* before = static_cast<char*>(orx_pool_alloc(abfd, 8));
  ASSERT_NE(before, nullptr);
  EXPECT_FALSE(orx_recognize(abfd, orx_kind_object, nullptr));
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
  EXPECT_EQ(abfd->sections, nullptr);
  EXPECT_EQ(abfd->section_count, 0u);
  EXPECT_EQ(abfd->format_data, nullptr);
  EXPECT_EQ(abfd->flags, flags);
  EXPECT_EQ(abfd->kind, static_cast<unsigned>(orx_kind_unknown));
  EXPECT_EQ(abfd->target, &pe_i386_vec);
  // The pool is back where it was: the next block follows the one made before the call.
  EXPECT_EQ(static_cast<char*>(orx_pool_alloc(abfd, 8)), before + 8);
  // Only the S-record reader spoke, so its diagnostic is printed once.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "t.img:1: bad checksum in S-record file");
  EXPECT_TRUE(orx_close(abfd));
}

// ihex is named but rejects S-record text, so recognition keeps searching and srec takes the file,
// building one section from the two data bytes.
TEST(OrxRecognize, ExplicitTargetThatFailsFallsBackToTheSearch) {
  orx* abfd = open_text(good_srec, "ihex");
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(orx_recognize(abfd, orx_kind_object, nullptr));
  EXPECT_STREQ(abfd->target->target_name, "srec");
  ASSERT_NE(abfd->sections, nullptr);
  EXPECT_STREQ(abfd->sections->name, ".sec1");
  EXPECT_EQ(abfd->sections->size, 2u);
  EXPECT_TRUE(orx_close(abfd));
}

TEST(OrxRecognize, VerilogAsTargetStillListsWhatAnotherVectorReads) {
  orx* abfd = open_text(good_srec, "verilog");
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(orx_recognize(abfd, orx_kind_object, nullptr));
  EXPECT_STREQ(abfd->target->target_name, "srec");
  EXPECT_TRUE(orx_close(abfd));
}

// Failing as an archive does not stop the same descriptor from being recognised as an object
// afterwards.
TEST(OrxRecognize, ArchiveRequestWithBinaryTargetIsNotRecognised) {
  orx* abfd = open_text("anything", "binary");
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(orx_recognize(abfd, orx_kind_archive, nullptr));
  EXPECT_EQ(orx_last_error(), orx_err_unrecognised);
  // As an object, "binary" takes anything when named.
  EXPECT_TRUE(orx_recognize(abfd, orx_kind_object, nullptr));
  EXPECT_STREQ(abfd->target->target_name, "binary");
  EXPECT_TRUE(orx_close(abfd));
}

TEST(OrxRecognize, NotOpenForReadingIsAnInvalidOperation) {
  orx* abfd = open_text(good_srec);
  ASSERT_NE(abfd, nullptr);
  // The direction is put back before orx_close, so the descriptor is closed as the read descriptor
  // it was opened as.
  abfd->direction = orx_dir_write;
  EXPECT_FALSE(orx_recognize(abfd, orx_kind_object, nullptr));
  EXPECT_EQ(orx_last_error(), orx_err_bad_operation);
  abfd->direction = orx_dir_read;
  EXPECT_TRUE(orx_close(abfd));
}

namespace {

struct target_lookup_case {
  const char* name;
  const char* target;  // null: lookup fails
};

class OrxLookupTarget : public ::testing::TestWithParam<target_lookup_case> {};

}  // namespace

// A null expected target means the lookup must fail and set orx_err_bad_target; otherwise the
// found vector's name must match.
TEST_P(OrxLookupTarget, NamesAndTriplets) {
  const target_lookup_case& c = GetParam();
  const orx_target_vector* t = orx_lookup_target(c.name);
  if (!c.target) {
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(orx_last_error(), orx_err_bad_target);
  } else {
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->target_name, c.target);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OrxLookupTarget,
                         ::testing::Values(target_lookup_case{"i686-pc-linux-qrv", "elf32-i386"},
                                           target_lookup_case{"i686-w64-mingw32", "pe-i386"},
                                           target_lookup_case{"i686-pc-mingw32", "pe-i386"},
                                           target_lookup_case{"i586-pc-interix3", "pei-i386"},
                                           target_lookup_case{"i386-unknown-beospe", "pe-i386"},
                                           target_lookup_case{"ia16-unknown-elf", "elf32-i386"},
                                           target_lookup_case{"elf32-big", "elf32-big"},
                                           target_lookup_case{"x86_64-pc-linux-gnu", nullptr},
                                           target_lookup_case{"pe-i386x", nullptr}));

// QRVTARGET is process-wide, so it is unset at the end to keep it out of later tests. The value
// "default" is handled as if no target were given, while a real name such as "srec" selects that
// vector.
TEST(OrxSelectTarget, QrvtargetDefaultBehavesAsNoTarget) {
  setenv("QRVTARGET", "default", 1);
  orx* abfd = open_text(good_srec);
  ASSERT_NE(abfd, nullptr);
  EXPECT_TRUE(abfd->default_target_used);
  EXPECT_EQ(abfd->target, orx_default_target());
  EXPECT_TRUE(orx_close(abfd));
  setenv("QRVTARGET", "srec", 1);
  abfd = open_text(good_srec);
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(abfd->default_target_used);
  EXPECT_EQ(abfd->target, &srec_vec);
  EXPECT_TRUE(orx_close(abfd));
  unsetenv("QRVTARGET");
}

// orx_target_names returns a null-terminated array; joining the names with leading spaces turns
// the whole order into one string comparison.
TEST(OrxTargetNames, ListsTheFifteenVectorsInOrder) {
  auto names = orx_target_names();
  std::string joined;
  for (const char** n = names.get(); *n; ++n) joined += std::string(" ") + *n;
  EXPECT_EQ(joined,
            " pe-i386 pe-bigobj-i386 pei-i386 elf32-i386 elf32-iamcu pdb elf32-little elf32-big"
            " srec symbolsrec verilog tekhex binary ihex plugin");
}
