#!/usr/bin/env bash
# The main job on the bundled example: build everything, make a self-extractor from
# examples/welcome with brivel-make, run it under Wine on a virtual display in unattended
# mode: the stub itself unzips into a folder, and the demo lists what it wrote.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRIVEL_BUILD:-$root/build}
demo=$build/demo

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

rm -rf "$demo"
mkdir -p "$demo"
echo
echo "== brivel-make: examples/welcome -> $demo/welcome.exe"
"$build/tools/make/brivel-make" -o "$demo/welcome.exe" --auto \
  --folder 'C:\brivel-demo' --info 'Brivel demo: the welcome folder' "$root/examples/welcome"
ls -l "$demo/welcome.exe"
unzip -l "$demo/welcome.exe"

# The 32-bit self-extractor runs where this machine runs 32-bit code; where it runs none
# (tried once, not guessed), the 64-bit one made from the same folder runs instead.
# BRIVEL_WINE_NO32=1 takes the 64-bit path on any machine.
exe=welcome.exe tree=win32 arch=x86 wine=/usr/lib/wine/wine
if [ -n "${BRIVEL_WINE_NO32:-}" ] || ! "$wine" --version >/dev/null 2>&1; then
  echo
  echo "== this machine runs no 32-bit code, so the 64-bit self-extractor runs instead: $demo/welcome64.exe"
  exe=welcome64.exe tree=win64 arch=x64 wine=/usr/lib/wine/wine64
  "$build/tools/make/brivel-make" -o "$demo/$exe" --x64 --auto \
    --folder 'C:\brivel-demo' --info 'Brivel demo: the welcome folder' "$root/examples/welcome"
  ls -l "$demo/$exe"
fi

echo
echo "== running $exe /auto under Wine on a virtual display"
export WINEPREFIX=$build/demo-wineprefix-$arch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
[ "$arch" = x64 ] && export WINEARCH=win64 || export WINEARCH=win32
display=:93
Xvfb $display -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
# The dialog needs the display: wait until the server takes clients.
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
# The prefix is made without a display: wineboot's window would cost a wait on closing.
# Its Wine server (and the desktop it started, which has no display) is then stopped, so
# that the self-extractor's windows get a desktop on the virtual display.
if [ ! -d "$WINEPREFIX" ]; then
  env -u DISPLAY "$wine" wineboot -i >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
fi
export DISPLAY=$display
target=$WINEPREFIX/drive_c/brivel-demo
rm -rf "$target"
if [ -f "$build/$tree/brivel-driver.exe" ]; then
  # The test driver starts the program and prints every window it opens; the dialog of an
  # unattended run unzips and closes by itself, so the driver lets it be.
  echo "on dialog wait" > "$demo/driver-script.txt"
  "$wine" "$build/$tree/brivel-driver.exe" "$("$wine" winepath -w "$demo/driver-script.txt")" \
    -- "$demo/$exe" /auto 'C:\brivel-demo' || true
else
  set +e; "$wine" "$demo/$exe" /auto 'C:\brivel-demo'; echo "exit code: $?"; set -e
fi

echo
echo "== what it extracted into C:\\brivel-demo"
if [ -d "$target" ]; then
  (cd "$target" && find . -type f -printf '%10s  %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k4)
else
  echo "nothing: the self-extractor did not unzip" >&2
  exit 1
fi
