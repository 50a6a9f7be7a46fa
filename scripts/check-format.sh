#!/usr/bin/env bash
# Checks that every tracked C++ source and header under src/, tests/ and
# bench/ is formatted as .clang-format says. Prints the files that are not
# and exits non-zero if there are any. CLANG_FORMAT may name the binary.
set -euo pipefail
cd "$(dirname "$0")/.."

find_clang_format() {
    if [ -n "${CLANG_FORMAT:-}" ]; then
        command -v "$CLANG_FORMAT" || true
        return
    fi
    # .clang-format is written for version 14; other versions format a few
    # constructs differently.
    command -v clang-format-14 || command -v clang-format || true
}

clang_format="$(find_clang_format)"
if [ -z "$clang_format" ]; then
    bash scripts/install-deps.sh
    clang_format="$(find_clang_format)"
fi
if [ -z "$clang_format" ]; then
    echo "check-format: clang-format not found (install the clang-format package)" >&2
    exit 2
fi

version="$("$clang_format" --version)"
case "$version" in
    *"version 14."*) ;;
    *) echo "check-format: warning: .clang-format is written for clang-format 14, found: $version" >&2 ;;
esac

files=()
while IFS= read -r -d '' f; do
    files+=("$f")
done < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')

if [ "${#files[@]}" -eq 0 ]; then
    echo "check-format: no tracked sources found" >&2
    exit 2
fi

# One run over all files: starting clang-format once per file is slow.
status=0
out="$("$clang_format" --style=file --dry-run --Werror "${files[@]}" 2>&1)" || status=$?
if [ "$status" -eq 0 ]; then
    echo "check-format: ${#files[@]} files formatted"
    exit 0
fi

violation=': error: code should be clang-formatted \[-Wclang-format-violations\]$'
mapfile -t unformatted < <(printf '%s\n' "$out" | grep -E ":[0-9]+:[0-9]+$violation" \
    | sed -E "s/:[0-9]+:[0-9]+$violation//" | awk '!seen[$0]++')
if [ "${#unformatted[@]}" -eq 0 ]; then
    # Not a formatting difference: a broken .clang-format, an unreadable file.
    printf 'check-format: clang-format failed:\n%s\n' "$out" >&2
    exit 2
fi
echo "Not formatted as .clang-format says (${#unformatted[@]} of ${#files[@]} files):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
echo "Fix with: $clang_format -i <file>..." >&2
exit 1
