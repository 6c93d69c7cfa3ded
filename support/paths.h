// Path helpers: a directory relocated relative to the program's own directory, and temporary
// files created exclusively in the usual temporary directory.
#pragma once

// The directory `prefix`, configured for a program installed in `bin_prefix`, relocated to where
// the program named `program_name` (argv[0]) really lies: the program's directory, then "../"
// once for every component of `bin_prefix` that `prefix` does not share, then the rest of
// `prefix`. Null when the program has no directory, when it lies in `bin_prefix` itself, when
// `bin_prefix` and `prefix` share no leading component, or when memory runs out. A heap string
// the caller frees; never ends the run.
char* make_relative_prefix(const char* program_name, const char* bin_prefix, const char* prefix);

// Creates a new file, exclusively and readable and writable by its owner only, in the temporary
// directory ($TMPDIR when it names a directory, else /tmp), named "<dir>/ccXXXXXX<suffix>" with
// the X's replaced. Returns the open descriptor (close-on-exec) and stores the heap path in
// `*path`; -1 with errno set and `*path` null on failure.
int make_temporary_file(const char* suffix, char** path);
