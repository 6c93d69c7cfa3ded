#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a user gets there: the program runs and
# lists files (also as JSON, with the schema of its records installed), the manual page renders
# without warnings and names every option of --help, and the bash completion script sits where
# bash-completion looks and registers itself.
# Usage: check-install.sh CMAKE BUILD_DIR PREFIX VERSION COMPLETIONS_DIR FIXTURES SAMPLE_DIR
set -euo pipefail
cmake=$1 build=$2 prefix=$3 version=$4 completions=$5 fixtures=$6 sample=$7
export LC_ALL=C

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
symscan=$prefix/bin/symscan
page=$prefix/share/man/man1/symscan.1
completion=$prefix/$completions/symscan

# The program.
[[ -x $symscan ]] || { echo "FAIL: $symscan was not installed" >&2; exit 1; }
first=$("$symscan" --version | head -n 1)
[[ $first == "QRV symscan (QRV Quarry) $version" ]] ||
  fail "--version says '$first', the project's version is $version"

expected=$'00001004 A _start\n00000000 A alpha\n00002000 A data_end\n00001000 A main'
listing=$(cd "$fixtures/cli" && "$symscan" basic.sym)
[[ $listing == "$expected" ]] || fail "listing of basic.sym: got"$'\n'"$listing"

# --json, and the schema of its records beside the program.
schema=$prefix/share/symscan/symscan-json.schema.json
if [[ ! -s $schema ]]; then
  fail "no JSON Schema at $schema"
else
  grep -qF '"$schema": "https://json-schema.org/draft/2020-12/schema"' "$schema" ||
    fail "$schema does not name its JSON Schema dialect"
fi
record=$(cd "$fixtures/cli" && "$symscan" --json basic.sym)
record=${record%%$'\n'*}
[[ $record == '{"record":"symbol","file":"basic.sym","member":null,"name":"_start",'* ]] ||
  fail "--json basic.sym begins with: $record"

# The setup's sample: a C++ object for i686 Windows, demangled.
if [[ -f $sample/hello.o ]]; then
  listing=$("$symscan" -C "$sample/hello.o")
  for line in '00000000 B greeting::calls' '         U puts' \
              ' T greeting::speaker::say(char const\*) const' ' T main'; do
    grep -q -- "$line\$" <<<"$listing" || fail "-C hello.o lists no line ending in '$line'"
  done
else
  fail "the sample $sample/hello.o was not built"
fi

# The manual page: rendered by man without complaint, with the hand-written sections, and made
# from the help text (every long option of --help is in it).
if [[ ! -f $page ]]; then
  fail "no manual page at $page (help2man missing at configure time?)"
else
  if command -v man >/dev/null; then
    rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$prefix/man.err") || fail "man -l failed"
    [[ ! -s $prefix/man.err ]] || fail "man -l warned: $(cat "$prefix/man.err")"
    for text in 'SYMSCAN(1)' 'symscan - list the symbols of object files' 'OUTPUT LAYOUTS' \
                'JSON OUTPUT' 'symscan-json.schema.json' \
                'EXIT STATUS' 'ENVIRONMENT' 'QRVTARGET' 'POSIXLY_CORRECT' 'FILES' 'orx-plugins' \
                '/usr/lib/debug' 'REPORTING BUGS'; do
      grep -qF -- "$text" <<<"$rendered" || fail "the rendered page lacks '$text'"
    done
  fi
  # The page's source with the roff escapes of help2man taken out.
  source_text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\f\[[A-Z]*\]//g' -e 's/\\[,/]//g' "$page")
  options=$("$symscan" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
  [[ -n $options ]] || fail "--help names no long option"
  for option in $options; do
    grep -qF -- "$option" <<<"$source_text" || fail "the page does not name $option"
  done
fi

# The bash completion.
if [[ ! -f $completion ]]; then
  fail "no bash completion at $completion"
else
  registered=$(bash -c 'source "$1" && complete -p symscan' _ "$completion") ||
    fail "sourcing $completion failed"
  [[ $registered == "complete -F _symscan symscan" ]] ||
    fail "the completion registers '$registered'"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed into $prefix: program, manual page and completion check out"
