#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it with dpkg into
# this machine, starts the installed program from the applications folder as a
# user would (under Xvfb, in a network namespace with the private address
# 192.168.50.2, with its own HOME), reads its QR code back, then removes the
# package and checks that none of its files is left. Needs root; skipped (77) otherwise.
# Usage: check_deb.sh <build folder> <artifacts folder>
set -euo pipefail
build=$1
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
package=sorvik
app_id=com.veltrane.sorvik
expected_link='^http://192\.168\.50\.2:52626/[0-9a-f]{32}/$'

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
# Build folders of their own may run this test at the same time; one at a time
# may own the installed package.
exec 9>/run/lock/sorvik-package-test.lock
flock -w 300 9 || {
  echo "FAIL: another package test held the lock for 5 minutes" >&2
  exit 1
}
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed'; then
  echo "FAIL: $package is already installed here; remove it first (dpkg -P $package)" >&2
  exit 1
fi

work=$(mktemp -d)
lan=sv-pkg-lan-$$
gateway=sv-pkg-gw-$$
installed=0
cleanup() {
  ip netns del "$lan" 2>/dev/null || true
  ip netns del "$gateway" 2>/dev/null || true
  if ((installed)); then dpkg_waiting -P "$package" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# dpkg refuses at once while another dpkg or apt holds its lock (other work on
# this machine may be installing); wait for it, up to 5 minutes.
dpkg_waiting() {
  local output status
  for ((attempt = 0; attempt < 150; attempt++)); do
    status=0
    output=$(dpkg "$@" 2>&1) || status=$?
    if ((status != 0)) && grep -qiE 'frontend lock|database is locked|locked by another' <<<"$output"; then
      sleep 2
      continue
    fi
    printf '%s\n' "$output"
    return "$status"
  done
  printf '%s\n' "$output"
  return 1
}

# 1. Build the package into the work folder, leaving the build folder alone.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
deb=$(find "$work/out" -maxdepth 1 -name "${package}_*.deb" | head -n1)
[ -n "$deb" ] || {
  echo "FAIL: cpack made no .deb" >&2
  cat "$work/cpack.log" >&2
  exit 1
}
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# Debian's own package checks: any error or warning fails the test.
lintian_status=0
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
if ((lintian_status != 0)); then
  cat "$work/lintian.log" >&2
  fail "lintian found errors or warnings (status $lintian_status)"
else
  echo "lintian: no errors or warnings"
fi

# The dependencies come from dpkg-shlibdeps; the toolkit and the web view are
# what the program cannot start without.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libc6 libgtk-3-0 libwebkit2gtk-4.1-0; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done
[ "$(dpkg-deb -f "$deb" Version)" = 0.1.0 ] || fail "Version is $(dpkg-deb -f "$deb" Version)"
if dpkg-deb -c "$deb" | awk '{print $6}' | grep -vE '^\./(usr/.*)?$'; then
  fail "the package puts files outside /usr"
fi

# 2. Install it as a user's administrator would.
installed=1
dpkg_waiting -i "$deb" >"$work/dpkg-install.log" || {
  cat "$work/dpkg-install.log" >&2
  echo "FAIL: dpkg -i failed" >&2
  exit 1
}
dpkg-query -L "$package" >"$work/files.txt"
program=$(grep -E '/bin/sorvik$' "$work/files.txt" | head -n1)
desktop=/usr/share/applications/$app_id.desktop
[ -n "$program" ] && [ -x "$program" ] || fail "no installed program in: $(tr '\n' ' ' <"$work/files.txt")"
grep -qxF "$desktop" "$work/files.txt" || fail "the package does not hold $desktop"
grep -qxF "/usr/share/metainfo/$app_id.metainfo.xml" "$work/files.txt" || fail "the package holds no metainfo"
grep -qxF "/usr/share/icons/hicolor/48x48/apps/$app_id.png" "$work/files.txt" || fail "the package holds no icon"
((failures == 0)) || exit 1
# What the menu runs: Exec= found on PATH is the installed program.
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" | head -n1)
[ "$(command -v "$exec_name")" = "$program" ] || fail "Exec=$exec_name does not find $program on PATH"
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop" | head -n1)

# 3. Start it in a namespace whose only link is a private LAN address. The
#    peer end sits in a second, empty namespace, so nothing leaves the machine.
veth_lan=svpl$$
veth_gateway=svpg$$
ip netns add "$lan"
ip netns add "$gateway"
ip link add "$veth_lan" type veth peer name "$veth_gateway"
ip link set "$veth_lan" netns "$lan"
ip link set "$veth_gateway" netns "$gateway"
ip -n "$lan" link set lo up
ip -n "$lan" addr add 192.168.50.2/24 dev "$veth_lan"
ip -n "$lan" link set "$veth_lan" up
ip -n "$gateway" link set "$veth_gateway" up
ip -n "$lan" route add default via 192.168.50.1 dev "$veth_lan"

home=$work/home
run=$work/run
mkdir -p "$home" "$work/tmp" "$run"
# The program and WebKit write only under HOME and TMPDIR, which are ours.
timeout -k 10 90 ip netns exec "$lan" \
  env -u WAYLAND_DISPLAY -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR \
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" TMPDIR="$work/tmp" \
  GSETTINGS_BACKEND=memory WEBKIT_DISABLE_DMABUF_RENDERER=1 \
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- bash "$here/run_installed.sh" "$program" "$run" \
  >"$work/session.log" 2>&1 || fail "the session under Xvfb ended badly (status $?)"

link=$(cat "$run/link.txt" 2>/dev/null || true)
echo "QR code: ${link:-<none>}"
[[ $link =~ $expected_link ]] || fail "the QR code reads '$link', expected $expected_link"
wm_class=$(cat "$run/wm_class.txt" 2>/dev/null || true)
echo "$wm_class"
# WM_CLASS = "<instance>", "<class>"; docks match StartupWMClass against either.
[[ $wm_class == *"\"$startup_class\""* ]] || fail "the window's WM_CLASS does not name StartupWMClass=$startup_class"
icon=$(cat "$run/icon.txt" 2>/dev/null || true)
echo "$icon"
[[ $icon =~ _NET_WM_ICON=[1-9][0-9]*,[1-9][0-9]* ]] || fail "the window has no icon (_NET_WM_ICON)"

if ((failures > 0)); then
  mkdir -p "$artifacts/package"
  cp -f "$run/screen.png" "$artifacts/package/installed-screen.png" 2>/dev/null || true
  echo "--- session log" >&2
  cat "$work/session.log" "$run/program.log" >&2 2>/dev/null || true
fi

# 4. Remove and purge it; every file it brought must be gone. A folder may stay
#    only while another package owns it or something else lives in it.
dpkg_waiting -r "$package" >"$work/dpkg-remove.log" || fail "dpkg -r failed: $(cat "$work/dpkg-remove.log")"
dpkg_waiting -P "$package" >>"$work/dpkg-remove.log" || fail "dpkg -P failed: $(cat "$work/dpkg-remove.log")"
installed=0
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv 'not-installed'; then
  fail "dpkg still knows $package: $(dpkg-query -W -f='${Status}' "$package")"
fi
while IFS= read -r path; do
  [ "$path" = /. ] && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    if [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
      fail "empty folder $path left behind"
    fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path left behind"
  fi
done <"$work/files.txt"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package installs, runs with its QR code, and removes cleanly"
