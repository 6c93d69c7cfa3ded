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

// The decoded text; a stream attribute turns two characters into up to seven, so the buffer
// grows as needed.
class out_text {
 public:
  explicit out_text(std::size_t hint)
      : capacity_(hint + 8), text_(static_cast<char*>(xmalloc(capacity_))) {}
  ~out_text() { std::free(text_); }
  out_text(const out_text&) = delete;
  out_text& operator=(const out_text&) = delete;

  void put(char c) {
    reserve(1);
    text_[length_++] = c;
  }
  void put(const char* s) {
    std::size_t n = std::strlen(s);
    reserve(n);
    std::memcpy(text_ + length_, s, n);
    length_ += n;
  }
  char* release() {
    reserve(0);
    text_[length_] = '\0';
    char* t = text_;
    text_ = nullptr;
    return t;
  }

 private:
  void reserve(std::size_t n) {
    if (n + 1 <= capacity_ - length_) return;
    std::size_t need = length_ + n + 1;
    std::size_t grown = capacity_ * 2 > need ? capacity_ * 2 : need;
    text_ = static_cast<char*>(xrealloc(text_, grown));
    capacity_ = grown;
  }

  std::size_t length_ = 0;
  std::size_t capacity_;
  char* text_;
};

void skip_nested_body_marker(const char*& p) {
  if (*p != 'X') return;
  ++p;
  while (*p == 'n' || *p == 'b') ++p;
}

// Returns the decoded name, or null when `name` is not a GNAT name.
char* decode(const char* name) {
  const char* p = name;
  if (!lower(*p)) return nullptr;
  out_text out(std::strlen(name));
  for (;;) {
    // a. The entity name.
    if (lower(*p)) {
      while (lower(*p) || digit(*p) || (*p == '_' && (lower(p[1]) || digit(p[1])))) out.put(*p++);
    } else if (*p == 'O') {
      const gnat_code* match = nullptr;
      for (const gnat_code& row : gnat_operator_table) {
        if (starts_with(p, row.code)) {
          match = &row;
          break;
        }
      }
      if (!match) return nullptr;
      out.put('"');
      out.put(match->text);
      out.put('"');
      p += std::strlen(match->code);
    } else {
      return nullptr;
    }

    // b. Task bodies.
    if (p[0] == 'T' && p[1] == 'K' && p[2] == 'B' && p[3] == '\0') return out.release();
    if (p[0] == 'T' && p[1] == 'K' && p[2] == '_' && p[3] == '_') {
      out.put('.');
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
        case 'R': out.put("'Read"); break;
        case 'W': out.put("'Write"); break;
        case 'I': out.put("'Input"); break;
        case 'O': out.put("'Output"); break;
        default: return nullptr;
      }
      p += 2;
    } else if (p[0] == 'D') {
      if (p[1] == 'F') {
        out.put(".Finalize");
        return out.release();
      }
      if (p[1] == 'A') {
        out.put(".Adjust");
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
            out.put(row.text);
            return out.release();
          }
        }
        return nullptr;
      } else if (p[1] == '_') {
        out.put('.');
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
