#!/usr/bin/env bash
# Whole runs of the tool against their floors, a few hundred starts per timed run (one start
# takes about a millisecond, below what a single timing resolves), in alternating rounds:
#   kestrovane /?           against usage_floor           (a C program that binds the library
#                                                          and prints the same text; built here)
#   kestrovane /L:<file>    against durable_write <dir>   (the durable-write floor)
# the instructions a start of each of the first pair executes (valgrind), and peak memory of a
# run over a 2 MiB command line against a run with none.
#   whole_runs.sh [--quick] KESTROVANE DURABLE_WRITE
set -euo pipefail
rounds=7 help_starts=300 enable_starts=200 count_instructions=yes
if [ "${1:-}" = --quick ]; then  # only that each part works
  rounds=1 help_starts=3 enable_starts=3 count_instructions=
  shift
fi
tool=$1
floor=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARNEL4D_HOME=$work/state
echo "locale: LANG=${LANG:-} LC_ALL=${LC_ALL:-}"

# The C floor stands as the tool does, in bin/ beside lib/ with the library, finds it through
# the same RUNPATH and binds it at start, as the tool does.
mkdir -p "$work/bin" "$work/lib" "$work/floor"
ln -s "$(cd "$(dirname "$tool")/../lib" && pwd)/libtarnel4d.so.1" "$work/lib/libtarnel4d.so.1"
# CC and CFLAGS: the build's C compiler and flags (a sanitizer's too), as the test passes them.
read -ra cc <<<"${CC:-cc} ${CFLAGS:-}"
"${cc[@]}" -O2 -I"$source_dir" -o "$work/bin/usage_floor" "$source_dir/bench/usage_floor.c" \
  "$work/lib/libtarnel4d.so.1" -Wl,-z,now -Wl,--enable-new-dtags -Wl,-rpath,'$ORIGIN/../lib'
"${cc[@]}" -O2 -o "$work/alternate_starts" "$source_dir/bench/alternate_starts.c"
test "$("$tool" /?)" = "$("$work/bin/usage_floor")" || { echo "the floor prints another text"; exit 1; }

echo "kestrovane /? against usage_floor, $help_starts starts per timed run:"
"$work/alternate_starts" "$rounds" "$help_starts" "$tool" /? -- "$work/bin/usage_floor"
echo "kestrovane /L:<file> against durable_write, $enable_starts starts per timed run:"
"$work/alternate_starts" "$rounds" "$enable_starts" "$tool" "/L:$work/fax.log" -- "$floor" "$work/floor"

# Instructions are counted the same however loaded the machine is; the kernel's part of a start
# (exec, mapping, page faults) is not among them.
if [ -n "$count_instructions" ] && command -v valgrind >/dev/null; then
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : //p'
  }
  tool_instructions=$(instructions "$tool" /?)
  floor_instructions=$(instructions "$work/bin/usage_floor")
  echo "instructions per start: kestrovane /? $tool_instructions, usage_floor $floor_instructions," \
    "ratio $(python3 -c "import sys; print(f'{int(sys.argv[1]) / int(sys.argv[2]):.2f}')" \
      "$tool_instructions" "$floor_instructions")"
fi

# Peak resident memory of a run over 2 MiB of arguments, over a run with no arguments. exec
# takes arguments, their pointers and the environment up to a quarter of the stack limit: the
# limit is raised to 64 MiB where the hard limit allows, and the arguments are made smaller
# where it does not (room for the environment, and a sixth of the rest for the pointers).
want_kb=65536
hard_kb=$(ulimit -Hs)
if [ "$hard_kb" != unlimited ] && [ "$hard_kb" -lt "$want_kb" ]; then
  want_kb=$hard_kb
fi
ulimit -s "$want_kb"
arg_bytes=$((2 << 20))
room=$(((want_kb * 1024 / 4 - (256 << 10)) * 5 / 6))
if [ "$room" -lt "$arg_bytes" ]; then
  arg_bytes=$room
  if [ "$arg_bytes" -lt $((64 << 10)) ]; then
    echo "peak memory: not measured, the hard stack limit (${hard_kb} KiB) leaves too little room for arguments"
    exit 0
  fi
  echo "stack limit ${want_kb} KiB: the arguments are cut to $((arg_bytes / 1024)) KiB"
fi
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
big=$(python3 -c '
import itertools, sys
limit = int(sys.argv[1])
words, size = [], 0
for i in itertools.count():
    word = "/o%d:%s" % (i, "v" * 40)
    if size + len(word) + 1 > limit:
        break
    words.append(word)
    size += len(word) + 1
print(" ".join(words))' "$arg_bytes")
base_kb=$(rss "$tool" /?)
big_kb=$(rss "$tool" /? $big)
bytes=$(printf '%s' "$big" | wc -c)
echo "peak memory: $((big_kb - base_kb)) KiB over the baseline for $((bytes / 1024)) KiB of arguments" \
  "($(python3 -c "import sys; print(f'{int(sys.argv[1]) / int(sys.argv[2]):.2f}')" \
    "$(((big_kb - base_kb) * 1024))" "$bytes")x)"
