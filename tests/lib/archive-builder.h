// A labelled byte builder for archives no tool writes: member headers with any field contents,
// long-name tables, the three symbol-map forms, thin archives and malformed variants of each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace archive_builder {

inline constexpr std::string_view magic = "!<arch>\n";
inline constexpr std::string_view thin_magic = "!<thin>\n";
inline constexpr std::size_t header_size = 60;

// `text` left-justified in a field of `width` characters padded with spaces (cut when longer).
inline std::string field(std::string_view text, std::size_t width) {
  std::string f(text.substr(0, width));
  f.resize(width, ' ');
  return f;
}

// The fields of one member header; each is written as given, padded to its width.
struct header_fields {
  std::string name;
  std::string date = "0";
  std::string uid = "0";
  std::string gid = "0";
  std::string mode = "644";
  std::string size;
  std::string terminator = "`\n";
};

inline std::string header(const header_fields& h) {
  return field(h.name, 16) + field(h.date, 12) + field(h.uid, 6) + field(h.gid, 6) +
         field(h.mode, 8) + field(h.size, 10) + h.terminator.substr(0, 2);
}

// A well-formed header for `name` with data of `size` bytes.
inline std::string header(std::string_view name, uint64_t size) {
  header_fields h;
  h.name = std::string(name);
  h.size = std::to_string(size);
  return header(h);
}

// Header, data and the padding byte after data of odd length.
inline std::string member(std::string_view name, std::string_view data) {
  std::string m = header(name, data.size()) + std::string(data);
  if (data.size() % 2) m += '\n';
  return m;
}

inline void put_be32(std::string& out, uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
inline void put_be64(std::string& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
inline void put_32(std::string& out, uint64_t v, bool big_endian) {
  if (big_endian) {
    put_be32(out, v);
    return;
  }
  for (int shift = 0; shift <= 24; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

using map_entries = std::vector<std::pair<std::string, uint64_t>>;  // symbol, member position

// The data of a "/" map: count, big-endian positions, then the names in order.
inline std::string coff_map_data(const map_entries& entries) {
  std::string d;
  put_be32(d, entries.size());
  for (const auto& e : entries) put_be32(d, e.second);
  for (const auto& e : entries) d += e.first + '\0';
  return d;
}

// The data of a "/SYM64/" map: 64-bit count and positions.
inline std::string map64_data(const map_entries& entries) {
  std::string d;
  put_be64(d, entries.size());
  for (const auto& e : entries) put_be64(d, e.second);
  for (const auto& e : entries) d += e.first + '\0';
  return d;
}

// The data of a BSD map: entry-array size, (name offset, position) pairs, string size, names.
inline std::string bsd_map_data(const map_entries& entries, bool big_endian) {
  std::string names;
  std::string d;
  put_32(d, entries.size() * 8, big_endian);
  for (const auto& e : entries) {
    put_32(d, names.size(), big_endian);
    put_32(d, e.second, big_endian);
    names += e.first + '\0';
  }
  put_32(d, names.size(), big_endian);
  return d + names;
}

enum class map_kind { none, coff, sym64, bsd, bsd44_sorted };

struct member_spec {
  std::string name;  // stored in the long-name table when longer than 15
  std::string data;
  std::vector<std::string> symbols;  // entries of the map naming this member
};

// A complete archive: optional map, a "//" long-name table when a name needs it, and the
// members; map positions point at the members' headers.
inline std::string make_archive(const std::vector<member_spec>& members, map_kind kind,
                                bool big_endian_bsd = false) {
  std::string long_names;
  std::vector<std::string> name_fields;
  for (const auto& m : members) {
    if (m.name.size() > 15) {
      name_fields.push_back("/" + std::to_string(long_names.size()));
      long_names += m.name + "/\n";
    } else {
      name_fields.push_back(m.name + "/");
    }
  }
  map_entries placeholder;
  for (const auto& m : members)
    for (const auto& s : m.symbols) placeholder.emplace_back(s, 0);

  auto map_member = [&](const map_entries& e) -> std::string {
    switch (kind) {
      case map_kind::none: return {};
      case map_kind::coff: return member("/", coff_map_data(e));
      case map_kind::sym64: return member("/SYM64/", map64_data(e));
      case map_kind::bsd: return member("__.SYMDEF", bsd_map_data(e, big_endian_bsd));
      case map_kind::bsd44_sorted: {
        std::string name = field(std::string("__.SYMDEF SORTED") + std::string(4, '\0'), 20);
        std::string data = name + bsd_map_data(e, big_endian_bsd);
        std::string m = header("#1/20", data.size()) + data;
        if (data.size() % 2) m += '\n';
        return m;
      }
    }
    return {};
  };

  std::string prefix = std::string(magic) + map_member(placeholder);
  if (!long_names.empty()) prefix += member("//", long_names);
  map_entries entries;
  uint64_t position = prefix.size();
  std::string body;
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (const auto& s : members[i].symbols) entries.emplace_back(s, position);
    std::string m = member(name_fields[i], members[i].data);
    position += m.size();
    body += m;
  }
  std::string out = std::string(magic) + map_member(entries);
  if (!long_names.empty()) out += member("//", long_names);
  return out + body;
}

}  // namespace archive_builder
