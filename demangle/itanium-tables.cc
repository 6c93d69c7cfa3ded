// The constant tables of the Itanium C++ ABI demangler: operators, builtin types and the
// standard abbreviations.
#include "demangle/itanium-internal.h"

// Each name's length is computed at compile time as sizeof minus the terminator, e.g. "&=" gives 2
// and "alignof " gives 8 with its trailing space, which print_operator later trims.
#define OP(code, name, arity) \
  { code, name, sizeof(name) - 1, arity }

// Sorted by code in byte order; the parser searches it by halving.
// clang-format off
const operator_row operator_table[operator_table_size] = {
    OP("aN", "&=", 2),        OP("aS", "=", 2),
    OP("aa", "&&", 2),        OP("ad", "&", 1),
    OP("an", "&", 2),         OP("at", "alignof ", 1),
    OP("aw", "co_await ", 1), OP("az", "alignof ", 1),
    OP("cc", "const_cast", 2), OP("cl", "()", 2),
    OP("cm", ",", 2),         OP("co", "~", 1),
    OP("dV", "/=", 2),        OP("dX", "[...]=", 3),
    OP("da", "delete[] ", 1), OP("dc", "dynamic_cast", 2),
    OP("de", "*", 1),         OP("di", "=", 2),
    OP("dl", "delete ", 1),   OP("ds", ".*", 2),
    OP("dt", ".", 2),         OP("dv", "/", 2),
    OP("dx", "]=", 2),        OP("eO", "^=", 2),
    OP("eo", "^", 2),         OP("eq", "==", 2),
    OP("fL", "...", 3),       OP("fR", "...", 3),
    OP("fl", "...", 2),       OP("fr", "...", 2),
    OP("ge", ">=", 2),        OP("gs", "::", 1),
    OP("gt", ">", 2),         OP("ix", "[]", 2),
    OP("lS", "<<=", 2),       OP("le", "<=", 2),
    OP("li", "operator\"\" ", 1), OP("ls", "<<", 2),
    OP("lt", "<", 2),         OP("mI", "-=", 2),
    OP("mL", "*=", 2),        OP("mi", "-", 2),
    OP("ml", "*", 2),         OP("mm", "--", 1),
    OP("na", "new[]", 3),     OP("ne", "!=", 2),
    OP("ng", "-", 1),         OP("nt", "!", 1),
    OP("nw", "new", 3),       OP("nx", "noexcept", 1),
    OP("oR", "|=", 2),        OP("oo", "||", 2),
    OP("or", "|", 2),         OP("pL", "+=", 2),
    OP("pl", "+", 2),         OP("pm", "->*", 2),
    OP("pp", "++", 1),        OP("ps", "+", 1),
    OP("pt", "->", 2),        OP("qu", "?", 3),
    OP("rM", "%=", 2),        OP("rS", ">>=", 2),
    OP("rc", "reinterpret_cast", 2), OP("rm", "%", 2),
    OP("rs", ">>", 2),        OP("sP", "sizeof...", 1),
    OP("sZ", "sizeof...", 1), OP("sc", "static_cast", 2),
    OP("ss", "<=>", 2),       OP("st", "sizeof ", 1),
    OP("sz", "sizeof ", 1),   OP("tr", "throw", 0),
    OP("tw", "throw ", 1),
};
// clang-format on
#undef OP

// Both name lengths are computed the same compile-time way, e.g. "unsigned int" gives 12 and its
// Java name "unsigned" gives 8.
#define BT(name, java, print) \
  { name, sizeof(name) - 1, java, sizeof(java) - 1, print }
// Marks letters that have no builtin (k, p, q, r, u): null names, zero lengths and the default
// print kind. parse_type never indexes these, because those letters are absent from its builtin
// cases.
#define NONE \
  { nullptr, 0, nullptr, 0, bpk_default }

// Rows 0 to 25 are indexed by the code letter minus 'a', e.g. 'x' is 23, long long. Rows 26 to 35
// are fixed indices that parse_type uses for the two-letter D codes. The Java column renames some
// types, e.g. wchar_t prints as "char" and long long as "long".
const builtin_row builtin_type_table[builtin_type_table_size] = {
    /* 0 a */ BT("signed char", "signed char", bpk_default),
    /* 1 b */ BT("bool", "boolean", bpk_bool),
    /* 2 c */ BT("char", "byte", bpk_default),
    /* 3 d */ BT("double", "double", bpk_float),
    /* 4 e */ BT("long double", "long double", bpk_float),
    /* 5 f */ BT("float", "float", bpk_float),
    /* 6 g */ BT("__float128", "__float128", bpk_float),
    /* 7 h */ BT("unsigned char", "unsigned char", bpk_default),
    /* 8 i */ BT("int", "int", bpk_int),
    /* 9 j */ BT("unsigned int", "unsigned", bpk_unsigned),
    /* 10 k */ NONE,
    /* 11 l */ BT("long", "long", bpk_long),
    /* 12 m */ BT("unsigned long", "unsigned long", bpk_unsigned_long),
    /* 13 n */ BT("__int128", "__int128", bpk_default),
    /* 14 o */ BT("unsigned __int128", "unsigned __int128", bpk_default),
    /* 15 p */ NONE,
    /* 16 q */ NONE,
    /* 17 r */ NONE,
    /* 18 s */ BT("short", "short", bpk_default),
    /* 19 t */ BT("unsigned short", "unsigned short", bpk_default),
    /* 20 u */ NONE,
    /* 21 v */ BT("void", "void", bpk_void),
    /* 22 w */ BT("wchar_t", "char", bpk_default),
    /* 23 x */ BT("long long", "long", bpk_long_long),
    /* 24 y */ BT("unsigned long long", "unsigned long long", bpk_unsigned_long_long),
    /* 25 z */ BT("...", "...", bpk_default),
    /* 26 Df */ BT("decimal32", "decimal32", bpk_default),
    /* 27 Dd */ BT("decimal64", "decimal64", bpk_default),
    /* 28 De */ BT("decimal128", "decimal128", bpk_default),
    /* 29 Dh */ BT("half", "half", bpk_float),
    /* 30 Du */ BT("char8_t", "char8_t", bpk_default),
    /* 31 Ds */ BT("char16_t", "char16_t", bpk_default),
    /* 32 Di */ BT("char32_t", "char32_t", bpk_default),
    /* 33 Dn */ BT("decltype(nullptr)", "decltype(nullptr)", bpk_default),
    /* 34 DF n _ / DF n x */ BT("_Float", "_Float", bpk_float),
    /* 35 DF16b */ BT("std::bfloat16_t", "std::bfloat16_t", bpk_float),
};
#undef BT
#undef NONE

// Each row holds the letter after the abbreviation prefix, the short spelling, the full spelling
// with explicit template arguments (which differs only for s, i, o and d), and a last name column
// that is null only for 't'.
const std_abbreviation_row std_abbreviation_table[std_abbreviation_table_size] = {
    {'t', "std", "std", nullptr},
    {'a', "std::allocator", "std::allocator", "allocator"},
    {'b', "std::basic_string", "std::basic_string", "basic_string"},
    {'s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
     "basic_string"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"},
};

// Returns false for kinds whose payload is kept in a union member other than the left/right pair:
// name text, numbers, table rows, node_number or extended data. Every other kind in the range [0,
// count) has a pair, and out-of-range kinds return false.
bool node_has_pair(int kind) {
  switch (kind) {
    case nk_name:
    case nk_template_param:
    case nk_function_param:
    case nk_ctor:
    case nk_dtor:
    case nk_std_abbrev:
    case nk_builtin:
    case nk_fixed_point:
    case nk_operator:
    case nk_vendor_operator:
    case nk_character:
    case nk_number:
    case nk_lambda:
    case nk_default_arg:
    case nk_unnamed_type:
    case nk_extended_builtin: return false;
    default: return kind >= 0 && kind < demangle_node_kind_count;
  }
}
