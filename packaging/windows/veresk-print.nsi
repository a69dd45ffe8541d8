; The Windows installer: veresk-print-<version>-setup.exe, made by build-installer.
;
; One installer for both kinds of Windows: on 64-bit Windows it installs the x86-64
; program, elsewhere the i686 one, as veresk-print.exe in Program Files. It is for all
; users of the machine and asks for administrator rights: a shop PC is shared by the
; cashiers' accounts, the program belongs in Program Files where they cannot change it,
; and the COM ports it drives belong to the machine, not to one account.
;
; There is one installation: an upgrade goes where the last one went, and replaces one
; of the other word size. Neither the installer nor the uninstaller goes on while the
; program runs, in any session: a roll-out must not report success with the old exe in
; place, nor an uninstall remove the entry and leave the exe.
;
; makensis -INPUTCHARSET UTF8 -DEXE64=... -DEXE32=... -DPRODUCT_NSH=... -DICON=... -DOUTFILE=...
Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include /CHARSET=UTF8 "${PRODUCT_NSH}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\veresk-print"
!define PROGRAM "veresk-print.exe"
!define UNINSTALLER "uninstall.exe"

; Signed when build-installer is given a certificate: the uninstaller before it goes
; in, the installer once it is written.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

Name "${VERESK_PRODUCT_NAME}"
OutFile "${OUTFILE}"
BrandingText "${VERESK_PRODUCT_NAME} ${VERESK_VERSION}"

; What Explorer shows of the installer itself.
VIProductVersion "${VERESK_VERSION_QUAD}"
VIFileVersion "${VERESK_VERSION_QUAD}"
VIAddVersionKey /LANG=1049 "ProductName" "${VERESK_PRODUCT_NAME}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка: ${VERESK_PRODUCT_NAME}"
VIAddVersionKey /LANG=1049 "CompanyName" "${VERESK_COMPANY}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${VERESK_COPYRIGHT}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERESK_VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERESK_VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; No "run the program" box on the finish page: the installer is elevated, and so would
; be the program it starts.
; The product's name does not fit two lines of the Welcome and Finish titles.
!define MUI_WELCOMEPAGE_TITLE_3LINES
!define MUI_FINISHPAGE_TITLE_3LINES

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; A file that cannot be written stops the installation (Retry or Cancel), never is
; skipped: the old exe must not stay behind a finish page that says all went well.
AllowSkipFiles off

; The status with which the installer and the uninstaller end when the program runs.
!define PROGRAM_OPEN_STATUS 2
; SYNCHRONIZE: all that the running program's mark lets anyone open it for.
!define MARK_ACCESS 0x00100000
!define ERROR_ACCESS_DENIED 5

; Goes on once the program runs nowhere and its exe in the folder on the stack may be
; replaced; asks to close it (Retry, Cancel) until then, and ends the whole run with
; PROGRAM_OPEN_STATUS on Cancel, which is the answer when silent. The mark is seen in
; every session; the exe in use also stops it, for a version that sets no mark.
!macro PROGRAM_CLOSED_FUNCTION un DOING
  Function ${un}ProgramClosed
    Exch $R9
    Push $0
    Push $1
    retry:
      System::Call 'kernel32::OpenMutexW(i ${MARK_ACCESS}, i 0, w "${VERESK_RUNNING_MARK}") p.r0 ?e'
      Pop $1
      ${If} $0 != 0
        System::Call 'kernel32::CloseHandle(p r0)'
        Goto open
      ${EndIf}
      ; A mark that we may not open is there all the same.
      StrCmp $1 ${ERROR_ACCESS_DENIED} open
      ${If} ${FileExists} "$R9\${PROGRAM}"
        ClearErrors
        FileOpen $0 "$R9\${PROGRAM}" a
        IfErrors open
        FileClose $0
      ${EndIf}
    Pop $1
    Pop $0
    Pop $R9
    Return
    open:
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "Программа «${VERESK_PRODUCT_NAME}» запущена. Закройте её у всех пользователей этого компьютера и нажмите «Повтор». «Отмена» прервёт ${DOING}." \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel ${PROGRAM_OPEN_STATUS}
      Quit
  FunctionEnd
!macroend
!insertmacro PROGRAM_CLOSED_FUNCTION "" "установку"
!insertmacro PROGRAM_CLOSED_FUNCTION "un." "удаление"

; Where the last installation went ("" if none): in the registry's own view of this
; Windows, and on 64-bit Windows also in its 32-bit view, where a 32-bit installation
; keeps its entry.
Var PreviousFolder
Var PreviousFolder32

Function .onInit
  ${If} ${RunningX64}
    SetRegView 32
    ReadRegStr $PreviousFolder32 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    SetRegView 64
  ${EndIf}
  ReadRegStr $PreviousFolder HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ; A folder given with /D= stays. Else the last installation's; one in the other word
  ; size's Program Files moves to this one's.
  ${If} $INSTDIR == ""
    StrCpy $INSTDIR $PreviousFolder
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR $PreviousFolder32
    ${EndIf}
    ${If} ${RunningX64}
      ${If} $INSTDIR == ""
      ${OrIf} $INSTDIR == "$PROGRAMFILES32\veresk-print"
        StrCpy $INSTDIR "$PROGRAMFILES64\veresk-print"
      ${EndIf}
    ${ElseIf} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES\veresk-print"
    ${EndIf}
  ${EndIf}
  Push $INSTDIR
  Call ProgramClosed
FunctionEnd

; The files of an installation in another folder than this one's.
!macro REMOVE_PREVIOUS FOLDER
  ${If} ${FOLDER} != ""
  ${AndIf} ${FOLDER} != $INSTDIR
    Delete "${FOLDER}\${PROGRAM}"
    Delete "${FOLDER}\${UNINSTALLER}"
    RMDir "${FOLDER}"
  ${EndIf}
!macroend

Section "veresk-print"
  SetShellVarContext all
  ; Asked again here: the program may have been started while the pages were shown, and
  ; the folder chosen on them may hold it.
  Push $INSTDIR
  Call ProgramClosed
  ${If} $PreviousFolder != ""
    Push $PreviousFolder
    Call ProgramClosed
  ${EndIf}
  ${If} $PreviousFolder32 != ""
    Push $PreviousFolder32
    Call ProgramClosed
  ${EndIf}
  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    File "/oname=${PROGRAM}" "${EXE64}"
  ${Else}
    File "/oname=${PROGRAM}" "${EXE32}"
  ${EndIf}
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  !insertmacro REMOVE_PREVIOUS $PreviousFolder
  !insertmacro REMOVE_PREVIOUS $PreviousFolder32
  ${If} $PreviousFolder32 != ""
    SetRegView 32
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    SetRegView 64
  ${EndIf}
  ; Named as the window is, so that the operator finds in the menu what the title bar
  ; says. No working folder: the install folder, the default, is one that a cashier
  ; may not write to.
  StrCpy $OUTDIR ""
  CreateShortcut "$SMPROGRAMS\${VERESK_SHORTCUT_NAME}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0 \
    SW_SHOWNORMAL "" "${VERESK_DESCRIPTION}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${VERESK_PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERESK_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VERESK_COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; In place (_?=): an uninstaller started plainly runs a copy of itself and ends at
  ; once with status 0, whatever the copy then does; a roll-out needs the real status.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}" _?=$INSTDIR'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the folder holds, in KiB: the section's own size counts both exes.
  ${GetSize} "$INSTDIR" "/S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  Push $INSTDIR
  Call un.ProgramClosed
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Push $INSTDIR
  Call un.ProgramClosed
  ; The exe first: while it stays, so do the entry and the shortcut, and so the way to
  ; remove it.
  ClearErrors
  Delete "$INSTDIR\${PROGRAM}"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Не удалось удалить $INSTDIR\${PROGRAM}. Закройте программу и запустите удаление снова." \
      /SD IDOK
    SetErrorLevel ${PROGRAM_OPEN_STATUS}
    Quit
  ${EndIf}
  ; Run in place, the uninstaller cannot delete itself: it moves out of the folder, to
  ; be deleted at the next start of Windows, as its copy is when it runs from one; where
  ; it may not move, it and the folder go at that start.
  ${If} $EXEDIR == $INSTDIR
    GetTempFileName $0
    Delete $0
    ClearErrors
    Rename "$INSTDIR\${UNINSTALLER}" $0
    ${If} ${Errors}
      Delete /REBOOTOK "$INSTDIR\${UNINSTALLER}"
    ${Else}
      Delete /REBOOTOK $0
    ${EndIf}
  ${Else}
    Delete "$INSTDIR\${UNINSTALLER}"
  ${EndIf}
  RMDir /REBOOTOK "$INSTDIR"
  ; The entry and the shortcut are the installation's that the entry names: an
  ; uninstaller left in another folder removes only its own files.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "$SMPROGRAMS\${VERESK_SHORTCUT_NAME}.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
