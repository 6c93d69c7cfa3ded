// Source-line annotation of symbol lines (-l): "\t%s:%u" after a symbol's fields.
#pragma once

#include "orx/orx.h"

// Prints the source-line annotation of `symbol`, or nothing.
void annotate_symbol(orx* abfd, asymbol* symbol);

// Releases whatever annotation cached for `abfd` (called at the end of its listing pass).
void release_line_cache(orx* abfd);
