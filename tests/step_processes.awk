# The processes of each build step, from a build traced with
#   strace -f -z -s 65536 -e trace=execve,clone,clone3,fork,vfork -o TRACE
# (-z: only the calls that succeeded, each on one line). A step is the
# outermost process whose first program names `marker` (the folder of the
# programs) in its path or arguments: the build tool's shell, or a program
# that the build tool started without one. Its processes are that one and
# every process started under it, and its programs are every execve they
# made, its own first included.
#
#   awk -v marker=/prefix/bin/ -v files="KEY..." -f step_processes.awk TRACE
#
# Prints one line per step: its processes, its programs and its command,
# then "steps: N". Exits 1 when a step started more than `most` processes
# or programs (default 2: the build tool's shell and the program), or when
# a process outside every step names one of `files` (the sources and the
# output folders, separated by spaces): such a process, a progress message
# or a folder made by a command of its own, is a file's too.
BEGIN {
  if (most == "") most = 2
  keys = split(files, key, " ")
}

# A new process (not a thread), and its parent: the pid is the last field.
$2 ~ /^(clone|clone3|fork|vfork)\(/ && $0 !~ /CLONE_THREAD/ {
  parent[$NF] = $1
  next
}

$2 ~ /^execve\(/ {
  pid = $1
  name = $2
  sub(/^execve\("/, "", name)
  sub(/".*/, "", name)
  sub(/.*\//, "", name)
  # (The test comes first: mawk makes the element of an assignment before
  # it works out the value.)
  if (pid in programs) name = programs[pid] " " name
  programs[pid] = name
  execs[pid]++
  if (execs[pid] == 1) {
    command = $0
    sub(/^[^[]*\[/, "", command)
    sub(/^"\/bin\/sh", "-c", "cd [^ ]* && /, "", command)
    first[pid] = substr(command, 1, 160)
    if (index($0, marker)) step[pid] = first[pid]
    for (k = 1; k <= keys; k++) {
      if (index($0, key[k])) names_file[pid] = 1
    }
  }
}

END {
  # Every process that ran a program or was started, whether or not it
  # ran a program of its own (a subshell need not).
  for (pid in execs) seen[pid] = 1
  for (pid in parent) seen[pid] = 1
  failed = 0
  # Each process counts for the outermost step above it, itself included.
  for (pid in seen) {
    top = ""
    for (p = pid; p != ""; p = parent[p]) {
      if (p in step) top = p
    }
    if (top == "") {
      if (pid in names_file) {
        printf "outside the steps (%s): %s\n", programs[pid], first[pid]
        failed = 1
      }
      continue
    }
    processes[top]++
    count[top] += execs[pid]
    if (pid != top && pid in programs) names[top] = names[top] " " programs[pid]
  }
  steps = 0
  for (top in step) {
    # A step's own program names the marker too: not a step of its own.
    if (!(top in processes)) continue
    steps++
    printf "%d processes, %d programs (%s%s): %s\n", processes[top], count[top], programs[top],
      names[top], step[top]
    if (processes[top] > most || count[top] > most) failed = 1
  }
  printf "steps: %d\n", steps
  exit failed
}
