# The installer as a shop's IT department uses it, in the Wine prefix in use: upgrades
# and uninstalls while the program is open, a folder of its own, one word size over the
# other, and the shortcut. Sourced by scripts/test-windows, whose helpers (wine, check,
# uninstall_entry, window_geometry, use_prefix) and variables (installer, build, title,
# run) it uses; each case is a function that `check` runs, in a prefix with nothing
# installed, and leaves it so.

# The status with which the installer and the uninstaller refuse to go on while the
# program runs (PROGRAM_OPEN_STATUS in packaging/windows/veresk-print.nsi).
program_open_status=2
uninstall_key='Microsoft\Windows\CurrentVersion\Uninstall\veresk-print'

# The Linux path of a Windows path on drive C:.
unix_path() {
  local path=${1#C:\\}
  echo "$WINEPREFIX/drive_c/${path//\\//}"
}

# The Add/Remove entry in the registry's 32-bit view on 64-bit Windows (empty if none).
uninstall_entry_32() {
  local out=$run/entry32.reg
  rm -f "$out"
  wine 60 regedit /E "Z:${out//\//\\}" "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\$uninstall_key" \
    </dev/null >/dev/null 2>&1 || true
  [[ -s $out ]] && iconv -f UTF-16 -t UTF-8 "$out" | tr -d '\r'
}

# A string value of the entry, as a Windows path ("" when there is none).
entry_value() {
  uninstall_entry | sed -n "s/^\"$1\"=\"\\(.*\\)\"\$/\\1/p" | sed 's/\\\(.\)/\1/g'
}

# Starts the program at the Windows path given and waits for its window; program_pid.
program_pid=
start_program() {
  wine 300 "$1" </dev/null >/dev/null 2>&1 &
  program_pid=$!
  [[ -n $(window_geometry 300) ]] || { echo "test-windows: $1 showed no window" >&2; return 1; }
}
stop_program() {
  wine 30 taskkill /IM veresk-print.exe </dev/null >/dev/null 2>&1 || true
  [[ -z $program_pid ]] || wait "$program_pid" 2>/dev/null || true
  program_pid=
  for _ in $(seq 100); do [[ -z $(window_geometry 1) ]] && break; done
}

# Runs the installer or an uninstaller (Windows path) with the arguments given; its
# status in ran_status.
ran_status=0
run_setup() {
  ran_status=0
  wine 180 "$@" </dev/null >/dev/null 2>&1 || ran_status=$?
}

# Runs a command line as the entry gives it ("exe" args...), as a roll-out runs it: Wine
# joins the words with blanks again, so that `_?=` and its folder come through as written.
run_command_line() {
  local exe rest words=()
  exe=$(sed -n 's/^"\([^"]*\)".*/\1/p' <<<"$1")
  rest=${1#\"$exe\"}
  read -ra words <<<"$rest"
  run_setup "${exe:-$1}" "${words[@]}"
}

# Waits for the uninstaller's copy of itself to finish its work: the entry gone, or
# the time up.
wait_uninstalled() {
  for _ in $(seq 60); do [[ -z $(uninstall_entry) ]] && return 0; sleep 0.5; done
  return 1
}

# A window whose name holds the text given, as an X window id; empty once the tenths of
# a second given have passed.
window_named() {
  local id=
  for _ in $(seq "$2"); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -n1) || true
    [[ -n $id ]] && break
    sleep 0.1
  done
  echo "$id"
}

# Presses a key in the window given (an X window id): Wine takes no synthetic key
# events, only the server's own for the window that has the focus.
press_key() {
  xdotool windowfocus "$1" 2>/dev/null || true
  xdotool key "$2"
}

# The working folder of a shell link (MS-SHLLINK: the header's flags at offset 20, then
# the ID list and the link info when the flags say so, then the counted strings: name,
# relative path, working folder), empty when it has none.
link_working_folder() {
  local file=$1 flags offset=76 bit count
  flags=$(od -An -tu4 -j20 -N4 "$file" | tr -d ' ')
  [[ -n $flags ]] || return 1
  ((flags & 0x01)) && offset=$((offset + 2 + $(od -An -tu2 -j"$offset" -N2 "$file")))
  ((flags & 0x02)) && offset=$((offset + $(od -An -tu4 -j"$offset" -N4 "$file")))
  # Characters of two bytes when the link is Unicode (0x80), else of one.
  local width=1
  ((flags & 0x80)) && width=2
  for bit in 0x04 0x08 0x10; do
    ((flags & bit)) || continue
    count=$(od -An -tu2 -j"$offset" -N2 "$file" | tr -d ' ')
    if ((bit == 0x10)); then
      tail -c +$((offset + 3)) "$file" | head -c $((count * width)) | iconv -f "$( ((width == 2)) && echo UTF-16LE || echo CP1251)" -t UTF-8 | tr -d '\0'
      return 0
    fi
    offset=$((offset + 2 + count * width))
  done
}

# What an installation is, to compare before and after: the exe's bytes, the entry, the
# shortcut.
installation_state() {
  local folder=$1
  sha256sum "$folder/veresk-print.exe" "$folder/uninstall.exe" 2>&1 | sed "s|$WINEPREFIX||"
  uninstall_entry
  ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/" 2>&1
}

# Installed, then "upgraded" and uninstalled while the program runs: silently, each ends
# with the refusal's status and changes nothing; interactively, it asks to close the
# program, Cancel changes nothing and Retry, the program closed, goes on. The program
# started from elsewhere than the install folder stops it too, by its mark alone, and an
# older version that holds no mark, by its exe in use.
installer_waits_for_the_program() {
  local arch=$1 ok=0
  local windows_folder
  run_setup "$installer" /S
  windows_folder=$(entry_value InstallLocation)
  local folder windows_exe=$windows_folder'\veresk-print.exe'
  folder=$(unix_path "$windows_folder")
  # The exe installed stands for an older version: the same program with other bytes.
  { cat "${build[$arch]}/veresk-print.exe"; echo 'an older version'; } >"$folder/veresk-print.exe"
  local before after
  before=$(installation_state "$folder")

  start_program "$windows_exe" || ok=1
  local setup
  local quiet
  quiet=$(entry_value QuietUninstallString)
  for setup in "\"$installer\" /S" "$quiet"; do
    run_command_line "$setup"
    after=$(installation_state "$folder")
    if ((ran_status != program_open_status)) || [[ $after != "$before" ]]; then
      echo "test-windows: $setup with the program open ended with $ran_status (not $program_open_status), and:" >&2
      diff <(echo "$before") <(echo "$after") >&2
      ok=1
    fi
  done

  # Interactively: the question, answered with Cancel (Escape), then with Retry (Enter)
  # once the program is closed, which brings the Welcome page.
  wine 180 "$installer" </dev/null >/dev/null 2>&1 &
  local setup_pid=$! box
  box=$(window_named 'Печать текста ВЕРЕСК-Т' 300)
  if [[ -z $box ]]; then
    echo "test-windows: the installer asked nothing with the program open" >&2
    ok=1
  fi
  [[ -z $box ]] || press_key "$box" Escape
  ran_status=0
  wait "$setup_pid" || ran_status=$?
  after=$(installation_state "$folder")
  if ((ran_status != program_open_status)) || [[ $after != "$before" ]]; then
    echo "test-windows: the installer, cancelled with the program open, ended with $ran_status and:" >&2
    diff <(echo "$before") <(echo "$after") >&2
    ok=1
  fi

  # Retry once the program is closed: the installer goes on to its Welcome page, a
  # window other than the question's.
  wine 180 "$installer" </dev/null >/dev/null 2>&1 &
  setup_pid=$!
  box=$(window_named 'Печать текста ВЕРЕСК-Т' 300)
  stop_program
  [[ -z $box ]] || press_key "$box" Return
  local page=
  for _ in $(seq 300); do
    page=$(xdotool search --name 'Печать текста ВЕРЕСК-Т' 2>/dev/null | grep -vx "$box" | head -n1) || true
    [[ -n $page ]] && break
    sleep 0.1
  done
  [[ -n $box && -n $page ]] || { echo "test-windows: Retry, the program closed, did not go on to the Welcome page" >&2; ok=1; }
  wine 30 taskkill /IM "$(basename "$installer")" </dev/null >/dev/null 2>&1 || true
  wait "$setup_pid" 2>/dev/null || true

  # The program from another folder than the installed one: only its mark tells.
  start_program "Z:${build[$arch]//\//\\}\\veresk-print.exe" || ok=1
  run_setup "$installer" /S
  after=$(installation_state "$folder")
  if ((ran_status != program_open_status)) || [[ $after != "$before" ]]; then
    echo "test-windows: the installer, with the program open from its build folder, ended with $ran_status and:" >&2
    diff <(echo "$before") <(echo "$after") >&2
    ok=1
  fi
  stop_program

  # An older version, which holds no mark, open in the install folder: only its exe in
  # use tells. Wine's Notepad, put there as veresk-print.exe, stands for it.
  cp "$WINEPREFIX/drive_c/windows/system32/notepad.exe" "$folder/veresk-print.exe"
  before=$(installation_state "$folder")
  wine 300 "$windows_exe" </dev/null >/dev/null 2>&1 &
  program_pid=$!
  [[ -n $(window_named Notepad 300) ]] || { echo "test-windows: the stand-in for an older version showed no window" >&2; ok=1; }
  for setup in "\"$installer\" /S" "$quiet"; do
    run_command_line "$setup"
    after=$(installation_state "$folder")
    if ((ran_status != program_open_status)) || [[ $after != "$before" ]]; then
      echo "test-windows: $setup with an older version open ended with $ran_status (not $program_open_status), and:" >&2
      diff <(echo "$before") <(echo "$after") >&2
      ok=1
    fi
  done
  stop_program

  # Closed now: the upgrade replaces the exe, the uninstaller removes it all.
  run_setup "$installer" /S
  cmp -s "$folder/veresk-print.exe" "${build[$arch]}/veresk-print.exe" ||
    { echo "test-windows: the upgrade with the program closed (status $ran_status) left the old exe" >&2; ok=1; }
  run_setup "$windows_folder"'\uninstall.exe' /S
  wait_uninstalled || { echo "test-windows: the uninstaller with the program closed left the entry" >&2; ok=1; }
  for _ in $(seq 100); do [[ -e $folder ]] || break; sleep 0.1; done
  [[ ! -e $folder/veresk-print.exe ]] || { echo "test-windows: the uninstaller left the exe" >&2; ok=1; }
  ((ok == 0)) && echo "test-windows: the installer and the uninstaller wait for the program to be closed"
  return "$ok"
}

# Installed into a folder of its own with /D=, then upgraded silently: the upgrade goes
# there, the entry stays one and names it, and the earlier folder in Program Files goes.
# An uninstaller left in another folder removes its own files, never the entry of the
# live installation. The shortcut has no working folder (the install folder is one a
# cashier may not write to), and the size in the entry is what the folder holds.
installer_keeps_the_folder() {
  local arch=$1 ok=0
  local custom='C:\Kassa\veresk-print' default
  run_setup "$installer" /S
  default=$(entry_value InstallLocation)
  run_setup "$installer" /S "/D=$custom"
  run_setup "$installer" /S
  local folder
  folder=$(unix_path "$custom")
  [[ $(entry_value InstallLocation) == "$custom" ]] ||
    { echo "test-windows: the upgrade after /D=$custom put the entry at '$(entry_value InstallLocation)'" >&2; ok=1; }
  cmp -s "$folder/veresk-print.exe" "${build[$arch]}/veresk-print.exe" ||
    { echo "test-windows: no $arch-bit program in $folder" >&2; ok=1; }
  [[ ! -e $(unix_path "$default") ]] ||
    { echo "test-windows: the earlier folder $default stays: $(ls "$(unix_path "$default")")" >&2; ok=1; }

  local shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/${title%"${title##*[! ]}"}.lnk"
  local working
  if ! working=$(link_working_folder "$shortcut") || [[ -n $working ]]; then
    echo "test-windows: the shortcut's working folder is '$working'" >&2
    ok=1
  fi

  local size held
  size=$((16#$(uninstall_entry | sed -n 's/^"EstimatedSize"=dword://p')))
  held=$(($(cat "$folder"/* | wc -c) / 1024))
  ((size == held)) || { echo "test-windows: EstimatedSize is $size KiB; the folder holds $held" >&2; ok=1; }

  # An uninstaller in another folder, as an earlier installation's left behind.
  mkdir -p "$WINEPREFIX/drive_c/Old/veresk-print"
  cp "$folder/uninstall.exe" "$folder/veresk-print.exe" "$WINEPREFIX/drive_c/Old/veresk-print/"
  run_setup 'C:\Old\veresk-print\uninstall.exe' /S '_?=C:\Old\veresk-print'
  [[ $(entry_value InstallLocation) == "$custom" && -f $shortcut ]] ||
    { echo "test-windows: an uninstaller in C:\\Old removed the live installation's entry or shortcut" >&2; ok=1; }
  # Run in place, the uninstaller goes with the next start of Windows.
  start_wine -r
  [[ ! -e $WINEPREFIX/drive_c/Old/veresk-print ]] ||
    { echo "test-windows: the uninstaller in C:\\Old left $(ls "$WINEPREFIX/drive_c/Old/veresk-print")" >&2; ok=1; }

  run_command_line "$(entry_value QuietUninstallString)"
  wait_uninstalled || ok=1
  start_wine -r
  ((ran_status == 0)) && [[ ! -e $folder && ! -e $shortcut ]] ||
    { echo "test-windows: the uninstall from $custom (status $ran_status) left: $(ls "$folder" 2>&1)" >&2; ok=1; }
  ((ok == 0)) && echo "test-windows: the upgrade kept to $custom, with one entry, a shortcut with no working folder and the true size"
  return "$ok"
}

# On 64-bit Windows, an installation of the 32-bit program as a 32-bit installer leaves
# it (its entry in the registry's 32-bit view, the exe in Program Files (x86)): the
# installer replaces it, with the 64-bit program in Program Files and one entry.
installer_replaces_the_other_word_size() {
  local ok=0
  local old="$WINEPREFIX/drive_c/Program Files (x86)/veresk-print"
  mkdir -p "$old"
  cp "${build[32]}/veresk-print.exe" "$old/"
  registry "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\$uninstall_key]
\"DisplayName\"=\"Печать текста ВЕРЕСК-Т\"
\"InstallLocation\"=\"C:\\\\Program Files (x86)\\\\veresk-print\"
\"UninstallString\"=\"\\\"C:\\\\Program Files (x86)\\\\veresk-print\\\\uninstall.exe\\\"\""
  [[ -n $(uninstall_entry_32) ]] || { echo "test-windows: the 32-bit view's entry was not made" >&2; return 1; }
  run_setup "$installer" /S
  [[ $(entry_value InstallLocation) == 'C:\Program Files\veresk-print' ]] ||
    { echo "test-windows: over a 32-bit installation the entry names '$(entry_value InstallLocation)'" >&2; ok=1; }
  cmp -s "$WINEPREFIX/drive_c/Program Files/veresk-print/veresk-print.exe" "${build[64]}/veresk-print.exe" ||
    { echo "test-windows: over a 32-bit installation, no 64-bit program in Program Files" >&2; ok=1; }
  [[ -z $(uninstall_entry_32) && ! -e $old ]] ||
    { echo "test-windows: the 32-bit installation stays: $(uninstall_entry_32) $(ls "$old" 2>&1)" >&2; ok=1; }
  run_command_line "$(entry_value QuietUninstallString)"
  wait_uninstalled || ok=1
  ((ok == 0)) && echo "test-windows: the 64-bit program replaced the 32-bit installation, with one entry"
  return "$ok"
}

# The installer built again, signed with a certificate made for this run only (a
# self-signed one for code signing, in the run's folder); its path. The time-stamp
# server named answers nobody, as none does on a machine without a network: the
# signatures come without a time stamp, and the build goes on.
build_signed_installer() {
  local certs=$run/signing
  mkdir -p "$certs/out"
  (umask 077 && head -c 18 /dev/urandom | base64 >"$certs/password")
  openssl req -x509 -newkey rsa:3072 -nodes -keyout "$certs/key.pem" -out "$certs/cert.pem" -days 2 \
    -subj '/CN=veresk-print test signing' -addext 'extendedKeyUsage=codeSigning' \
    -addext 'keyUsage=critical,digitalSignature' 2>/dev/null
  openssl pkcs12 -export -inkey "$certs/key.pem" -in "$certs/cert.pem" -out "$certs/cert.p12" \
    -passout "file:$certs/password"
  VERESK_SIGN_PKCS12=$certs/cert.p12 VERESK_SIGN_PASSWORD=$(cat "$certs/password") \
    VERESK_SIGN_TIMESTAMP=http://127.0.0.1:9/ \
    "$top/packaging/windows/build-installer" "${build[64]}" "${build[32]}" "$certs/out"
}

# A wrong password for the certificate fails the build with the reason, and leaves no
# installer, signed or not: not even an earlier build's, which a release would ship
# unsigned.
signing_refuses_a_wrong_password() {
  local out=$run/signing/wrong
  mkdir -p "$out"
  cp "$installer" "$out/"
  if VERESK_SIGN_PKCS12=$run/signing/cert.p12 VERESK_SIGN_PASSWORD=not-the-password \
    "$top/packaging/windows/build-installer" "${build[64]}" "${build[32]}" "$out" >/dev/null 2>"$out/log"; then
    echo "test-windows: build-installer signed with a wrong password" >&2
    return 1
  fi
  grep -q 'Wrong password' "$out/log" && [[ -z $(ls "$out"/*.exe 2>/dev/null) ]] ||
    { echo "test-windows: a wrong password left $(ls "$out"/*.exe 2>/dev/null), and said:" >&2; cat "$out/log" >&2; return 1; }
  echo "test-windows: a wrong password fails the signed build with the reason"
}

# The signed installer, and the program and uninstaller it installs, each carry a
# signature that holds for the run's certificate; an unsigned exe does not pass the
# same check, so that the check is one.
installer_is_signed() {
  local arch=$1 ok=0 file
  verify() { osslsigncode verify -CAfile "$run/signing/cert.pem" -in "$1" >"$run/verify.log" 2>&1; }
  if verify "${build[$arch]}/veresk-print.exe"; then
    echo "test-windows: the unsigned ${build[$arch]}/veresk-print.exe passes the signature check" >&2
    ok=1
  fi
  run_setup "$signed_installer" /S
  local folder
  folder=$(unix_path "$(entry_value InstallLocation)")
  for file in "$signed_installer" "$folder/veresk-print.exe" "$folder/uninstall.exe"; do
    verify "$file" || { echo "test-windows: no valid signature on $file:" >&2; cat "$run/verify.log" >&2; ok=1; }
  done
  run_command_line "$(entry_value QuietUninstallString)"
  wait_uninstalled || ok=1
  start_wine -r
  ((ok == 0)) && echo "test-windows: the installer, the program and the uninstaller are signed"
  return "$ok"
}
