#!/usr/bin/env bash
# The one-way layers: every include of a project header in a library's own sources names a
# folder that library may use. Tests (any tests/ folder) may include anything. Prints each
# include that breaks the rule and exits 1 when there is one.
#
#   folder     may include
#   text       text
#   store      store, text
#   kit        kit, text
#   question   question, store, text
#   study      study, question, store, text
#   screens    screens, kit, question, study, text
#   app        app, screens, kit, question, study, store, text
#   interchange  interchange, question, store, text
#   admin      admin, interchange, question, study, store, text
#   stress     stress, interchange, question, study, store, text
#   bench      bench, interchange, question, study, store, text
#   fuzz       fuzz, admin, interchange, question, store, text
#
# And the store's face itself (store/store.h) is for question/, study/'s review files and the
# store's own tools: app/, screens/ and interchange/ work through the banks (question/bank.h,
# study/review_bank.h).
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A allowed=(
  [text]="text"
  [store]="store text"
  [kit]="kit text"
  [question]="question store text"
  [study]="study question store text"
  [screens]="screens kit question study text"
  [app]="app screens kit question study store text"
  [interchange]="interchange question store text"
  [admin]="admin interchange question study store text"
  [stress]="stress interchange question study store text"
  [bench]="bench interchange question study store text"
  [fuzz]="fuzz admin interchange question store text"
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
while IFS= read -r -d '' src; do
  if grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"store/store.h"' "$src"; then
    echo "$src: includes \"store/store.h\": it goes through the banks" >&2
    status=1
  fi
done < <(find app screens interchange -path '*/tests' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null)
exit $status
