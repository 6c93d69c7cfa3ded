// Source-line annotation. Lines are not looked up yet: every symbol line stays unannotated.
#include "tools/annotate.h"

void annotate_symbol(orx* abfd, asymbol* symbol) {
  (void)abfd;
  (void)symbol;
}

void release_line_cache(orx* abfd) { (void)abfd; }
