#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite: the C++ suites
# (including the window tests under Xvfb), the interface's unit tests and its browser tests.
# Ends with one line "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
ui="$root/apps/desktop/ui"
logs=$(mktemp -d)
passed=0
failed=0

count() { passed=$((passed + $1)); failed=$((failed + $2)); }

"$root/scripts/install-deps.sh" || { echo "installing the packages failed"; echo "0 passed, 1 failed"; exit 1; }
if ! BUILD_DIR="$build_dir" "$root/scripts/build.sh"; then
  echo "the build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# C++ suites.
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 600 2>&1 | tee "$logs/ctest.txt"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/ctest.txt" | tail -n 1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  count $((total - bad)) "$bad"
else
  echo "ctest printed no summary"
  count 0 1
fi

# Interface unit tests in UTC; the time rules (the parser, and every "*.tz.test.ts") again in a
# time zone far east of UTC and in one with daylight-saving changes.
cd "$ui"
for tz in UTC Pacific/Auckland Europe/Berlin; do
  report="$logs/vitest-${tz//\//_}.json"
  if [ "$tz" = UTC ]; then filters=(); else filters=(src/lib/actlog .tz.test.); fi
  TZ=$tz npx vitest run "${filters[@]}" --reporter=default --reporter=json --outputFile="$report" 2>&1 | tail -n 30
  if [ -s "$report" ]; then
    read -r ok bad < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.numFailedTestSuites||0))' "$report")
    count "$ok" "$bad"
  else
    echo "vitest ($tz) wrote no report"
    count 0 1
  fi
done

# Runs a Node test runner that ends with "<name>: N passed, N failed" and counts its summary.
run_node_suite() {
  local name=$1 what=$2
  shift 2
  node "$@" 2>&1 | tee "$logs/$name.txt"
  local line
  line=$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed" "$logs/$name.txt" | tail -n 1)
  if [ -n "$line" ]; then
    count "$(sed -E "s/^$name: ([0-9]+) passed.*/\1/" <<<"$line")" "$(sed -E 's/.*, ([0-9]+) failed.*/\1/' <<<"$line")"
  else
    echo "$what printed no summary"
    count 0 1
  fi
}

# Interface browser tests in Debian's Chromium.
[ -f tests/e2e/run.mjs ] && run_node_suite e2e "the browser tests" tests/e2e/run.mjs
# The interface in the real window, against the stand-in service.
if [ -f tests/window/run.mjs ] && [ -x "$build_dir/tarvio-ui-window" ]; then
  run_node_suite window "the interface's window test" tests/window/run.mjs "$build_dir/tarvio-ui-window"
fi

rm -rf "$logs"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
