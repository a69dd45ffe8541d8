# Sourced by scripts/test: what a run leaves behind. leftovers_begin marks every process of
# the run (an environment variable they inherit) and notes what is there before it;
# leftovers_check then names what the run left: a marked process still running outside the
# script (a virtual display among them), anything in the run's own TMPDIR, Qt's fallback
# runtime folder in /tmp, and, where the home could not be made read-only for the run, a
# new entry in the user's home. The run's displays listen on
# abstract sockets only and so leave no socket file in /tmp even when killed. On a shared
# machine other users' files and processes come and go; only what the run itself made is
# compared.

leftovers_snapshot() {
  {
    [[ -z $leftovers_home ]] ||
      find "$leftovers_home" -xdev -mindepth 1 -maxdepth 2 -path "$leftovers_tree" -prune -o -print
    find /tmp -mindepth 1 -maxdepth 1 -name "runtime-$(id -un)" -print
  } 2>/dev/null | LC_ALL=C sort
}

# leftovers_begin HOME TREE STATE_DIR: HOME is the user's real home, TREE a folder in it not
# to compare (the source and build trees), STATE_DIR where the snapshot is kept.
leftovers_begin() {
  leftovers_home=$1 leftovers_tree=$2 leftovers_state=$3
  # A home that is read-only for the run (scripts/lib/sealed-home) needs no comparing.
  [[ ${VERESK_TEST_SEALED:-} != 1 ]] || leftovers_home=
  export VERESK_TEST_RUN="$$-$(date +%s%N)"
  leftovers_snapshot >"$leftovers_state/before"
}

# The marked processes that are not this script or its children.
leftovers_processes() {
  local -A parent=()
  local proc pid stat fields rest
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    { read -r stat <"$proc/stat"; } 2>/dev/null || continue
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
  local found=0 entry
  while IFS= read -r entry; do
    echo "left behind: $entry"
    found=1
  done < <(leftovers_processes; find "$1" -mindepth 1 -maxdepth 3 2>/dev/null)
  while IFS= read -r entry; do
    echo "left behind: $entry"
    found=1
  done < <(LC_ALL=C comm -13 "$leftovers_state/before" <(leftovers_snapshot))
  ((found == 0)) || return 1
  if [[ -n $leftovers_home ]]; then
    echo "leftovers: nothing left behind in $leftovers_home, /tmp or the process list"
  else
    echo "leftovers: nothing left behind in /tmp or the process list; the home was read-only for the run"
  fi
}
