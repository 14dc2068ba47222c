#!/usr/bin/env bash
# The main job on the bundled example: build everything, make a self-extractor from
# examples/welcome with brivel-make, run it under Wine on a virtual display in unattended
# mode: the stub itself unzips into a folder, and the demo says what it did: the dialog it
# showed, the folder it unzipped into, the files it wrote (compared with examples/welcome)
# and its exit code. Ends non-zero when the self-extractor did not unzip them all.
#   --verbose: also print the test driver's records of every window, as it wrote them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BRIVEL_BUILD:-$root/build}
demo=$build/demo
verbose=
case "${1:-}" in
  "") ;;
  -v|--verbose) verbose=1 ;;
  *) echo "usage: $0 [--verbose]" >&2; exit 2 ;;
esac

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
  why="this machine runs no 32-bit code"
  [ -n "${BRIVEL_WINE_NO32:-}" ] && why="BRIVEL_WINE_NO32 is set"
  echo
  echo "== $why, so the 64-bit self-extractor runs instead: $demo/welcome64.exe"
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
trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
# The dialog needs the display: wait until the server takes clients, however long that takes
# on a busy machine, as long as it runs.
until [ -e "/tmp/.X11-unix/X${display#:}" ]; do
  if ! kill -0 $xvfb 2>/dev/null; then
    echo "Xvfb could not start on display $display (another X server may hold it)" >&2
    exit 1
  fi
  sleep 0.1
done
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
records=$demo/driver-records.txt
if [ -f "$build/$tree/brivel-driver.exe" ]; then
  # The test driver starts the program and writes a record (a line of JSON) for every
  # window it opens and for its exit; the dialog of an unattended run unzips and closes by
  # itself, so the driver lets it be.
  echo "on dialog wait" > "$demo/driver-script.txt"
  "$wine" "$build/$tree/brivel-driver.exe" "$("$wine" winepath -w "$demo/driver-script.txt")" \
    -- "$demo/$exe" /auto 'C:\brivel-demo' > "$records" || true
else
  set +e; "$wine" "$demo/$exe" /auto 'C:\brivel-demo'; code=$?; set -e
  echo "{\"event\":\"exit\",\"code\":$code}" > "$records"
fi

# What the records and the unzip folder show, in words.
python3 - "$records" "$target" 'C:\brivel-demo' "$root/examples/welcome" "$verbose" <<'PY'
import json, os, sys, textwrap, time

records_path, target, folder, source, verbose = sys.argv[1:]
IDC_FOLDER = 106  # the dialog's unzip folder box (src/resources/dialog_ids.h)
MEANING = {0: "a normal end", 1: "the user cancelled", 2: "an error was shown"}

with open(records_path, encoding="utf-8", errors="replace") as f:
    lines = [line.rstrip("\r\n") for line in f]
if verbose:
    print("The test driver's records (tests/wine/driver/driver.cpp describes them):")
    for line in lines:
        print("  " + line)
    print()
records, other = [], []
for line in lines:
    try:
        records.append(json.loads(line))
    except ValueError:
        if line.strip():
            other.append(line)

BUTTONS = {1: "OK", 2: "Cancel", 3: "Abort", 4: "Retry", 5: "Ignore", 6: "Yes", 7: "No"}


def answer(action):
    words = action.split()
    if len(words) == 2 and words[0] == "press" and words[1].isdigit():
        return BUTTONS.get(int(words[1]), action)
    return action


windows = {}
for r in records:
    event = r.get("event")
    if event == "window" and r["seq"] not in windows:
        windows[r["seq"]] = dict(r, answers=[], closed=None)
    elif event == "action" and r["seq"] in windows:
        windows[r["seq"]]["answers"].append(r)
    elif event == "closed" and r["seq"] in windows:
        windows[r["seq"]]["closed"] = r["ms"]
for w in windows.values():
    if w["kind"] == "msgbox":
        text = " / ".join(w["text"].splitlines())
        what = f"The self-extractor showed a message box \"{w['caption']}\": \"{text}\""
    else:
        # The driver reads the controls' texts with messages that the program's own thread
        # answers, which an unattended run keeps busy until it closes the dialog: by then
        # the controls may be gone, and the folder is the one its command line gave.
        box = next((c for c in w["controls"] if c["id"] == IDC_FOLDER and c["visible"]
                    and c["text"]), None)
        what = "The self-extractor showed its dialog" + (
            f" \"{w['caption']}\"" if w["caption"] else "") + (
            f" with the unzip folder {box['text']}" if box else
            f" for the unzip folder {folder} given on its command line")
    by_itself = all(a["action"].endswith("wait") and a["ok"] for a in w["answers"])
    if w["closed"] is None:
        what += "; it was still open when the program ended."
    elif by_itself:
        what += (f"; the dialog closed by itself {w['closed'] / 1000:.1f} s after the program "
                 "started.")
    else:
        what += "; the driver answered it: " + ", ".join(
            answer(a["action"]) + ("" if a["ok"] else f" (failed: {a.get('error')})")
            for a in w["answers"]) + "."
    print(textwrap.fill(what, 92))
if not windows and any(r.get("event") == "start" for r in records):
    print("The self-extractor showed no window.")
for r in records:
    if r.get("event") == "error":
        print(f"The driver reports: {r['message']}")
    elif r.get("event") == "timeout":
        print("It did not end in time and the driver stopped it.")
for line in other:
    print("  " + line)
exits = [r for r in records if r.get("event") == "exit"]
code = exits[-1]["code"] if exits else None
if code is None:
    print("It ended without an exit code.")
else:
    print(f"It ended with exit code {code}: {MEANING.get(code, 'not one it gives')}.")


def files_below(top):
    found = {}
    for here, _, names in os.walk(top):
        for name in names:
            path = os.path.join(here, name)
            found[os.path.relpath(path, top)] = path
    return found


def content(path):
    with open(path, "rb") as f:
        return f.read()


def fail(text):
    sys.stdout.flush()
    print(text, file=sys.stderr, flush=True)


print()
print(f"== what it unzipped into {folder} ({target})")
written, expected = files_below(target), files_below(source)
for name in sorted(written):
    st = os.stat(written[name])
    print(f"{st.st_size:10}  {time.strftime('%Y-%m-%d %H:%M', time.localtime(st.st_mtime))}  {name}")
missing = sorted(set(expected) - set(written))
differ = sorted(n for n in expected if n in written and content(expected[n]) != content(written[n]))
extra = sorted(set(written) - set(expected))
if not written:
    fail("nothing: the self-extractor did not unzip")
elif not (missing or differ or extra):
    print(f"{len(written)} files, each the same as in examples/welcome.")
else:
    for what, names in (("missing", missing), ("not the same as in examples/welcome", differ),
                        ("not in examples/welcome", extra)):
        if names:
            fail(f"{what}: {', '.join(names)}")
if code != 0:
    fail(f"the self-extractor did not end normally (exit code {code})")
sys.exit(0 if written and not (missing or differ or extra) and code == 0 else 1)
PY
