#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite: the C++ suites
# (including the window tests under Xvfb), the interface's unit tests and its browser tests,
# and the style checks (each of the five is one case).
# Ends with one line "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
ui="$root/apps/desktop/ui"
logs=$(mktemp -d)
passed=0
failed=0

count() { passed=$((passed + $1)); failed=$((failed + $2)); }
stage() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

stage "installing what is needed"
"$root/scripts/install-deps.sh" || { echo "installing the packages failed"; echo "0 passed, 1 failed"; exit 1; }
stage "building"
if ! BUILD_DIR="$build_dir" "$root/scripts/build.sh"; then
  echo "the build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# The style checks (svelte-check, eslint, prettier, clang-format, the contract types) change
# nothing and take a minute or two, so they run beside the C++ suites; their log is printed when
# they end.
stage "the style checks start beside the C++ suites"
"$root/scripts/format.sh" --check >"$logs/style.txt" 2>&1 &
style_pid=$!

stage "the C++ suites"
isolated=$root/scripts/isolated.sh
"$isolated" ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure --timeout 600 2>&1 | tee "$logs/ctest.txt"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/ctest.txt" | tail -n 1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  count $((total - bad)) "$bad"
else
  echo "ctest printed no summary"
  count 0 1
fi

cd "$ui"

# Counts the summary "<name>: N passed, N failed" that a Node test runner ended its log with.
count_node_suite() {
  local name=$1 what=$2 log=$3 line
  line=$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed" "$log" | tail -n 1)
  if [ -n "$line" ]; then
    count "$(sed -E "s/^$name: ([0-9]+) passed.*/\1/" <<<"$line")" "$(sed -E 's/.*, ([0-9]+) failed.*/\1/' <<<"$line")"
  else
    echo "$what printed no summary"
    count 0 1
  fi
}

# The interface in the real window, against the stand-in service. Its cases mostly wait on the
# application, the capture programs and the clock, so they run beside the unit and browser
# suites below; their log is printed when they end.
window_pid=""
if [ -f tests/window/run.mjs ] && [ -x "$build_dir/tarvio-ui-window" ]; then
  stage "the window suite starts beside the interface's suites"
  "$isolated" node tests/window/run.mjs "$build_dir/tarvio-ui-window" >"$logs/window.txt" 2>&1 &
  window_pid=$!
fi

# Interface unit tests in UTC; the time rules (the parser, and every "*.tz.test.ts") again in a
# time zone far east of UTC and in one with daylight-saving changes.
stage "the interface's unit suites"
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

# Interface browser tests in Debian's Chromium.
if [ -f tests/e2e/playwright.config.mjs ]; then
  stage "the browser suite"
  "$isolated" npx playwright test -c tests/e2e/playwright.config.mjs 2>&1 | tee "$logs/e2e.txt"
  count_node_suite e2e "the browser tests" "$logs/e2e.txt"
fi
stage "waiting for the style checks"
wait "$style_pid"
cat "$logs/style.txt"
count_node_suite style "the style checks" "$logs/style.txt"
if [ -n "$window_pid" ]; then
  stage "waiting for the window suite"
  wait "$window_pid"
  cat "$logs/window.txt"
  count_node_suite window "the interface's window test" "$logs/window.txt"
fi
stage "done"

rm -rf "$logs"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
