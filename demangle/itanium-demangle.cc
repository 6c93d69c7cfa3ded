// Entries of the Itanium C++ ABI demangler: whole-text and sink forms, the Java variant, and
// the constructor/destructor queries.
#include <cstring>

#include "demangle/demangle.h"
#include "demangle/itanium-internal.h"

namespace {

// Parses and prints into `out`; on failure `out` holds nothing.
bool demangle_into(const char* mangled, int options, growable_text* out) {
  if (!mangled) return false;
  itanium_parser parser;
  demangle_node* root = itanium_parse(parser, mangled, options);
  if (!root) return false;
  std::size_t length = static_cast<std::size_t>(parser.end - parser.start);
  int ok = itanium_print_to_sink(options, root, length, growable_text_sink, out);
  if (!ok || out->failed || !out->text) {
    out->clear();
    return false;
  }
  return true;
}

// The sink forms deliver nothing on failure, so the text is collected before it is handed on.
int demangle_to_sink(const char* mangled, int options, demangle_sink sink, void* opaque) {
  growable_text text;
  if (!sink || !demangle_into(mangled, options, &text)) return 0;
  sink(text.text, text.length, opaque);
  return 1;
}

constexpr int java_options = DEM_JAVA | DEM_PARAMS | DEM_RETURN_LAST;
static_assert(java_options == 0x25);

// Follows the top node down to the entity a constructor or destructor would be.
const demangle_node* structor_of(const char* mangled, itanium_parser& parser) {
  const demangle_node* n = itanium_parse(parser, mangled, DEM_ITANIUM);
  while (n) {
    switch (n->kind) {
      case nk_typed:
      case nk_template: n = left_of(n); break;
      case nk_qualified:
      case nk_local: n = right_of(n); break;
      case nk_ctor:
      case nk_dtor: return n;
      default: return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

char* itanium_demangle(const char* mangled, int options) {
  growable_text text;
  if (!demangle_into(mangled, options, &text)) return nullptr;
  return text.release();
}

int itanium_demangle_to_sink(const char* mangled, int options, demangle_sink sink, void* opaque) {
  return demangle_to_sink(mangled, options, sink, opaque);
}

char* itanium_demangle_java(const char* mangled) { return itanium_demangle(mangled, java_options); }

int itanium_demangle_java_to_sink(const char* mangled, demangle_sink sink, void* opaque) {
  return demangle_to_sink(mangled, java_options, sink, opaque);
}

int itanium_ctor_kind_of(const char* mangled) {
  if (!mangled) return 0;
  itanium_parser parser;
  const demangle_node* n = structor_of(mangled, parser);
  return n && n->kind == nk_ctor ? n->u.node_number.number : 0;
}

int itanium_dtor_kind_of(const char* mangled) {
  if (!mangled) return 0;
  itanium_parser parser;
  const demangle_node* n = structor_of(mangled, parser);
  return n && n->kind == nk_dtor ? n->u.node_number.number : 0;
}
