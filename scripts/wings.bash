# Sourced by scripts/check-wings and scripts/check-deps: reads the job tool's list of wings and
# the uses each may make of another (src/plugin/commands/veljob/wings.list) into `wings` (the
# names, blank-separated) and `wing_uses` ("from:to" pairs, blank-separated). A line names a
# wing and, after its colon, the wings it may use; each of those must stand on an earlier line,
# so that the uses can run in no circle. A malformed list ends the check with status 2.
read_wings() {
  local list=$1 check=$2
  [ -f "$list" ] || { echo "$check: no list of wings $list" >&2; exit 2; }
  local out
  out=$(awk -v check="$check" '
    /^[[:space:]]*(#|$)/ { next }
    {
      line = $0
      if (line !~ /^[a-z][a-z0-9_-]*:/) { printf "%s: %s:%d: not \"wing: uses\"\n", check, FILENAME, FNR > "/dev/stderr"; bad = 1; next }
      w = line; sub(/:.*/, "", w); rest = line; sub(/^[^:]*:/, "", rest)
      if (w == "frame" || (w in seen)) { printf "%s: %s:%d: the wing %s again\n", check, FILENAME, FNR, w > "/dev/stderr"; bad = 1; next }
      n = split(rest, u, " ")
      for (i = 1; i <= n; i++) {
        if (!(u[i] in seen)) {
          printf "%s: %s:%d: %s uses %s, which is not on an earlier line (uses run downwards only)\n", check, FILENAME, FNR, w, u[i] > "/dev/stderr"
          bad = 1; continue
        }
        uses = uses " " w ":" u[i]
      }
      seen[w] = 1; names = names " " w
    }
    END { if (bad) exit 1; print substr(names, 2); print substr(uses, 2) }' "$list") || exit 2
  wings=$(sed -n 1p <<<"$out")
  wing_uses=$(sed -n 2p <<<"$out")
}
