#!/usr/bin/env bash
# Sources the bash completion script and checks what it offers for a table of command lines:
# long options by prefix, and the values of --format, --radix, --demangle, --unicode and --target
# both after "=" and as the next word.
# Usage: check-completion.sh COMPLETION_SCRIPT SYMSCAN
set -uo pipefail
export LC_ALL=C
script=$1 symscan=$2
source "$script" || { echo "FAIL: sourcing $script failed" >&2; exit 1; }

# Completes the command line $1 (the cursor at its end) into `got`, the candidates sorted.
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -ra COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _symscan
  local sorted=()
  [[ ${#COMPREPLY[@]} -gt 0 ]] && mapfile -t sorted < <(printf '%s\n' "${COMPREPLY[@]}" | sort)
  got="${sorted[*]}"
}

failures=0
check() {
  local line=$1 expected=$2 got
  complete_line "$symscan $line"
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line' completes to '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
}

# Readline splits words at "=" by default; the value is then completed on its own.
check '--for' '--format='
check '--no-w' '--no-weak'
check '--js' '--json'
check '--j' '--json --just-symbols'
check '--without' '--without-symbol-versions'
check '--rad' '--radix='
check '--dem' '--demangle --demangle='
check '--format=' 'bsd just-symbols posix sysv'
check '--format=s' 'sysv'
check '--format ' 'bsd just-symbols posix sysv'
check '-f p' 'posix'
check '--radix=' 'd o x'
check '-t ' 'd o x'
check '--demangle=' 'auto dlang gnat java msvc none qrv-v3 rust'
check '--demangle=r' 'rust'
check '--demangle=m' 'msvc'
check '--unicode=' 'default escape hex highlight invalid locale'
check '--unicode=h' 'hex highlight'
check '--target=pe' 'pe-bigobj-i386 pe-i386 pei-i386'
check '--target elf32-' 'elf32-big elf32-i386 elf32-iamcu elf32-little'
check '--target=s' 'srec symbolsrec'
check '--format=q' ''

# Where "=" does not split words, the candidates keep the option in front.
COMP_WORDBREAKS=$' \t\n"'"'"'><;|&('
check '--format=j' '--format=just-symbols'
check '--target=pei' '--target=pei-i386'

registered=$(complete -p symscan)
if [[ $registered != "complete -F _symscan symscan" ]]; then
  echo "FAIL: the script registers '$registered'" >&2
  failures=$((failures + 1))
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures completion check(s) failed" >&2
  exit 1
fi
echo "completion checks pass"
