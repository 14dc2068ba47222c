#!/usr/bin/env bash
# The main job on the bundled example: build everything, make a self-extractor from
# examples/welcome with brivel-make, run it under Wine on a virtual display in unattended
# mode into a folder, and list what it extracted.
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

echo
echo "== running welcome.exe /auto under Wine on a virtual display"
export WINEPREFIX=$build/demo-wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=:93
Xvfb $display -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
target=$WINEPREFIX/drive_c/brivel-demo
rm -rf "$target"
if [ -f "$build/win32/brivel-driver.exe" ]; then
  # The test driver starts the program, prints every window it opens and answers it.
  wine "$build/win32/brivel-driver.exe" - -- "$demo/welcome.exe" /auto 'C:\brivel-demo' || true
else
  set +e; wine "$demo/welcome.exe" /auto 'C:\brivel-demo'; echo "exit code: $?"; set -e
fi

echo
echo "== what it extracted into C:\\brivel-demo"
if [ -d "$target" ]; then
  (cd "$target" && find . -type f -printf '%10s  %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k4)
else
  echo "nothing yet: the stub passed its start-up checks and read its options and command"
  echo "line, and stops there; extraction by the stub arrives with its main dialog."
  echo
  echo "== the same self-extractor unpacked under Wine by the stub's engine (brivel-extract for Windows)"
  wine "$build/win32/brivel-extract-win32.exe" -d 'C:\brivel-demo' "$(winepath -w "$demo/welcome.exe")"
  echo
  echo "== what it extracted into C:\\brivel-demo"
  (cd "$target" && find . -type f -printf '%10s  %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k4)
fi
