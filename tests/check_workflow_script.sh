#!/bin/sh
# Runs scripts/workflow against a fake dpkg, dpkg-query, apt-get and sudo,
# so nothing is installed, and checks that
#   - every wrong use exits 2 with the usage on standard error and installs
#     nothing;
#   - a package installed for two architectures counts as installed, and one
#     installed for a foreign architecture only does not.
#
#   sh check_workflow_script.sh path/to/scripts/workflow work-folder
set -eu
workflow=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The fake dpkg database: one "package architecture status" a line.
db=$work/dpkg-db
log=$work/apt-get.log
cat >"$work/bin/dpkg" <<'EOF'
#!/bin/sh
[ "$1" = --print-architecture ] && echo amd64
EOF
# Prints the -f format once per installed instance of each package, with
# the fields it names filled in and its escapes expanded, as dpkg-query does.
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
format='${Package}\t${Version}\n'
status=0
while [ $# -gt 0 ]; do
  case "$1" in
    -W | --show) ;;
    -f | --showformat) format=$2; shift ;;
    -f=* | --showformat=*) format=${1#*=} ;;
    *)
      found=false
      while read -r package arch state; do
        [ "$package" = "$1" ] || continue
        found=true
        line=$(printf '%s' "$format" | sed -e "s/\${db:Status-Status}/$state/g" \
          -e "s/\${Architecture}/$arch/g" -e "s/\${Package}/$package/g")
        printf '%b' "$line"
      done <"$FAKE_DPKG_DB"
      $found || { echo "dpkg-query: no packages found matching $1" >&2; status=1; }
      ;;
  esac
  shift
done
exit $status
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE_APT_LOG"
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
chmod +x "$work/bin/dpkg" "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/sudo"
: >"$db"

# run ARGS...: runs the script in the fake world; sets status, out and err.
run() {
  : >"$log"
  status=0
  PATH="$work/bin:$PATH" FAKE_DPKG_DB=$db FAKE_APT_LOG=$log \
    sh "$workflow" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

for args in "bogus" "--install-only bogus" "--packages bogus" "" "demo test" \
  "--install-only demo test" "--packages" "--list demo"; do
  # shellcheck disable=SC2086  # the arguments are words
  run $args
  [ "$status" -eq 2 ] || fail "scripts/workflow $args exited $status, not 2"
  case "$err" in
    Usage:*) ;;
    *) fail "scripts/workflow $args printed no usage on standard error: $err" ;;
  esac
  [ ! -s "$log" ] || fail "scripts/workflow $args ran apt-get: $(cat "$log")"
done

# Every name it lists is accepted.
run --list
[ "$status" -eq 0 ] || fail "scripts/workflow --list exited $status"
names=$out
for name in $names; do
  run --packages "$name"
  if [ "$status" -ne 0 ] || [ -z "$out" ]; then
    fail "scripts/workflow --packages $name: $status $err"
  fi
done

# Every package the demo needs, installed for amd64 and i386: nothing to do.
run --packages demo
packages=$out
for package in $packages; do
  printf '%s amd64 installed\n%s i386 installed\n' "$package" "$package" >>"$db"
done
run --install-only demo
[ "$status" -eq 0 ] || fail "--install-only demo exited $status: $err"
[ ! -s "$log" ] || fail "packages installed for two architectures were installed again: $(cat "$log")"
[ -z "$out" ] || fail "--install-only demo with everything installed printed: $out"

# g++ installed only for i386 (its amd64 entry just remembered): installed.
grep -v '^g++ ' "$db" >"$db.new"
printf 'g++ amd64 not-installed\ng++ i386 installed\n' >>"$db.new"
mv "$db.new" "$db"
run --install-only demo
[ "$status" -eq 0 ] || fail "--install-only demo exited $status: $err"
grep -qx 'install -y --no-install-recommends g++' "$log" ||
  fail "g++, installed for a foreign architecture only, was not installed: $(cat "$log")"
case "$out" in
  "scripts/workflow: installing g++ ("*) ;;
  *) fail "--install-only demo did not say what it installs: $out" ;;
esac
echo "scripts/workflow: all checks passed"
