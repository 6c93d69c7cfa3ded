// Rendering of symbol names: version removal, demangling, the --unicode treatment of control
// bytes and UTF-8 sequences, and the "@"/"@@" version suffix; also the ifunc letter substitution.
#pragma once

#include "orx/orx.h"
#include "tools/settings.h"

struct listing_entry;

// Prints the rendered name with `format` (a printf format holding one "%s", such as " %s" or
// "%-20s|"). The name is `name` when given, else the entry's summary name; `entry` may be null
// (then no version suffix is added).
void render_name(const char* format, const listing_entry* entry, const char* name, orx* abfd);

// The name render_name prints, before any version suffix: the name (`name` when given, else the
// entry's summary name) after version removal, demangling and the --unicode treatment. Holds
// the temporaries of those steps until it is destroyed; text() may point into the process-wide
// conversion buffer, so it is valid only until the next name is rendered. text() is null for an
// absent name.
class rendered_name {
 public:
  rendered_name(const listing_entry* entry, const char* name, orx* abfd);
  rendered_name(const rendered_name&) = delete;
  rendered_name& operator=(const rendered_name&) = delete;
  ~rendered_name();
  const char* text() const { return text_; }

 private:
  const char* text_ = nullptr;
  char* shortened_ = nullptr;
  char* demangled_ = nullptr;
};

// The version text of the entry's ELF symbol (the symbol's own version, not the base version),
// or null when it has none or an empty one; `hidden` tells whether the version is hidden.
// render_name appends it unless --without-symbol-versions is given.
const char* entry_version(const listing_entry* entry, orx* abfd, bool* hidden);

// Applies `mode` to `name` (an absent name counts as empty). Returns `name` itself when it holds
// neither a control byte nor a byte of 0xC0 or more, else the rewritten text in the process-wide
// conversion buffer (valid until the next call). `to_terminal` decides whether highlight mode
// adds colour sequences.
const char* convert_name_characters(const char* name, unicode_mode_kind mode, bool to_terminal);

// The type letter after the --ifunc-chars substitution.
char apply_ifunc_letter(char letter, const asymbol* symbol, const char* ifunc_letters);

// Prints `text` through `format`, which holds exactly one "%s" with optional '-' flag and width.
void put_formatted_text(const char* format, const char* text);
