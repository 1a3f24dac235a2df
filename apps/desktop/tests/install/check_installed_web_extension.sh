#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the installed executable finds its
# web extension at the installed place: a raw answer reaches the page from the web process, not
# over the loopback server (a test build's executable runs the page script it is given).
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
module=$(find "$work/prefix" -path '*/tarvio/web-extensions/tarvio-web-extension.so')
[ -n "$module" ] || { echo "no web extension installed under $work/prefix"; exit 1; }

mkdir -p "$work"/{config,data,home,cache,videos/tarvio}
printf 'XDG_VIDEOS_DIR="%s/videos"\n' "$work" > "$work/config/user-dirs.dirs"
printf 'installed bytes' > "$work/videos/tarvio/probe.bin"
cat > "$work/probe.js" <<JS
// How the host answered this call: the page's own commands meanwhile (a large JSON answer takes
// the loopback server by design) say nothing about it.
let answerType = 'no answer seen';
const original = window.fetch;
window.fetch = async (url, init) => {
  const response = await original(url, init);
  if (String(url).includes('/__ipc/read_file_bytes')) answerType = response.headers.get('Content-Type') || '';
  return response;
};
const bytes = await window.__TARVIO__.invoke('read_file_bytes', { filePath: '$work/videos/tarvio/probe.bin' });
window.fetch = original;
return { text: new TextDecoder().decode(bytes), loopback: !answerType.startsWith('application/x-tarvio-bytes-in-page'), answerType };
JS
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display_number <&3
result=$(DISPLAY=":$display_number" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_CACHE_HOME="$work/cache" HOME="$work/home" TARVIO_TOKEN_BACKEND=file NO_AT_BRIDGE=1 \
  TARVIO_TEST_SCRIPT_FILE="$work/probe.js" TARVIO_TEST_QUIT_AFTER_SCRIPT=1 \
  timeout 120 dbus-run-session -- "$work/prefix/bin/tarvio" 2>"$work/stderr" | sed -n 's/^TEST-RESULT //p')
[ "$result" = '{"text":"installed bytes","loopback":false,"answerType":"application/x-tarvio-bytes-in-page"}' ] || {
  echo "the installed executable did not answer through its web extension: ${result:-no result}"
  head -20 "$work/stderr"
  exit 1
}
echo "installed: ${module#"$work/prefix/"}, used by bin/tarvio"
