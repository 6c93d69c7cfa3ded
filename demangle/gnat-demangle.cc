// The Ada (GNAT) decoder: turns a GNAT external name into a dotted Ada name, or encloses a
// name it does not recognise in angle brackets.
#include <cstring>

#include "demangle/demangle.h"
#include "support/chartab.h"
#include "support/xalloc.h"

namespace {

struct gnat_code {
  const char* code;
  const char* text;
};

constexpr gnat_code gnat_operator_table[] = {
    {"Oabs", "abs"},  {"Oand", "and"},    {"Omod", "mod"},  {"Onot", "not"},  {"Oor", "or"},
    {"Orem", "rem"},  {"Oxor", "xor"},    {"Oeq", "="},     {"One", "/="},    {"Olt", "<"},
    {"Ole", "<="},    {"Ogt", ">"},       {"Oge", ">="},    {"Oadd", "+"},    {"Osubtract", "-"},
    {"Oconcat", "&"}, {"Omultiply", "*"}, {"Odivide", "/"}, {"Oexpon", "**"},
};
static_assert(sizeof gnat_operator_table / sizeof gnat_operator_table[0] == 19);

// Codes after "__"; the last appends the assignment operator's name after a dot.
constexpr gnat_code gnat_special_suffix_table[] = {
    {"_elabb", "'Elab_Body"},     {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};
static_assert(sizeof gnat_special_suffix_table / sizeof gnat_special_suffix_table[0] == 5);

bool digit(char c) { return char_has(static_cast<unsigned char>(c), CHAR_DIGIT); }
bool lower(char c) { return char_has(static_cast<unsigned char>(c), CHAR_LOWER); }

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Appends to the decoded text; running out of memory ends the program, as the decoder's callers
// always expect a text from it.
void put(growable_text& out, const char* s, std::size_t n) {
  out.reserve_or_exit(out.length + n + 1);
  out.append(s, n);
}
void put(growable_text& out, const char* s) { put(out, s, std::strlen(s)); }
void put(growable_text& out, char c) { put(out, &c, 1); }

void skip_nested_body_marker(const char*& p) {
  if (*p != 'X') return;
  ++p;
  while (*p == 'n' || *p == 'b') ++p;
}

// Returns the decoded name, or null when `name` is not a GNAT name.
char* decode(const char* name) {
  const char* p = name;
  if (!lower(*p)) return nullptr;
  // Sized once for the name; a stream attribute turns two characters into up to seven, so the
  // text may still grow.
  growable_text out;
  out.reserve_or_exit(std::strlen(name) + 8);
  for (;;) {
    // a. The entity name.
    if (lower(*p)) {
      while (lower(*p) || digit(*p) || (*p == '_' && (lower(p[1]) || digit(p[1])))) put(out, *p++);
    } else if (*p == 'O') {
      const gnat_code* match = nullptr;
      for (const gnat_code& row : gnat_operator_table) {
        if (starts_with(p, row.code)) {
          match = &row;
          break;
        }
      }
      if (!match) return nullptr;
      put(out, '"');
      put(out, match->text);
      put(out, '"');
      p += std::strlen(match->code);
    } else {
      return nullptr;
    }

    // b. Task bodies.
    if (p[0] == 'T' && p[1] == 'K' && p[2] == 'B' && p[3] == '\0') return out.release();
    if (p[0] == 'T' && p[1] == 'K' && p[2] == '_' && p[3] == '_') {
      put(out, '.');
      p += 4;
      continue;
    }
    if (*p == 'T') return nullptr;

    // c. Exceptions and protected subprograms.
    if (*p == 'E') return nullptr;
    if ((*p == 'P' || *p == 'N') && p[1] == '\0') return out.release();
    if (*p == 'S' && p[1] == '\0') return nullptr;

    // d. Nested body marker.
    skip_nested_body_marker(p);

    // e. Stream attributes and controlled operations.
    if (p[0] == 'S' && p[1] != '\0' && (p[2] == '_' || p[2] == '\0')) {
      switch (p[1]) {
        case 'R': put(out, "'Read"); break;
        case 'W': put(out, "'Write"); break;
        case 'I': put(out, "'Input"); break;
        case 'O': put(out, "'Output"); break;
        default: return nullptr;
      }
      p += 2;
    } else if (p[0] == 'D') {
      if (p[1] == 'F') {
        put(out, ".Finalize");
        return out.release();
      }
      if (p[1] == 'A') {
        put(out, ".Adjust");
        return out.release();
      }
      return nullptr;
    }

    // f. Separators.
    if (p[0] == '_') {
      if (p[1] == '_' && digit(p[2])) {
        // Overloading number.
        p += 2;
        for (;;) {
          while (digit(*p)) ++p;
          if (p[0] == '_' && digit(p[1]))
            ++p;
          else
            break;
        }
        skip_nested_body_marker(p);
      } else if (p[1] == '_' && p[2] == '_' && p[3] != '_') {
        for (const gnat_code& row : gnat_special_suffix_table) {
          if (starts_with(p + 2, row.code)) {
            put(out, row.text);
            return out.release();
          }
        }
        return nullptr;
      } else if (p[1] == '_') {
        put(out, '.');
        p += 2;
        continue;
      } else if (p[1] == 'B' || p[1] == 'E') {
        p += 2;
        while (digit(*p)) ++p;
        if (p[0] == 's' && p[1] == '\0') return out.release();
        return nullptr;
      } else {
        return nullptr;
      }
    }

    // g. Nested subprogram number.
    if (p[0] == '.' && digit(p[1])) {
      ++p;
      while (digit(*p)) ++p;
    }

    // h. The end.
    if (*p == '\0') return out.release();
    return nullptr;
  }
}

}  // namespace

char* gnat_demangle(const char* mangled) {
  if (!mangled) return nullptr;
  const char* name = starts_with(mangled, "_ada_") ? mangled + 5 : mangled;
  if (char* decoded = decode(name)) return decoded;
  if (name[0] == '<') return xstrdup(name);
  std::size_t length = std::strlen(name);
  char* enclosed = static_cast<char*>(xmalloc(length + 3));
  enclosed[0] = '<';
  std::memcpy(enclosed + 1, name, length);
  enclosed[length + 1] = '>';
  enclosed[length + 2] = '\0';
  return enclosed;
}
