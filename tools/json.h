// --json: every listing as JSON Lines, one object per line, written as the listing goes. The
// records are those dist/symscan-json.schema.json describes: one per symbol, one per archive-index
// entry (-s), one per operand or member with nothing listed, one per diagnostic that the text
// layouts print on standard error (which still goes there as well), and one per message of a
// compiler plugin (which the text layouts print among the symbols). Texts are encoded as
// tools/json-string.h says.
#pragma once

#include "orx/orx.h"

// Starts the records of the run once the command line is parsed (so usage errors, --help and
// --version stay as they are): from here on the front end's diagnostics, the library's reports
// and the out-of-memory message also become records, and the plugins' messages become records
// instead of text. Does nothing without --json.
void json_begin_run();

// Whether diagnostics become records now.
bool json_records_live();

// The operand and the archive member being worked on; records name them. Member names hold
// until json_end_member, operand names until json_end_operand.
void json_begin_operand(const char* path);
void json_end_operand();
void json_begin_member(const char* member_name);
void json_end_member();

// Brackets the listing pass of one object or member: when the pass recorded nothing for it, the
// end writes a "no_symbols" record with the reason "filtered".
void json_begin_object();
void json_end_object();

// The object has no symbols to list (the case of the "no symbols" warning, also under --quiet).
void json_no_symbols();
// The operand is an empty file (listed as failed without a message).
void json_empty_file();

// One symbol record; called by emit_symbol in place of the text layout.
void json_emit_symbol(orx* abfd, asymbol* symbol, orx_size_type size, orx* archive);

// One record per named entry of the archive's symbol index (-s), in map order.
void json_print_archive_index(orx* archive);

// One diagnostic record: `message` is the line written to standard error, without the program
// name and its ": " and without the newline; `origin` is "symscan" or "library".
void json_diagnostic(const char* message, const char* origin, bool fatal);
