// Word splitting of response files and the expansion of "@FILE" arguments.
#include "support/response-file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// count starts at 99 so the test shows split_words overwrites it. The vector ends with a null
// pointer, and the count must match the words before it.
std::vector<std::string> words_of(const std::string& text) {
  std::size_t count = 99;
  char** words = split_words(text.data(), text.size(), &count);
  std::vector<std::string> out;
  for (char** p = words; *p; ++p) out.emplace_back(*p);
  EXPECT_EQ(count, out.size());
  // The whole vector, both array and strings, is released with free_argument_vector.
  free_argument_vector(words);
  return out;
}

// name becomes the test's name, so each row needs a unique identifier-like label.
struct split_case {
  const char* name;
  std::string input;
  std::vector<std::string> expected;
};

class SplitWords : public testing::TestWithParam<split_case> {};

TEST_P(SplitWords, MatchesShellLikeRules) {
  EXPECT_EQ(words_of(GetParam().input), GetParam().expected);
}

const split_case split_cases[] = {
    {"Empty", "", {}},
    {"OnlySpace", " \t\n\v\f\r ", {}},
    {"Plain", "-a  file.o\n", {"-a", "file.o"}},
    {"AllSeparators", "a\tb\nc\vd\fe\rf g", {"a", "b", "c", "d", "e", "f", "g"}},
    {"SingleQuotesLiteral", "'a b\\c\"d'", {"a b\\c\"d"}},
    {"DoubleQuotesEscapes", "\"\\$\\`\\\"\\\\\"", {"$`\"\\"}},
    {"DoubleQuotesKeepOtherBackslash", "\"a\\nb\"", {"a\\nb"}},
    {"BackslashOutsideQuotes", "a\\ b c\\'d", {"a b", "c'd"}},
    {"EscapedNewlineDropped", "ab\\\ncd", {"abcd"}},
    {"EscapedNewlineInDoubleQuotes", "\"ab\\\ncd\"", {"abcd"}},
    {"EmptyQuotesGiveEmptyWord", "'' \"\"", {"", ""}},
    {"QuotesJoinWithNeighbours", "a'b c'd\"e f\"g", {"ab cde fg"}},
    {"TrailingBackslashEndsAtData", "ab\\", {"ab"}},
    {"UnterminatedSingleQuote", "x 'ab c", {"x", "ab c"}},
    {"UnterminatedDoubleQuote", "\"ab\\", {"ab\\"}},
    {"NulEndsText", std::string("a b\0c d", 7), {"a", "b"}},
};

// Row labels become test names.
INSTANTIATE_TEST_SUITE_P(Rows, SplitWords, testing::ValuesIn(split_cases),
                         [](const testing::TestParamInfo<split_case>& info) {
                           return std::string(info.param.name);
                         });

// The five bytes are a quote, a, b, backslash, quote. The escaped quote leaves the quote
// unterminated at the limit, so the only word is ab followed by a quote.
TEST(SplitWords, NeverReadsPastTheGivenLength) {
  // The bytes after the length would continue the quote and the word if they were read.
  const char text[] = "\"ab\\\" tail\"";
  std::size_t count = 0;
  char** words = split_words(text, 5, &count);  // "\"ab\\\""
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(words[0], "ab\"");
  free_argument_vector(words);
}

// A temporary directory with response files, removed at the end.
class ResponseFiles : public testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the directory it created.
  void SetUp() override {
    char pattern[] = "/tmp/rsp-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Files go first and sub next, because rmdir removes only empty directories. sub exists only in
  // DirectoryIsAnError, and elsewhere its rmdir just fails.
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir((dir_ + "/sub").c_str());
    rmdir(dir_.c_str());
  }
  // Each path is recorded for TearDown. The file is written without a trailing newline unless text
  // has one.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  // Runs the expansion over `args` (argv[0] first); returns the resulting words.
  std::vector<std::string> expand(std::vector<std::string> args, response_file_status* status) {
    // The pointers refer to this function's own copy of the arguments, and a null terminator
    // follows them as in a real argv.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** vec = argv.data();
    *status = expand_response_files(&argc, &vec);
    // The words are copied out before the vector can be freed below.
    std::vector<std::string> out(vec, vec + argc);
    EXPECT_EQ(vec[argc], nullptr);
    // A changed vec means the expansion built a new vector owned by the caller; the original
    // belongs to the std::vector and must not be freed.
    if (vec != argv.data()) free_argument_vector(vec);
    return out;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The file's words take the place of the @ argument and the arguments around it keep their order;
// the quoted pair stays one word.
TEST_F(ResponseFiles, ReplacesArgumentWithWordsInPlace) {
  std::string rsp = write("opts", "-a 'two words'\n-g");
  response_file_status status;
  auto out = expand({"prog", "x.o", "@" + rsp, "y.o"}, &status);
  EXPECT_EQ(status, response_file_status::ok);
  EXPECT_EQ(out, (std::vector<std::string>{"prog", "x.o", "-a", "two words", "-g", "y.o"}));
}

// An unreadable file leaves the @ argument as a literal operand and is not an error.
TEST_F(ResponseFiles, MissingFileStaysAnOperand) {
  response_file_status status;
  auto out = expand({"prog", "@" + dir_ + "/none", "z"}, &status);
  EXPECT_EQ(status, response_file_status::ok);
  EXPECT_EQ(out, (std::vector<std::string>{"prog", "@" + dir_ + "/none", "z"}));
}

// An empty file contributes no words, so the argument disappears.
TEST_F(ResponseFiles, EmptyFileRemovesTheArgument) {
  std::string rsp = write("empty", "");
  response_file_status status;
  auto out = expand({"prog", "@" + rsp, "z"}, &status);
  EXPECT_EQ(status, response_file_status::ok);
  EXPECT_EQ(out, (std::vector<std::string>{"prog", "z"}));
}

// An @ argument read from a file is expanded in turn, so the inner words appear where it stood.
TEST_F(ResponseFiles, NestedFilesAreExpanded) {
  std::string inner = write("inner", "-u inner.o");
  std::string outer = write("outer", "-A @" + inner + " outer.o");
  response_file_status status;
  auto out = expand({"prog", "@" + outer}, &status);
  EXPECT_EQ(status, response_file_status::ok);
  EXPECT_EQ(out, (std::vector<std::string>{"prog", "-A", "-u", "inner.o", "outer.o"}));
}

TEST_F(ResponseFiles, DirectoryIsAnError) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  response_file_status status;
  expand({"prog", "@" + dir_ + "/sub"}, &status);
  EXPECT_EQ(status, response_file_status::directory);
}

// The file names itself, so each expansion brings back the same argument until the budget runs
// out.
TEST_F(ResponseFiles, SelfReferenceStopsAtTheBudget) {
  std::string self = dir_ + "/self";
  write("self", "@" + self);
  response_file_status status;
  expand({"prog", "@" + self}, &status);
  EXPECT_EQ(status, response_file_status::too_many);
}

// prog plus 1999 unreadable @ arguments stays within the budget and all 2000 survive; one more
// argument reports too_many.
TEST_F(ResponseFiles, ExaminesAtMost1999Arguments) {
  std::vector<std::string> args{"prog"};
  for (int i = 0; i < 1999; ++i) args.push_back("@" + dir_ + "/none");
  response_file_status status;
  auto out = expand(args, &status);
  EXPECT_EQ(status, response_file_status::ok);
  EXPECT_EQ(out.size(), 2000u);
  args.push_back("@" + dir_ + "/none");
  expand(args, &status);
  EXPECT_EQ(status, response_file_status::too_many);
}

// Expansion must build a new vector rather than edit the caller's: argv[1] still points at arg,
// and arg keeps its text.
TEST_F(ResponseFiles, CallerVectorIsNeverChanged) {
  std::string rsp = write("opts", "-a");
  std::string arg = "@" + rsp;
  std::vector<char*> argv{const_cast<char*>("prog"), arg.data(), nullptr};
  int argc = 2;
  char** vec = argv.data();
  ASSERT_EQ(expand_response_files(&argc, &vec), response_file_status::ok);
  EXPECT_NE(vec, argv.data());
  EXPECT_EQ(argv[1], arg.data());
  EXPECT_EQ(arg, "@" + rsp);
  free_argument_vector(vec);
}

}  // namespace
