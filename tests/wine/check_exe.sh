#!/usr/bin/env bash
# Reads a built Windows program as the loader will, and fails on what would keep it
# from running on Windows 7 SP1 or from being the same file from the same sources:
#
#   tests/wine/check_exe.sh OBJDUMP ALLOWED-FUNCTIONS EXE...
#
# - the PE header's OS and subsystem versions are 6.1;
# - marked terminal-server aware, so that a remote desktop session gives it no
#   compatibility copies of the Windows folder and registry;
# - no link time stamp and no debug sections;
# - every imported function is in ALLOWED-FUNCTIONS (tests/wine/windows7-functions.txt)
#   with a first Windows no later than 7, so no runtime DLL and nothing newer.
set -euo pipefail
objdump=$1 allowed=$2
shift 2

status=0
for exe in "$@"; do
  headers=$("$objdump" -p "$exe")
  field() { awk -v name="$1" '$1 == name {print $2; exit}' <<<"$headers"; }
  problems=()
  for pair in MajorOSystemVersion:6 MinorOSystemVersion:1 MajorSubsystemVersion:6 MinorSubsystemVersion:1; do
    got=$(field "${pair%%:*}")
    [[ $got == "${pair#*:}" ]] || problems+=("${pair%%:*} is '$got', not ${pair#*:}")
  done
  # The mark is bit 0x8000 of the DLL characteristics, which objdump gives in hex.
  characteristics=$(field DllCharacteristics)
  [[ $characteristics =~ ^[0-9a-fA-F]+$ ]] && (((16#$characteristics & 0x8000) != 0)) ||
    problems+=("not terminal-server aware (DllCharacteristics '$characteristics')")
  stamp=$(awk '$1 == "Time/Date" {print $2, $3, $4, $5, $6; exit}' <<<"$headers")
  [[ $stamp == "Thu Jan 1 00:00:00 1970" ]] || problems+=("a link time stamp: $stamp")
  debug=$("$objdump" -h "$exe" | awk '$2 ~ /^\.(debug|zdebug)/ {printf "%s ", $2}')
  [[ -z $debug ]] || problems+=("debug sections: $debug")

  # "DLL Name: X" opens a DLL's imports; each named import is "<vma> <hint> <name>".
  imports=$(awk '/^The Import Tables/ {on = 1; next}
    on && /^The / {on = 0}
    on && /DLL Name:/ {dll = tolower($3); next}
    on && dll && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll, $3}
    on && dll && NF == 2 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print dll, "#" $2}' <<<"$headers" | sort -u)
  [[ -n $imports ]] || problems+=("no import table read")
  while read -r dll function; do
    [[ -n $dll ]] || continue
    first=$(awk -v dll="$dll" -v fn="$function" '!/^#/ && $1 == dll && $2 == fn {print $3; exit}' "$allowed")
    case $first in
      2000 | xp | vista | 7) ;;
      '') problems+=("imports $dll $function, which $allowed does not list") ;;
      *) problems+=("imports $dll $function, which came with Windows $first") ;;
    esac
  done <<<"$imports"

  if ((${#problems[@]})); then
    status=1
    for problem in "${problems[@]}"; do echo "check_exe: $exe: $problem" >&2; done
  else
    echo "check_exe: $exe: Windows 6.1, terminal-server aware, no time stamp, no debug sections, $(wc -l <<<"$imports") imports all in Windows 7"
  fi
done
exit "$status"
