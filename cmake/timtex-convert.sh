#!/bin/sh
# The command timtex_convert() runs for each TIM file: a quiet timtex.
#
#   sh timtex-convert.sh [--verbose] path/to/timtex input.tim output.tex
#
# On success it prints nothing (with --verbose: timtex's report), so a build
# log holds only the build tool's own line per file. On failure it prints
# the input path, then timtex's report and message, on standard error,
# removes the output so that no stale texture is left to ship, and exits
# with timtex's status.
verbose=false
if [ "$1" = --verbose ]; then
  verbose=true
  shift
fi
if report=$("$1" "$2" "$3"); then
  if $verbose; then printf '%s\n' "$report"; fi
  exit 0
else
  status=$?
fi
rm -f -- "$3"
printf 'timtex: cannot convert %s\n%s\n' "$2" "$report" >&2
exit "$status"
