#!/usr/bin/env bash
# Lays out the whole tree: clang-format over the native core's C++ (the sources, tests, tools and
# benchmarks) and prettier over the interface. Run it again after merging a branch.
#
# With --check it changes nothing and runs the style checks instead: svelte-check, eslint,
# prettier's check, clang-format's check, and that the page's contract types are what the command
# contract makes. Each is one case; the last line is "style: N passed, N failed", and the exit
# status says whether all of them passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
desktop="$root/apps/desktop"
ui="$desktop/ui"

mode=write
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

command -v clang-format >/dev/null 2>&1 || { echo "clang-format is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
if [ ! -d "$ui/node_modules" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  (cd "$ui" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund) || { echo "installing the interface's packages failed" >&2; exit 1; }
fi

# The C++ files, NUL-separated, in a stable order.
cpp_files() {
  find "$desktop/src" "$desktop/tests" "$desktop/tools" "$desktop/bench" -type f \
    \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' -o -name '*.c' \) -print0 | sort -z
}

cd "$ui"
if [ "$mode" = write ]; then
  cpp_files | xargs -0 -n 50 clang-format -i || exit 1
  npx prettier --write --log-level warn . || exit 1
  exit 0
fi

passed=0
failed=0
check() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}

svelte_check() { npx svelte-kit sync && npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings; }
clang_format_check() { cpp_files | xargs -0 -n 50 clang-format --dry-run -Werror; }

check "svelte-check" svelte_check
check "eslint" npx eslint .
check "prettier --check" npx prettier --check --log-level warn .
check "clang-format --dry-run -Werror" clang_format_check
check "contract types up to date" node scripts/contract-types.mjs --check

echo "style: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
