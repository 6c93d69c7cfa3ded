// Path helpers: the relocation of a configured directory relative to the program, and exclusive
// temporary files.
#include "support/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Splits a path after every '/': "/opt/tc/bin" gives "/", "opt/", "tc/", "bin".
std::vector<std::string> split_directories(const std::string& path) {
  // Each piece keeps its trailing '/', so the program's directory pieces carry slashes, while a
  // last piece of a path that does not end in '/' has none.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') {
      parts.push_back(path.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  // A final component without a slash becomes its own piece; a path ending in '/' adds nothing
  // here, and an empty path gives no pieces.
  if (start < path.size()) parts.push_back(path.substr(start));
  return parts;
}

bool is_executable_file(const std::string& path) {
  struct stat sb;
  // access alone would accept a searchable directory, so stat must also find a regular file.
  return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// The program's path: a name without '/' is looked up in PATH (an empty entry meaning ".").
std::string locate_program(const char* name) {
  // A name containing a slash is used as given, relative or absolute, without consulting PATH.
  if (std::strchr(name, '/')) return name;
  const char* search = std::getenv("PATH");
  if (!search) return name;
  const char* p = search;
  for (;;) {
    const char* end = std::strchr(p, ':');
    std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
    std::string dir = n == 0 ? std::string(".") : std::string(p, n);
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (!end) break;
    p = end + 1;
  }
  // When no PATH entry holds an executable of that name, the bare name goes on to realpath, which
  // resolves it against the current directory if it exists there.
  return name;
}

std::string resolve(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  // When realpath fails the unresolved path is used as it stands, so symbolic links in it are then
  // not followed.
  if (!real) return path;
  std::string out(real);
  std::free(real);
  return out;
}

char* heap_copy(const std::string& text) {
  // Plain malloc rather than xmalloc, so running out of memory yields null instead of ending the
  // run.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

char* make_relative_prefix(const char* program_name, const char* bin_prefix, const char* prefix) {
  if (!program_name || !bin_prefix || !prefix) return nullptr;
  // The string and vector work throws std::bad_alloc on exhaustion; catching it keeps the
  // null-on-failure promise.
  try {
    // Worked example: argv[0] "/opt/tc/bin/cc", bin_prefix "/usr/bin", prefix "/usr/lib/gcc": the
    // program pieces lose "cc" and keep "/", "opt/", "tc/", "bin/"; bin and dest share "/" and
    // "usr/", so common is 2, one "../" stands for "bin", and the result is
    // "/opt/tc/bin/../lib/gcc".
    std::vector<std::string> prog = split_directories(resolve(locate_program(program_name)));
    if (!prog.empty()) prog.pop_back();  // the program's own name
    std::vector<std::string> bin = split_directories(bin_prefix);
    std::vector<std::string> dest = split_directories(prefix);
    if (prog.empty()) return nullptr;
    if (prog == bin) return nullptr;
    std::size_t common = 0;
    while (common < bin.size() && common < dest.size() && bin[common] == dest[common]) ++common;
    // Two absolute paths always share the leading "/" piece, so zero arises only when a path is
    // relative or the first components differ.
    if (common == 0) return nullptr;
    std::string out;
    for (const std::string& part : prog) out += part;
    for (std::size_t i = common; i < bin.size(); ++i) out += "../";
    for (std::size_t i = common; i < dest.size(); ++i) out += dest[i];
    return heap_copy(out);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int make_temporary_file(const char* suffix, char** path) {
  *path = nullptr;
  const char* dir = std::getenv("TMPDIR");
  struct stat sb;
  // An unset, empty or non-directory TMPDIR falls back to /tmp.
  if (!dir || !*dir || stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode)) dir = "/tmp";
  std::size_t dir_length = std::strlen(dir);
  while (dir_length > 1 && dir[dir_length - 1] == '/') --dir_length;
  std::size_t suffix_length = std::strlen(suffix);
  // mkostemps takes the suffix length as an int, so longer suffixes are refused up front.
  if (suffix_length > INT_MAX) {
    errno = EINVAL;
    return -1;
  }
  static constexpr char stem[] = "/ccXXXXXX";
  // Room for the directory, the nine stem characters, the suffix and its NUL: "/tmp" with ".s"
  // needs 4 + 9 + 2 + 1 = 16 bytes.
  std::size_t size = dir_length + sizeof stem - 1 + suffix_length + 1;
  char* name = static_cast<char*>(std::malloc(size));
  if (!name) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(name, dir, dir_length);
  std::memcpy(name + dir_length, stem, sizeof stem - 1);
  std::memcpy(name + dir_length + sizeof stem - 1, suffix, suffix_length + 1);
  // The mask is narrowed only around the creation and restored at once, so the new file gets no
  // group or other permissions whatever the process mask is.
  mode_t old_mask = umask(077);
  int fd = mkostemps(name, static_cast<int>(suffix_length), O_CLOEXEC);
  umask(old_mask);
  if (fd < 0) {
    // free may overwrite errno, so the creation's error is saved and restored for the caller.
    int saved = errno;
    std::free(name);
    errno = saved;
    return -1;
  }
  *path = name;
  return fd;
}
