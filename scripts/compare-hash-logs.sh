#!/usr/bin/env bash
# compare-hash-logs.sh <log A> <log B> [name A] [name B]: compares two test
# races' hash logs (the test-run file's HashLogFile: a line per tick of
# "key=value" fields). Exit code 0 when they are the same; 1 naming the first
# tick that differs and each field of it that differs, with both values (or
# the log that ends first); 2 when a log cannot be read or is empty.
set -euo pipefail
a=$1
b=$2
name_a=${3:-$1}
name_b=${4:-$2}
for log in "$a" "$b"; do
  if [ ! -f "$log" ] || [ ! -r "$log" ]; then
    echo "no hash log $log" >&2
    exit 2
  fi
  if [ ! -s "$log" ]; then
    echo "the hash log $log is empty" >&2
    exit 2
  fi
done
cmp -s "$a" "$b" && exit 0
lines_a=$(wc -l <"$a")
lines_b=$(wc -l <"$b")
awk -v other="$b" -v na="$name_a" -v nb="$name_b" -v la="$lines_a" -v lb="$lines_b" '
  # split_fields(line, values, order): the line'"'"'s key=value fields, in
  # order; returns their count.
  function split_fields(line, values, order,   n, i, parts, at) {
    n = split(line, parts, " ")
    for (i = 1; i <= n; ++i) {
      at = index(parts[i], "=")
      order[i] = at ? substr(parts[i], 1, at - 1) : "field" i
      values[order[i]] = at ? substr(parts[i], at + 1) : parts[i]
    }
    return n
  }
  function ends_first(shorter) {
    printf "%s logs %d ticks, %s %d: the same up to where %s ends\n", na, la, nb, lb, shorter
    done = 1
    exit
  }
  {
    if ((getline theirs < other) <= 0) ends_first(nb)
    if ($0 == theirs) next
    n = split_fields($0, va, oa)
    m = split_fields(theirs, vb, ob)
    printf "first difference at tick %s (line %d):\n", ("tick" in va ? va["tick"] : "?"), NR
    for (i = 1; i <= n; ++i) {
      key = oa[i]
      if (!(key in vb)) printf "  %s: %s %s, %s none\n", key, na, va[key], nb
      else if (va[key] != vb[key]) printf "  %s: %s %s, %s %s\n", key, na, va[key], nb, vb[key]
    }
    for (i = 1; i <= m; ++i) {
      if (!(ob[i] in va)) printf "  %s: %s none, %s %s\n", ob[i], na, nb, vb[ob[i]]
    }
    done = 1
    exit
  }
  END { if (!done) ends_first(na) }
' "$a"
exit 1
