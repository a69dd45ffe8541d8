# Sourced by the scripts that install or remove packages. `as_root CMD...` runs CMD as root:
# as it is when we are root, otherwise through sudo. root_begin asks for sudo's password
# once, at the start and in the foreground (never later, under a time limit or in the
# background, where nobody would see the prompt), and keeps it fresh while the script runs;
# root_end stops that.
as_root_prefix=()
root_keeper=

# root_begin WHAT: WHAT is what needs root, for the message when there is no way to get it;
# fails after saying so.
root_begin() {
  local what=$1 me=${0##*/}
  (($(id -u) == 0)) && return 0
  local how="run it as root, or as a user who may use sudo (as root: apt-get install sudo; adduser $(id -un) sudo; then log in again)"
  command -v sudo >/dev/null || { echo "$me: $what needs root and sudo is not installed: $how" >&2; return 1; }
  as_root_prefix=(sudo)
  if ! sudo -n true 2>/dev/null; then
    echo "$me: $what needs root; sudo asks for your password once, now" >&2
    sudo -v || { echo "$me: sudo gave no root: $how" >&2; return 1; }
  fi
  # sudo forgets the password after a quarter of an hour; a test run takes longer.
  (
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    while :; do
      sleep 60 &
      nap=$!
      wait "$nap"
      sudo -n -v 2>/dev/null || exit 0
    done
  ) </dev/null >/dev/null 2>&1 &
  root_keeper=$!
}

root_end() {
  [[ -n $root_keeper ]] || return 0
  kill -TERM "$root_keeper" 2>/dev/null || true
  wait "$root_keeper" 2>/dev/null || true
  root_keeper=
}

as_root() { "${as_root_prefix[@]}" "$@"; }
