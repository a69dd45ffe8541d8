#!/usr/bin/env bash
# The Windows build's memo (the system's edit control, here Wine's) given texts of every
# shape, each in a run of its own, against receipt lines of the same size: the time to
# set and draw the text, and the peak working set. Prints ROW lines for scripts/bench on
# stdout, the runs on stderr.
#
#   bench/wine-memo.sh TOP   TOP the source tree; builds into TOP/build/bench-windows
#
#   VERESK_BENCH_WINE_LIMIT=S   seconds a run may take (default 60); a longer one is a
#                               finding ("> S s"), not a failure
set -euo pipefail
top=$1
limit=${VERESK_BENCH_WINE_LIMIT:-60}
wine_loader=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

"$top/scripts/install-deps" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  mingw-w64-x86-64-dev wine64 wine fonts-wine xvfb >&2
build=$top/build/bench-windows
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DVERESK_BENCH=ON -DVERESK_TESTS=OFF >/dev/null
cmake --build "$build" --target veresk-bench-memo -j"${VERESK_JOBS:-$(nproc)}" >/dev/null
exe=$build/bench/veresk-bench-memo.exe

run=$(mktemp -d "${TMPDIR:-/tmp}/veresk-bench-wine.XXXXXX")
xvfb_pid=
# Wine keeps to the run's folder: its own home and XDG folders, no menu entries or desktop
# folders made for the user, and its server's folder in the run's TMPDIR.
export WINEPREFIX=$run/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$run/home XDG_CONFIG_HOME=$run/home/.config XDG_DATA_HOME=$run/home/.local/share \
  XDG_CACHE_HOME=$run/home/.cache XDG_STATE_HOME=$run/home/.local/state TMPDIR=$run/tmp
mkdir -p "$HOME" "$TMPDIR"
cleanup() {
  if [[ -d $WINEPREFIX ]]; then timeout -k 5 30 "$wineserver" -k >/dev/null 2>&1 || true; fi
  if [[ -n $xvfb_pid ]]; then kill -TERM "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$run"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix 3>"$run/display" >"$run/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $run/display ]] && break; sleep 0.05; done
[[ -s $run/display ]] || { echo "wine-memo: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$run/display")
mkdir -p "$WINEPREFIX"
timeout -k 5 30 "$wineserver" -p </dev/null >/dev/null 2>&1
timeout -k 5 300 "$wine_loader" wineboot -i </dev/null >/dev/null 2>&1
if [[ -d /usr/share/wine/fonts ]]; then cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"; fi

# One run: "seconds MB", or "" when it took longer than the limit.
measure() {
  local line
  line=$(cd "$(dirname "$exe")" && timeout -k 5 "$limit" "$wine_loader" "$(basename "$exe")" "$1" "$2" </dev/null 2>/dev/null |
    tr -d '\r' | grep '^MEMO ' || true)
  if [[ -n $line ]]; then
    echo "  wine memo $1 $2 KiB: $line (seconds to drawn, to counted, rows, peak MB)" >&2
    awk '{printf "%.3f %.1f\n", $2, $5}' <<<"$line"
  else
    echo "  wine memo $1 $2 KiB: not done within $limit s" >&2
  fi
}

declare -A result
for size in 64 1024; do
  for shape in receipt noblank breaks long; do result[$shape$size]=$(measure $shape $size); done
done
result[receipt16384]=$(measure receipt 16384)

never="> $limit s"
seconds() { [[ -n ${result[$1]} ]] && echo "${result[$1]% *}"; }
megabytes() { [[ -n ${result[$1]} ]] && echo "${result[$1]#* }"; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }
ratio() { awk -v a="$1" -v b="$2" -v s="${3:-1}" 'BEGIN { printf "%.2f", a / b * s }'; }

declare -A names=([noblank]="one line without a blank" [breaks]="line breaks only" [long]="lines of 10,000 characters")
base=$(seconds receipt1024 || echo 0)
base_mb=$(megabytes receipt1024 || echo 0)
for shape in noblank breaks long; do
  what="Wine memo, 1 MiB, ${names[$shape]}"
  if t=$(seconds $shape"1024"); then
    r=$(ratio "$t" "$base")
    echo "ROW|$what: set and drawn|$t s|$base s (receipt lines)|$r|<= 1.5|$(verdict "$r" 1.5)"
    m=$(ratio "$(megabytes $shape"1024")" "$base_mb")
    echo "ROW|$what: peak working set|$(megabytes $shape"1024") MB|$base_mb MB (receipt lines)|$m|<= 1.5|$(verdict "$m" 1.5)"
  else
    echo "ROW|$what: set and drawn|$never|$base s (receipt lines)|-|<= 1.5|MISSED"
  fi
done
for shape in receipt noblank breaks long; do
  what="Wine memo, ${names[$shape]:-receipt lines}: time per byte, 1 MiB against 64 KiB"
  if big=$(seconds $shape"1024") && small=$(seconds $shape"64"); then
    r=$(ratio "$big" "$small" 0.0625)
    echo "ROW|$what|$big s (1 MiB)|$small s (64 KiB)|$r|<= 1.2|$(verdict "$r" 1.2)"
  else
    small=$(seconds $shape"64") && small="$small s" || small=$never
    echo "ROW|$what|$never|$small (64 KiB)|-|<= 1.2|MISSED"
  fi
done
if t=$(seconds receipt16384); then
  echo "ROW|Wine memo, 16 MiB of receipt lines: set and drawn (the window is held that long)|$t s|-|-|<= 0.1 s|$(verdict "$t" 0.1)"
else
  echo "ROW|Wine memo, 16 MiB of receipt lines: set and drawn|$never|-|-|<= 0.1 s|MISSED"
fi
