// Source-line annotation of symbol lines (-l): "\t%s:%u" after a symbol's fields.
#pragma once

#include "orx/orx.h"

// The source file and line of `symbol` that the annotation shows: true with both set, false
// when there is none (the line may be 0 for an undefined symbol's reference).
bool find_symbol_source(orx* abfd, asymbol* symbol, const char** file, unsigned* line);

// Prints the source-line annotation of `symbol`, or nothing.
void annotate_symbol(orx* abfd, asymbol* symbol);

// Releases whatever annotation cached for `abfd` (called at the end of its listing pass).
void release_line_cache(orx* abfd);
