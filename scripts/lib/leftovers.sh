# Sourced by scripts/test: what a run leaves behind. leftovers_begin marks every process of
# the run (an environment variable they inherit) and notes what is there before it;
# leftovers_check then names what the run left: a marked process still running outside the
# script, anything in the run's own TMPDIR, a new entry in the user's home, an X display's
# lock or socket that no server holds any more, Qt's fallback runtime folder. On a shared
# machine other users' files and processes come and go; only what the run itself made is
# compared.

leftovers_snapshot() {
  {
    find "$leftovers_home" -xdev -mindepth 1 -maxdepth 2 -path "$leftovers_tree" -prune -o -print
    find /tmp/.X11-unix -mindepth 1 -maxdepth 1 -print
    find /tmp -mindepth 1 -maxdepth 1 \( -name '.X*-lock' -o -name "runtime-$(id -un)" \) -print
  } 2>/dev/null | LC_ALL=C sort
}

# leftovers_begin HOME TREE STATE_DIR: HOME is the user's real home, TREE a folder in it not
# to compare (the source and build trees), STATE_DIR where the snapshot is kept.
leftovers_begin() {
  leftovers_home=$1 leftovers_tree=$2 leftovers_state=$3
  export VERESK_TEST_RUN="$$-$(date +%s%N)"
  leftovers_snapshot >"$leftovers_state/before"
}

# The marked processes that are not this script or its children.
leftovers_processes() {
  local -A parent=()
  local proc pid stat fields rest
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    read -r stat <"$proc/stat" 2>/dev/null || continue
    read -r -a fields <<<"${stat##*) }"
    parent[$pid]=${fields[1]}
  done
  for pid in "${!parent[@]}"; do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "VERESK_TEST_RUN=$VERESK_TEST_RUN" || continue
    rest=$pid
    while [[ -n $rest && $rest != 0 && $rest != 1 && $rest != "$$" ]]; do rest=${parent[$rest]:-}; done
    [[ $rest == "$$" ]] && continue
    echo "process $pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
}

# leftovers_check RUN_TMPDIR: prints what was left and fails if anything was.
leftovers_check() {
  local found=0 entry pid
  while IFS= read -r entry; do
    echo "left behind: $entry"
    found=1
  done < <(leftovers_processes; find "$1" -mindepth 1 -maxdepth 3 2>/dev/null)
  while IFS= read -r entry; do
    case $entry in
      /tmp/.X*-lock)
        pid=$(tr -dc 0-9 2>/dev/null <"$entry")
        [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null && continue
        ;;
      /tmp/.X11-unix/X*)
        # A server is still listening on it (someone else's display).
        awk -v path="$entry" '$NF == path { found = 1 } END { exit !found }' /proc/net/unix && continue
        ;;
    esac
    echo "left behind: $entry"
    found=1
  done < <(LC_ALL=C comm -13 "$leftovers_state/before" <(leftovers_snapshot))
  ((found == 0)) || return 1
  echo "leftovers: nothing left behind in $leftovers_home, /tmp or the process list"
}
