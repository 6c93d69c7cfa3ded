// Response-file expansion and the shell-like word splitter it uses.
#include "support/response-file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "support/chartab.h"
#include "support/xalloc.h"

namespace {

// Which bytes count as separators is decided by the shared character table's space class.
bool is_separator(unsigned char c) { return char_has(c, CHAR_SPACE); }

bool escapable_in_double_quotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

// Appends `word` to the growing vector, keeping room for the terminating null.
void push_word(char*** words, std::size_t* count, std::size_t* capacity, char* word) {
  // The test reserves a slot for the terminating null: from capacity 8, the seventh word goes to
  // index 6 with null at 7, and the eighth first doubles the vector to 16.
  if (*count + 1 >= *capacity) {
    std::size_t grown = *capacity * 2;
    *words = static_cast<char**>(xrealloc(*words, grown * sizeof(char*)));
    *capacity = grown;
  }
  (*words)[(*count)++] = word;
  (*words)[*count] = nullptr;
}

std::size_t vector_length(char* const* argv) {
  std::size_t n = 0;
  while (argv[n]) ++n;
  return n;
}

char** duplicate_vector(int argc, char* const* argv) {
  // Every string is copied, so words can later be freed or replaced without touching the caller's
  // strings.
  char** copy = static_cast<char**>(xmalloc((static_cast<std::size_t>(argc) + 1) * sizeof(char*)));
  for (int i = 0; i < argc; ++i) copy[i] = xstrdup(argv[i]);
  copy[argc] = nullptr;
  return copy;
}

// Reads a whole regular file into a heap buffer. False when it cannot be opened, sized or read.
bool read_whole_file(const char* path, char** data, std::size_t* length) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  bool ok = false;
  char* buffer = nullptr;
  if (fseeko(f, 0, SEEK_END) == 0) {
    off_t end = ftello(f);
    if (end >= 0 && fseeko(f, 0, SEEK_SET) == 0) {
      std::size_t size = static_cast<std::size_t>(end);
      // One byte beyond the file size holds the NUL written after the bytes read.
      buffer = static_cast<char*>(xmalloc(size + 1));
      std::size_t got = std::fread(buffer, 1, size, f);
      // A short read without a stream error, as when the file shrank after being sized, is
      // accepted with the bytes actually read.
      if (got == size || !std::ferror(f)) {
        buffer[got] = '\0';
        *length = got;
        ok = true;
      }
    }
  }
  std::fclose(f);
  // On failure the buffer is freed and *data is left untouched.
  if (ok) {
    *data = buffer;
  } else {
    std::free(buffer);
  }
  return ok;
}

}  // namespace

char** split_words(const char* text, std::size_t length, std::size_t* count) {
  const char* nul = static_cast<const char*>(std::memchr(text, '\0', length));
  // Everything from the first NUL on is ignored by shortening the length to the text before it.
  if (nul) length = static_cast<std::size_t>(nul - text);

  std::size_t capacity = 8;
  std::size_t word_count = 0;
  char** words = static_cast<char**>(xmalloc(capacity * sizeof(char*)));
  words[0] = nullptr;

  // No word can be longer than the remaining text, so one scratch buffer of length + 1 bytes
  // serves every word.
  char* scratch = static_cast<char*>(xmalloc(length + 1));
  std::size_t pos = 0;
  for (;;) {
    while (pos < length && is_separator(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= length) break;

    std::size_t out = 0;
    bool in_single = false;
    bool in_double = false;
    while (pos < length) {
      char c = text[pos];
      if (in_single) {
        ++pos;
        if (c == '\'')
          in_single = false;
        else
          scratch[out++] = c;
      } else if (in_double) {
        ++pos;
        if (c == '"') {
          in_double = false;
        } else if (c == '\\' && pos < length && escapable_in_double_quotes(text[pos])) {
          // An escaped newline is consumed without producing a character, joining the lines; the
          // other escapable characters are kept without their backslash.
          if (text[pos] != '\n') scratch[out++] = text[pos];
          ++pos;
        } else {
          scratch[out++] = c;  // includes a backslash that escapes nothing
        }
      } else if (is_separator(static_cast<unsigned char>(c))) {
        break;
      } else {
        ++pos;
        if (c == '\\') {
          if (pos < length) {
            if (text[pos] != '\n') scratch[out++] = text[pos];
            ++pos;
          }
        } else if (c == '\'') {
          in_single = true;
        } else if (c == '"') {
          in_double = true;
        } else {
          scratch[out++] = c;
        }
      }
    }
    // A word is pushed even when nothing was stored, so '' or "" standing alone give an empty
    // word.
    push_word(&words, &word_count, &capacity, xstrndup(scratch, out));
  }
  std::free(scratch);
  if (count) *count = word_count;
  return words;
}

void free_argument_vector(char** argv) {
  if (!argv) return;
  for (char** p = argv; *p; ++p) std::free(*p);
  std::free(argv);
}

response_file_status expand_response_files(int* argc, char*** argv) {
  int budget = response_file_budget;
  bool copied = false;
  // Index 0, the program name, is never expanded.
  for (int i = 1; i < *argc;) {
    const char* arg = (*argv)[i];
    if (arg[0] != '@') {
      ++i;
      continue;
    }
    // Every "@" argument spends budget, including ones naming missing files, so the 2000th one
    // seen fails, and a file that names itself ends here instead of looping.
    if (--budget == 0) return response_file_status::too_many;

    const char* path = arg + 1;
    struct stat sb;
    // A missing or inaccessible file, including the empty name of a bare "@", leaves the argument
    // as it is.
    if (stat(path, &sb) != 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(sb.st_mode)) return response_file_status::directory;

    char* data = nullptr;
    std::size_t length = 0;
    if (!read_whole_file(path, &data, &length)) {
      ++i;
      continue;
    }
    std::size_t word_count = 0;
    char** words = split_words(data, length, &word_count);
    std::free(data);

    // Only the first change copies the caller's vector; later rounds replace and free the copy's
    // own arrays.
    if (!copied) {
      *argv = duplicate_vector(*argc, *argv);
      copied = true;
    }
    char** old = *argv;
    std::size_t old_count = static_cast<std::size_t>(*argc);
    // With 4 arguments, "@FILE" at index 2 and 3 words, the new vector holds 4 - 1 + 3 = 6
    // entries: entries 0 and 1, the three words, then old entry 3; a file with no words simply
    // removes its argument.
    std::size_t new_count = old_count - 1 + word_count;
    char** grown = static_cast<char**>(xmalloc((new_count + 1) * sizeof(char*)));
    std::size_t at = static_cast<std::size_t>(i);
    std::memcpy(grown, old, at * sizeof(char*));
    std::memcpy(grown + at, words, word_count * sizeof(char*));
    std::memcpy(grown + at + word_count, old + at + 1, (old_count - at - 1) * sizeof(char*));
    grown[new_count] = nullptr;
    // Only the "@FILE" string is freed; the other strings move into the new vector.
    std::free(old[at]);
    std::free(old);
    std::free(words);  // the words themselves now belong to the new vector
    *argv = grown;
    *argc = static_cast<int>(vector_length(grown));
    // Scanning resumes at the first inserted word.
  }
  return response_file_status::ok;
}
