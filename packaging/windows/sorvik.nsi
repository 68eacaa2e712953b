; The Windows installer: Sorvik for every user of the computer, in Program
; Files, with a Start-menu shortcut, an entry under installed apps and an
; inbound firewall rule for private networks. Built by makensis (make windows)
; with VERSION, PROGRAM_DIR (the built program and its licences), ICON and
; OUTPUT defined on its command line. /S installs and uninstalls silently.
Unicode true
; 64-bit stubs: the program is 64-bit, and so is the Wine the tests use.
Target amd64-unicode

!include "FileFunc.nsh"
!include "MUI2.nsh"

!define PRODUCT "Sorvik"
!define PUBLISHER "veltrane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.veltrane.sorvik"
; The one firewall rule, named after the product and tied to the program.
!define FIREWALL_RULE 'name="${PRODUCT}" program="$INSTDIR\sorvik.exe"'

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "Run Sorvik" on the last page: it would run elevated like the installer,
; and an elevated window refuses drops from Explorer.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Sorvik"
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/sorvik.exe"
  File "${PROGRAM_DIR}/WebView2Loader.dll"
  File "${PROGRAM_DIR}/WebView2-LICENSE.txt"
  File "${PROGRAM_DIR}/qr-license.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\sorvik.exe" "" "$INSTDIR\sorvik.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sorvik.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Phones on the private network reach the program without a prompt. A rule
  ; left by an earlier install goes first, so there is only ever one.
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule ${FIREWALL_RULE}'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule ${FIREWALL_RULE} dir=in action=allow enable=yes profile=private'
  Pop $0
SectionEnd

; Only what the installer put there goes. The receive folder, folder.txt and
; every received file belong to the user and stay.
Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule ${FIREWALL_RULE}'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\sorvik.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\qr-license.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Removed only when empty.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
