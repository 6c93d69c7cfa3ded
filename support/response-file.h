// Response files: every "@FILE" argument is replaced by the words of FILE, split with shell-like
// quoting. The argument vector the program received is never changed; a heap copy is.
#pragma once

#include <cstddef>

// Splits `length` bytes of `text` into words: white space separates words outside quotes, single
// quotes make a literal stretch, double quotes a stretch in which a backslash escapes only
// $ ` " \ and newline, a backslash outside quotes escapes the next character, and an escaped
// newline is dropped. The text ends at `length` or at its first NUL, whichever comes first; a
// trailing backslash or an unterminated quote ends there too. Returns a heap vector of heap
// words terminated by null (free it with free_argument_vector); `count` (optional) receives the
// number of words.
[[nodiscard]] char** split_words(const char* text, std::size_t length, std::size_t* count);

// Frees a vector made by split_words or expand_response_files (every word, then the vector).
void free_argument_vector(char** argv);

enum class response_file_status {
  ok,
  too_many,   // "%s: error: too many @-files encountered"
  directory,  // "%s: error: @-file refers to a directory"
};

// The number of "@" arguments that may be examined, plus one.
inline constexpr int response_file_budget = 2000;

// Expands the "@FILE" arguments of argv[1..argc). A file that does not exist or cannot be read
// leaves its argument in place. On the first change *argv is replaced by a heap copy (all words
// owned by it, freed with free_argument_vector) and later changes edit that copy; *argc follows.
// The words of a file are examined in turn, so response files may name further ones. On a
// failure status the vector is left as it was at that point.
[[nodiscard]] response_file_status expand_response_files(int* argc, char*** argv);
