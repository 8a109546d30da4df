#!/usr/bin/env bash
# The one-way layers: every include of a project header in a library's own sources names a
# folder that library may use. Tests (any tests/ folder) may include anything. Prints each
# include that breaks the rule and exits 1 when there is one.
#
#   folder     may include
#   store      store
#   kit        kit
#   question   question, store
#   study      study, question, store
#   screens    screens, kit, question, study
#   app        app, screens, kit, question, study, store
#   interchange  interchange, question, store
#   admin      admin, interchange, question, study, store
#   stress     stress, interchange, question, study, store
#   bench      bench, interchange, question, study, store
#   fuzz       fuzz, admin, interchange, question, store
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed=(
  [store]="store"
  [kit]="kit"
  [question]="question store"
  [study]="study question store"
  [screens]="screens kit question study"
  [app]="app screens kit question study store"
  [interchange]="interchange question store"
  [admin]="admin interchange question study store"
  [stress]="stress interchange question study store"
  [bench]="bench interchange question study store"
  [fuzz]="fuzz admin interchange question store"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' src; do
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%/*}
      ok=0
      for a in ${allowed[$folder]}; do
        [ "$target" = "$a" ] && ok=1
      done
      if [ $ok -eq 0 ]; then
        echo "$src: includes \"${line#*\"}: $folder/ may include only ${allowed[$folder]}" >&2
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+/' "$src" || true)
  done < <(find "$folder" -path '*/tests' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
done
exit $status
