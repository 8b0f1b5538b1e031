#!/bin/sh
# The command timtex_convert() runs for each TIM file: a quiet timtex.
#
#   sh timtex-convert.sh [--verbose] [--preview out.png] path/to/timtex input.tim output.tex
#
# It first makes the output's folder if it is missing (the build tool may
# not, and the folder may have been deleted since the last configure). On
# success it prints nothing (with --verbose: timtex's report), so a build
# log holds only the build tool's own line per file. On failure it prints
# the input path, then timtex's report and message, on standard error, and
# exits with timtex's status.
#
# A failed conversion leaves no output: timtex truncates an existing output
# in place, so when its write fails that file may be left empty or partly
# written, and a texture refused before it is opened keeps its old
# contents. Either would look up to date to the build tool, so the output is
# removed on any failure, and so is its preview (--preview), which would
# otherwise still show the old texture.
verbose=false
preview=""
while :; do
  case "$1" in
    --verbose) verbose=true; shift ;;
    --preview) preview=$2; shift 2 ;;
    *) break ;;
  esac
done
case "$3" in
  */*) folder=${3%/*} ;;
  *) folder=. ;;
esac
# A test is a shell builtin, so the usual case (the folder is there) costs
# no extra process.
[ -d "${folder:-/}" ] || mkdir -p -- "${folder:-/}" || exit
if report=$("$1" "$2" "$3"); then
  if $verbose; then printf '%s\n' "$report"; fi
  exit 0
else
  status=$?
fi
rm -f -- "$3"
if [ -n "$preview" ]; then rm -f -- "$preview"; fi
printf 'timtex: cannot convert %s\n%s\n' "$2" "$report" >&2
exit "$status"
