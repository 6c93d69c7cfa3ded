// Symbol gathering for one object: reading the compact symbols, adding synthetic ones, filtering,
// sorting and handing each symbol to the layout.
#pragma once

#include "orx/orx.h"

// Lists the symbols of a recognised object; `archive` is the enclosing archive or null.
void list_object_symbols(orx* abfd, orx* archive);

// Chooses how names are compared: bytewise in the C and POSIX collation locales and in locales
// whose strcoll is strcmp (no collation rules), else strcoll.
void choose_name_collation();

// Compares two names: absent first, then empty, then by the chosen collation.
int compare_symbol_names(const char* a, const char* b);

// The orders of the pass, one comparison at a time (the pass itself decodes each symbol's keys
// once and sorts those, in the same orders, keeping equal symbols in table order). Elements are
// compact-symbol elements, except for compare_by_size, which takes sized_symbol entries. They
// read sort_context.
struct sized_symbol {
  const void* element;
  orx_size_type size;
};

struct sort_context_record {
  orx* abfd;
  bool dynamic;
  asymbol* scratch_a;
  asymbol* scratch_b;
};
extern sort_context_record sort_context;

int compare_by_name(const void* a, const void* b);
int compare_by_name_reversed(const void* a, const void* b);
int compare_by_address(const void* a, const void* b);
int compare_by_address_reversed(const void* a, const void* b);
int compare_for_size_pass(const void* a, const void* b);
int compare_by_size(const void* a, const void* b);

// Whether a name is the slim-LTO marker.
bool is_lto_marker_name(const char* name);
