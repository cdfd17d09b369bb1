#!/usr/bin/env bash
# The run folder's palette: ./run.sh copies the project's palette where
# none is, replaces one that an earlier build copied there, and keeps the
# rest.
set -euo pipefail
source_dir=$1
. "$source_dir/tools/setup.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The palette that the first build generated is one of the earlier ones.
if first=$(git -C "$source_dir" show 453ab08:data/Corvane.pal 2>/dev/null | sha256sum); then
  case " $ZELMO_EARLIER_PALETTES " in
    *" ${first%% *} "*) ;;
    *) fail "the first generated palette is not among the earlier ones" ;;
  esac
else
  echo "not checked: this clone's history does not reach the first generated palette (453ab08)"
fi

current=$source_dir/data/Corvane.pal
printf 'an earlier palette' > "$work/earlier.pal"
printf 'mine' > "$work/mine.pal"
sum=$(sha256sum < "$work/earlier.pal")
ZELMO_EARLIER_PALETTES="0000 ${sum%% *} ffff"

# Each row: a name, what the folder holds before, the palette it then holds.
check() {
  local dir=$work/$1
  mkdir -p "$dir"
  eval "$2"
  zelmo_place_palette "$current" "$dir"
  cmp -s "$dir/Corvane.pal" "$3" || fail "$1"
}
check none ':' "$current"
check earlier 'cp "$work/earlier.pal" "$dir/Corvane.pal"' "$current"
check own 'cp "$work/mine.pal" "$dir/Corvane.pal"' "$work/mine.pal"
check current 'cp "$current" "$dir/Corvane.pal"' "$current"
check link-to-own 'ln -s "$work/mine.pal" "$dir/Corvane.pal"' "$work/mine.pal"
# A link leads elsewhere: neither it nor the file it leads to is replaced.
check link-to-earlier 'ln -s "$work/earlier.pal" "$dir/Corvane.pal"' "$work/earlier.pal"
[ "$(cat "$work/earlier.pal")" = 'an earlier palette' ] || fail "a linked palette was written"
[ "$failures" -eq 0 ]
