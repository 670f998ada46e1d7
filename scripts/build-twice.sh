# shellcheck shell=bash
# Sourced by scripts/check-reproducible and scripts/package: one build made twice,
# from two copies of one snapshot of the sources that lie at different depths and
# under different names, so that no path of the first can line up with the second by
# accident; then the outputs compared byte for byte.
#
#   twice_build WORK SNAPSHOT STEP   runs `STEP DIR` for DIR in the two places under
#                                    WORK, after copying the sources from the folder
#                                    SNAPSHOT into DIR/src; both at once (they share
#                                    nothing), their output shown in order once both
#                                    have ended; fails when either does
#   twice_compare WORK FILE...       compares each FILE (relative to DIR) of the two
#                                    runs; prints the sha256 of each and whether they
#                                    are the same; fails when one differs or is missing
#
#   twice_snapshot ROOT DIR          copies into DIR what a commit of the working tree
#                                    of ROOT would hold: tracked and new, unignored
#                                    files (a tracked file deleted there is left out)
#   twice_source_name ROOT           the commit of ROOT, with "-modified" when the
#                                    working tree holds changes or new files
#
# The places are "$WORK/${twice_dirs[0]}" and "$WORK/${twice_dirs[1]}".
twice_dirs=(one "second/run-two/x")

twice_build() {
  local work=$1 snapshot=$2 step=$3 rel dir ok=0 pids=()
  for rel in "${twice_dirs[@]}"; do
    dir=$work/$rel
    mkdir -p "$dir"
    cp -a "$snapshot" "$dir/src" || return 1
    "$step" "$dir" >"$dir.out" 2>&1 </dev/null &
    pids+=($!)
  done
  for rel in 0 1; do
    wait "${pids[$rel]}" || ok=1
    cat "$work/${twice_dirs[$rel]}.out"
  done
  return $ok
}

twice_compare() {
  local work=$1 file same=0 first second
  shift
  for file in "$@"; do
    first=$work/${twice_dirs[0]}/$file
    second=$work/${twice_dirs[1]}/$file
    if [ ! -f "$first" ] || [ ! -f "$second" ]; then
      echo "missing: $file"
      same=1
      continue
    fi
    echo "$(sha256sum <"$first" | cut -d' ' -f1)  ${twice_dirs[0]}/$file"
    echo "$(sha256sum <"$second" | cut -d' ' -f1)  ${twice_dirs[1]}/$file"
    if cmp -s "$first" "$second"; then
      echo "same: $file"
    else
      echo "differs: $file ($(cmp "$first" "$second" 2>&1 | sed 's/.*: //'))"
      same=1
    fi
  done
  return $same
}

twice_snapshot() {
  local root=$1 dir=$2
  mkdir -p "$dir"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -x -C "$dir"
}

twice_source_name() {
  local root=$1 commit
  commit=$(git -C "$root" rev-parse HEAD) || return 1
  if [ -n "$(git -C "$root" status --porcelain)" ]; then commit=$commit-modified; fi
  echo "$commit"
}
