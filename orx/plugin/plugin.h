// The calling interface between the "plugin" vector and the compiler plugins it loads: the
// transfer vector, the input-file record handed to the claim hooks and the symbol record the
// plugins report. All values are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orx/orx.h"

// Tags of the transfer vector the plugin's "onload" receives, in the order they are passed.
enum plugin_tag : int32_t {
  PLUGIN_TAG_END = 0,
  PLUGIN_TAG_REGISTER_CLAIM = 5,
  PLUGIN_TAG_ADD_SYMBOLS = 8,
  PLUGIN_TAG_MESSAGE = 11,
  PLUGIN_TAG_ADD_SYMBOLS_V2 = 33,
  PLUGIN_TAG_REGISTER_CLAIM_V2 = 35,
};
inline constexpr std::size_t plugin_transfer_count = 6;

// Status values the plugin interface uses.
enum plugin_status : int {
  PLUGIN_STATUS_OK = 0,
  PLUGIN_STATUS_NO_SYMBOLS = 1,
  PLUGIN_STATUS_BAD_HANDLE = 2,
  PLUGIN_STATUS_ERROR = 3,
};

// Definition kinds, symbol types and section kinds of plugin_symbol.
enum plugin_definition_kind : uint8_t {
  PLUGIN_DEF_DEFINED = 0,
  PLUGIN_DEF_WEAK_DEFINED = 1,
  PLUGIN_DEF_UNDEFINED = 2,
  PLUGIN_DEF_WEAK_UNDEFINED = 3,
  PLUGIN_DEF_COMMON = 4,
};
inline constexpr uint8_t PLUGIN_SYMBOL_TYPE_VARIABLE = 2;
inline constexpr uint8_t PLUGIN_SECTION_KIND_BSS = 1;

// The object a claim hook is asked about.
struct plugin_input_file {
  const char* name;
  int32_t fd;
  int64_t offset;
  int64_t filesize;
  void* handle;
};
static_assert(offsetof(plugin_input_file, fd) == 8);
static_assert(offsetof(plugin_input_file, offset) == 16);
static_assert(offsetof(plugin_input_file, filesize) == 24);
static_assert(offsetof(plugin_input_file, handle) == 32);

// One symbol as a plugin reports it.
struct plugin_symbol {
  const char* name;
  const char* version;
  uint8_t definition_kind;
  uint8_t symbol_type;
  uint8_t section_kind;
  uint8_t unused;
  int32_t visibility;
  uint64_t size;
  const char* comdat_key;
  int32_t resolution;
};
static_assert(sizeof(plugin_symbol) == 48);
static_assert(offsetof(plugin_symbol, definition_kind) == 16);
static_assert(offsetof(plugin_symbol, symbol_type) == 17);
static_assert(offsetof(plugin_symbol, section_kind) == 18);
static_assert(offsetof(plugin_symbol, visibility) == 20);
static_assert(offsetof(plugin_symbol, size) == 24);
static_assert(offsetof(plugin_symbol, comdat_key) == 32);
static_assert(offsetof(plugin_symbol, resolution) == 40);

using plugin_claim_hook = int (*)(const plugin_input_file* file, int* claimed);
using plugin_claim_hook_v2 = int (*)(const plugin_input_file* file, int* claimed, int known_used);
using plugin_register_claim = int (*)(plugin_claim_hook hook);
using plugin_register_claim_v2 = int (*)(plugin_claim_hook_v2 hook);
using plugin_add_symbols = int (*)(void* handle, int count, const plugin_symbol* symbols);
using plugin_message = int (*)(int level, const char* format, ...);

// One (tag, value) pair of the transfer vector.
struct plugin_transfer {
  plugin_tag tag;
  union {
    long number;
    plugin_message message;
    plugin_register_claim register_claim;
    plugin_register_claim_v2 register_claim_v2;
    plugin_add_symbols add_symbols;
  } value;
};
static_assert(sizeof(plugin_transfer) == 16);

using plugin_onload = int (*)(const plugin_transfer* transfer);

// The plugin symbols of a claimed descriptor, as copied into its pool when the plugin reported
// them: nothing here points into the plugin, which is unloaded after the claim.
struct plugin_symbol_record {
  const char* name;
  uint8_t definition_kind;
  uint8_t symbol_type;
  uint8_t section_kind;
};
struct plugin_format_data {
  std::size_t symbol_count;
  plugin_symbol_record* symbols;
  bool typed_symbols;  // reported through the second add-symbols form
  std::size_t object_only_count;
  asymbol* object_only_symbols;
};
static_assert(std::is_trivially_destructible_v<plugin_format_data>);

// Opens a file read-only for a plugin's claim; when the process is out of file descriptors, the
// soft limit is raised to the hard one for one more try, and a last failure is reported.
int _orx_plugin_open_input(const char* name);

// Forgets the chosen plugin, the program name and the plugin list (tests only).
void _orx_plugin_reset();
