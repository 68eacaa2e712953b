#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop sees:
# the desktop entry and the metainfo pass their validators, every name they
# refer to (program, icon, window class, launchable) is there, and each icon
# has the size its folder promises.
# Usage: check_install.sh <build folder> <expect program: 0|1>
set -euo pipefail
build=$1
expect_program=$2
app_id=com.veltrane.sorvik
icon_sizes=(16 32 48 64 128 256)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  exit 1
}

desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
[ -f "$desktop" ] || fail "no desktop entry at $desktop"
[ -f "$metainfo" ] || fail "no metainfo at $metainfo"
((failures == 0)) || exit 1

desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli refused $metainfo"
# The tree check also ties the metainfo to its desktop entry.
appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli refused the installed tree"

# The first value of a key in the [Desktop Entry] group.
entry() { sed -n "/^\[Desktop Entry\]/,/^\[/{s/^$1=//p}" "$desktop" | head -n1; }

[ "$(entry Name)" = Sorvik ] || fail "Name is '$(entry Name)', not Sorvik"
[ "$(entry Icon)" = "$app_id" ] || fail "Icon is '$(entry Icon)', not $app_id"
# The window's class is the program name the shell sets; a mismatch makes the
# dock show a second, anonymous icon for the running window.
[ "$(entry StartupWMClass)" = "$app_id" ] || fail "StartupWMClass is '$(entry StartupWMClass)', not $app_id"
[ "$(entry Categories)" = "Network;FileTransfer;" ] || fail "Categories is '$(entry Categories)'"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
[ "$launchable" = "$app_id.desktop" ] || fail "metainfo launches '$launchable', not $app_id.desktop"
grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo id is not $app_id"

# The program, then %F: a file manager's "Open with" hands it the files.
exec_line=$(entry Exec)
program=${exec_line%% *}
[ "$exec_line" = "$program %F" ] || fail "Exec is '$exec_line', not '$program %F'"
if [ "$expect_program" = 1 ]; then
  [ -x "$prefix/bin/$program" ] || fail "Exec=$program but $prefix/bin/$program is not an executable"
fi

for size in "${icon_sizes[@]}"; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  if [ ! -f "$icon" ]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  found=$(identify -format '%m %wx%h %[channels]' "$icon")
  [[ $found == "PNG ${size}x${size} srgba"* ]] || fail "${size}x${size} icon is '$found'"
done

if ((failures > 0)); then
  echo "$failures check(s) failed; installed files:" >&2
  (cd "$prefix" && find . -type f | sort) >&2
  exit 1
fi
echo "installed tree is valid"
