; The Windows installer: veresk-print-<version>-setup.exe, made by build-installer.
;
; One installer for both kinds of Windows: on 64-bit Windows it installs the x86-64
; program, elsewhere the i686 one, as veresk-print.exe in Program Files. It is for all
; users of the machine and asks for administrator rights: a shop PC is shared by the
; cashiers' accounts, the program belongs in Program Files where they cannot change it,
; and the COM ports it drives belong to the machine, not to one account.
;
; makensis -INPUTCHARSET UTF8 -DEXE64=... -DEXE32=... -DPRODUCT_NSH=... -DICON=... -DOUTFILE=...
Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include /CHARSET=UTF8 "${PRODUCT_NSH}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\veresk-print"
!define PROGRAM "veresk-print.exe"
!define UNINSTALLER "uninstall.exe"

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
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  ; The 64-bit registry and Program Files on 64-bit Windows, where the 64-bit program
  ; goes. A folder given with /D= stays.
  ${If} ${RunningX64}
    SetRegView 64
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES64\veresk-print"
    ${EndIf}
  ${ElseIf} $INSTDIR == ""
    StrCpy $INSTDIR "$PROGRAMFILES\veresk-print"
  ${EndIf}
FunctionEnd

Section "veresk-print"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    File "/oname=${PROGRAM}" "${EXE64}"
  ${Else}
    File "/oname=${PROGRAM}" "${EXE32}"
  ${EndIf}
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; Named as the window is, so that the operator finds in the menu what the title bar says.
  CreateShortcut "$SMPROGRAMS\${VERESK_SHORTCUT_NAME}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0 \
    SW_SHOWNORMAL "" "${VERESK_DESCRIPTION}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${VERESK_PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERESK_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VERESK_COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${VERESK_SHORTCUT_NAME}.lnk"
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
