#!/bin/sh
# lint.sh [BUILD]: the checked-in .clang-format over every C and C++ file, then clang-tidy over
# the program's and the tests' sources with the build's compile_commands.json (a configured
# build folder is enough; nothing needs to be built). Quiet; exits non-zero on any difference
# or finding.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint.sh: no $build/compile_commands.json (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 2
fi
cd "$root"
# A difference is printed as clang-format's own warnings (file, line, what it would change).
git ls-files '*.c' '*.cc' '*.h' | xargs clang-format --dry-run --Werror

# The sources include a header generated at build time (the screens' resources): only that
# is made here.
cmake --build "$build" --target kicklet_generated_sources >/dev/null

# clang cannot read GCC's precompiled headers: the compile commands lose them, and each file
# is checked with the includes it names itself. A file built into several targets is checked
# once per set of macros it is built with (the module's entry in the test builds of the module
# takes another branch), not once per target: the others would repeat the same findings. The
# macros' names decide (but CMake's own NAME_EXPORTS of each shared library); values (an
# address, a key) only change a literal.
mkdir -p "$build/lint"
python3 - "$build/compile_commands.json" "$build/lint/compile_commands.json" <<'EOF_PY'
import json, re, shlex, sys
seen, kept = set(), []
for entry in json.load(open(sys.argv[1])):
    words = shlex.split(entry["command"])
    macros = frozenset(m for m in (w[2:].split("=", 1)[0] for w in words if w.startswith("-D"))
                       if not m.endswith("_EXPORTS"))
    if (entry["file"], macros) in seen:
        continue
    seen.add((entry["file"], macros))
    entry["command"] = re.sub(r" -Winvalid-pch -include [^ ]*cmake_pch\.hxx", "", entry["command"])
    kept.append(entry)
json.dump(kept, open(sys.argv[2], "w"), indent=0)
EOF_PY

files=$(git ls-files 'app/*.cc' 'engine/*.cc' 'host/*.c' 'tests/*.cc' | grep -v '^tests/fuzz/')
jobs=$(nproc 2>/dev/null || echo 2)
# -quiet drops the banner; only findings (and their notes) are printed. A file the build does
# not compile (fuzz targets: clang only) has no compile command and is left out above.
# run-clang-tidy asks for colours; the log keeps plain text.
run-clang-tidy -quiet -p "$build/lint" -j "$jobs" $files > "$build/lint/raw.log" 2>&1 || status=$?
sed 's/\x1b\[[0-9;]*m//g' "$build/lint/raw.log" > "$build/lint.log"
grep -E ': (warning|error):' "$build/lint.log" && exit 1
if [ "${status:-0}" -ne 0 ]; then cat "$build/lint.log" >&2; exit "$status"; fi
exit 0
