// Archive reading benchmark: writes two archives of S-record members (one of 10,000 members, one
// whose "/" map holds 200,000 symbols) and times, each in a child process so that its peak
// memory is its own:
//   listing  recognise the archive, walk every member, recognise it and read its symbols,
//            closing each member once the next is open (the front end's member walk);
//   index    recognise the archive and walk the map, opening the member of every entry (-s).
// Usage: bench_archive [scratch directory]   (default /tmp)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orx/archive/archive.h"
#include "orx/internal.h"

namespace {

// Builds three synthetic ar archives of S-record members in a scratch directory. For each one it
// times a do-nothing baseline, a member walk and a map walk, each in a forked child; the parent
// reads the child's CPU time and peak RSS back through wait4. make_vector copies srec_vec and
// swaps in the archive entry points, and open_archive installs that copy on each opened file
// before recognising it. make_archive works out every member's file offset before it writes the
// map, so those offsets must match the layout it emits afterwards byte for byte.
orx_target_vector make_vector() {
  orx_target_vector t = srec_vec;
  t.target_name = "srec-archive-bench";
  t.archive_pad_char = '/';
  t.archive_name_max = 15;
  t.recognize[orx_kind_archive] = orx_archive_recognize;
  t.close_format = orx_archive_close_format;
  t.read_archive_map = read_any_archive_map;
  t.read_long_name_table = orx_archive_read_long_name_table;
  t.read_member_header = orx_archive_read_member_header;
  t.next_archive_member = orx_archive_next_member;
  t.member_at_index = orx_archive_member_at_index;
  t.stat_member = orx_archive_stat_member;
  return t;
}
const orx_target_vector bench_vec = make_vector();

std::string padded(const std::string& text, std::size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, ' ');
  return f;
}

// Builds a 60-byte ar member header from fields of 16, 12, 6, 6, 8 and 10 bytes plus the two-byte
// terminator. Each field is cut or space-padded to its width, which is why make_archive counts 60
// bytes per header.
std::string header(const std::string& name, std::size_t size) {
  return padded(name, 16) + padded("0", 12) + padded("0", 6) + padded("0", 6) + padded("644", 8) +
         padded(std::to_string(size), 10) + "`\n";
}

// Writes the most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04; the map's
// count and its offsets use this order.
void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// An S-record image of `records` data records (a member of about 40 bytes per record).
std::string srec_member(unsigned seed, unsigned records) {
  // A fixed header record. Each data record after it is 43 characters: S1, count 13 (two address
  // bytes, sixteen data bytes and one checksum byte), four address digits, 32 data digits, two
  // checksum digits and a newline.
  std::string s = "S00600004844521B\n";
  char line[64];
  for (unsigned r = 0; r < records; ++r) {
    // Addresses start at seed*64, advance by 16 per record and wrap at 16 bits; seed 2, record 1
    // gives 0x0090.
    unsigned address = (seed * 64 + r * 16) & 0xffff;
    // The sum starts with the count and both address bytes and then takes in each data byte; the
    // ones' complement of its low byte is the checksum written after the data.
    unsigned sum = 0x13 + (address >> 8) + (address & 0xff);
    int n = std::snprintf(line, sizeof line, "S113%04X", address);
    std::string rec(line, static_cast<std::size_t>(n));
    for (unsigned b = 0; b < 16; ++b) {
      unsigned v = (seed + r + b) & 0xff;
      sum += v;
      std::snprintf(line, sizeof line, "%02X", v);
      rec += line;
    }
    std::snprintf(line, sizeof line, "%02X\n", ~sum & 0xff);
    s += rec + line;
  }
  return s + "S9030000FC\n";
}

// An archive of `members` members with `symbols_per_member` map entries each, names long enough
// to live in the long-name table.
std::string make_archive(unsigned members, unsigned symbols_per_member, unsigned records) {
  std::vector<std::string> data(members);
  std::string long_names;
  std::vector<std::string> name_fields(members);
  for (unsigned i = 0; i < members; ++i) {
    data[i] = srec_member(i, records);
    // Each name field is '/' plus the byte offset of the member's entry in the long-name table.
    // Member 0 gets /0 and member 1 gets /15, because "member_0.srec/\n" is 15 bytes.
    name_fields[i] = "/" + std::to_string(long_names.size());
    long_names += "member_" + std::to_string(i) + ".srec/\n";
  }
  std::string names;
  for (unsigned i = 0; i < members; ++i)
    for (unsigned k = 0; k < symbols_per_member; ++k)
      names += "symbol_" + std::to_string(i) + "_" + std::to_string(k) + '\0';
  uint32_t count = members * symbols_per_member;
  std::size_t map_size = 4 + 4 * static_cast<std::size_t>(count) + names.size();
  // Offset of the first member header: the 8-byte magic, the 60-byte map header, the map padded to
  // even, the 60-byte long-name header and the table padded to even. One member with one symbol
  // gives 8+60+19+1+60+15+1 = 164.
  std::size_t position =
      8 + 60 + map_size + map_size % 2 + 60 + long_names.size() + long_names.size() % 2;
  std::string map;
  put_be32(map, count);
  std::string body;
  for (unsigned i = 0; i < members; ++i) {
    // Every symbol of a member gets the same offset, that of the member's header, which position
    // holds before the member's size is added.
    for (unsigned k = 0; k < symbols_per_member; ++k)
      put_be32(map, static_cast<uint32_t>(position));
    std::string m = header(name_fields[i], data[i].size()) + data[i];
    if (data[i].size() % 2) m += '\n';
    position += m.size();
    body += m;
  }
  map += names;
  std::string out = "!<arch>\n" + header("/", map.size()) + map;
  // This padding and the long-name padding below must agree with the even-size terms in position,
  // or every map offset misses its header.
  if (map.size() % 2) out += '\n';
  out += header("//", long_names.size()) + long_names;
  if (long_names.size() % 2) out += '\n';
  return out + body;
}

// Returns null when the file cannot be opened or is not recognised as an archive; bench_vec is
// installed before orx_recognize runs.
orx* open_archive(const std::string& path) {
  orx* ar = orx_open_read(path.c_str(), "srec");
  if (!ar) return nullptr;
  ar->target = &bench_vec;
  if (!orx_recognize(ar, orx_kind_archive, nullptr)) {
    (void)orx_close(ar);
    return nullptr;
  }
  return ar;
}

// The front end's member walk.
long run_listing(const std::string& path) {
  // Each member is closed only after orx_next_archive_member has returned the one after it,
  // because that call takes the previous member as its argument. Members that fail recognition are
  // still closed on the next step. The result sums the symbols read and the section count of each
  // member with a positive bound; -1 means the archive did not open.
  orx* ar = open_archive(path);
  if (!ar) return -1;
  long symbols = 0;
  orx* last = nullptr;
  while (orx* m = orx_next_archive_member(ar, last)) {
    if (last) (void)orx_close(last);
    last = m;
    if (!orx_recognize(m, orx_kind_object, nullptr)) continue;
    long bound = orx_symbol_table_bound(m);
    if (bound <= 0) continue;
    auto** table = static_cast<asymbol**>(std::malloc(static_cast<std::size_t>(bound)));
    long n = orx_read_symbol_table(m, table);
    if (n > 0) symbols += n;
    std::free(table);
    symbols += static_cast<long>(m->section_count);
  }
  if (last) (void)orx_close(last);
  (void)orx_close(ar);
  return symbols;
}

// The archive index of -s.
long run_index(const std::string& path) {
  orx* ar = open_archive(path);
  if (!ar) return -1;
  long named = 0;
  armap_entry* e = nullptr;
  // Starting from -1, orx_armap_next fills e and yields each entry's index, and it ends the loop
  // with a negative index. The count covers entries whose member opened with a file name and whose
  // symbol name is not empty.
  for (long i = orx_armap_next(ar, -1, &e); i >= 0; i = orx_armap_next(ar, i, &e)) {
    orx* m = orx_member_at_index(ar, i);
    if (m && m->file_name && e->name[0]) ++named;
  }
  (void)orx_close(ar);
  return named;
}

void measure(const char* label, long (*run)(const std::string&), const std::string& path) {
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    auto start = std::chrono::steady_clock::now();
    long result = run(path);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-8s wall %8.1f ms   result %6ld", label, ms, result);
    std::fflush(stdout);
    // _exit skips the stdio flush at exit, hence the explicit fflush. Exit status 1 marks a
    // negative result, which the parent reports as FAILED.
    _exit(result < 0 ? 1 : 0);
  }
  int status = 0;
  struct rusage usage;
  // wait4 fills in the child's own resource usage; if the call fails, nothing more is printed for
  // this run.
  if (wait4(child, &status, 0, &usage) < 0) return;
  // User plus system time. For example, 1 s 250,000 µs of user time and 500,000 µs of system time
  // give 1000 + 750 = 1750 ms.
  double cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  std::printf("   cpu %8.1f ms   peak RSS %6ld KiB%s\n", cpu_ms, usage.ru_maxrss,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "   FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  struct input {
    const char* label;
    const char* file;
    unsigned members, symbols_per_member, records;
  };
  const input inputs[] = {
      {"10,000 members, one map entry each", "bench-archive-members.a", 10000, 1, 2},
      {"200,000 map entries over 1,000 members", "bench-archive-map.a", 1000, 200, 2},
      {"200 members of 1 MiB", "bench-archive-large.a", 200, 1, 27000},
  };
  for (const input& in : inputs) {
    std::string path = dir + "/" + in.file;
    std::string bytes = make_archive(in.members, in.symbols_per_member, in.records);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(f);
    std::printf("%s (%.1f MiB)\n", in.label, static_cast<double>(bytes.size()) / (1 << 20));
    // Asks to release the archive image before the children are forked from this process.
    bytes.clear();
    bytes.shrink_to_fit();
    // The baseline child does no archive work, so its line shows what a forked child costs on its
    // own.
    measure(
        "baseline", [](const std::string&) -> long { return 0; }, path);
    measure("listing", run_listing, path);
    measure("index", run_index, path);
    std::remove(path.c_str());
  }
  return 0;
}
