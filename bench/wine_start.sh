#!/usr/bin/env bash
# The Wine half of per_file_bench --wine-start: starts a private Xvfb, then start_bench.exe
# under Wine (the windows-release tree's own prefix), which times the window program's
# ordinary starts in INSTALL_DIR against list_tree.exe over the same folder.
#
#   wine_start.sh WINDOWS_BUILD_DIR INSTALL_DIR ROUNDS
set -euo pipefail
BUILD=$1
INSTALL=$2
ROUNDS=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX="$BUILD/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

fd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd" >/dev/null 2>&1 </dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fd"' EXIT
for _ in $(seq 1 100); do
  display=$(tr -dc 0-9 <"$fd")
  [[ -n $display ]] && break
  sleep 0.1
done
export DISPLAY=":$display"

win() { "$ROOT/scripts/wine-path" "$1"; }
"$ROOT/scripts/wine-run" "$BUILD/bench/windows/start_bench.exe" "$(win "$INSTALL/QuorUpdater.exe")" \
  "$(win "$BUILD/bench/windows/list_tree.exe")" "$ROUNDS" --first
