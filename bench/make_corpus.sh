#!/bin/sh
# Builds the extraction benchmark's corpus, about 200 MB, from files already on this
# machine: thousands of small headers, man pages and docs (many already gzip-compressed),
# executables and shared libraries, and a few large files, one over 100 MB. The choice is
# deterministic: sorted lists and fixed size caps; every time is set to one fixed value.
# With --builder, a tree of about 12 MB for the builders' comparison (bench/bench_make.sh):
# headers and a few programs, none over 2 MB.
# Usage: bench/make_corpus.sh [--builder] FOLDER
set -eu
KIND=extraction
if [ "$1" = --builder ]; then
  KIND=builder
  shift
fi
DEST=$1
rm -rf "$DEST"
mkdir -p "$DEST"
export LC_ALL=C

# Copies the regular files of a sorted list, keeping their paths, until cap bytes.
copy_capped() {
  cap=$1 target=$2
  mkdir -p "$DEST/$target"
  awk -v cap="$cap" '{ size = $1; sub(/^[0-9]+ /, ""); if (total + size > cap) exit;
                       total += size; print }' |
    tar -cf - --no-recursion -T - 2>/dev/null | tar -xf - -C "$DEST/$target"
}

# Concatenates the regular files of a sorted list into one file of exactly size bytes.
concat_capped() {
  size=$1 target=$2
  mkdir -p "$(dirname "$DEST/$target")"
  sed 's/^[0-9]* //' | while IFS= read -r f; do cat "$f"; done 2>/dev/null |
    head -c "$size" >"$DEST/$target"
}

list() {  # regular files under the given folders, with their sizes, sorted by path
  find "$@" -type f -printf '%s %p\n' 2>/dev/null | sort -k2 | windows_names
}

# Keeps the files whose names brivel-make accepts for Windows: printable ASCII without
# < > : " | ? *, no device names, no part ending in a dot or blank, short enough, and not
# two names that differ only in letter case (the first in sort order stays).
windows_names() {
  awk '{ path = $0; sub(/^[0-9]+ /, "", path)
         if (path ~ /[^ -~]/ || path ~ /[<>:"|?*]/ || length(path) > 150) next
         n = split(tolower(path), part, "/"); bad = 0
         for (i = 1; i <= n; i++) {
           if (part[i] ~ /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\.|$)/ || part[i] ~ /[. ]$/) bad = 1
         }
         key = tolower(path); if (bad || seen[key]++) next
         print }'
}

if [ "$KIND" = builder ]; then
  list /usr/include | copy_capped 8000000 headers
  list /usr/bin | awk '$1 < 2000000' | copy_capped 4000000 programs
  find "$DEST" -exec touch -h -d '2020-01-02 03:04:06' {} +
  echo "builder tree: $(du -sb "$DEST" | cut -f1) bytes in $(find "$DEST" -type f | wc -l) files"
  exit 0
fi

list /usr/include | copy_capped 30000000 headers
list /usr/share/man | copy_capped 10000000 man
list /usr/share/doc | copy_capped 12000000 doc
list /usr/bin | awk '$1 < 4000000' | copy_capped 20000000 programs
list /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' | awk '$1 < 3000000' |
  copy_capped 12000000 libraries
list /usr/lib/x86_64-linux-gnu | concat_capped 110000000 large/libraries.bin
list /usr/share/locale | concat_capped 12000000 large/messages.bin
list /usr/share/man | concat_capped 6000000 large/man-pages.gz.bin

find "$DEST" -exec touch -h -d '2020-01-02 03:04:06' {} +
echo "corpus: $(du -sb "$DEST" | cut -f1) bytes in $(find "$DEST" -type f | wc -l) files"
