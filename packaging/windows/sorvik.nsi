; The Windows installer: Sorvik for every user of the computer, in Program
; Files, with a Start-menu shortcut, an entry under installed apps and an
; inbound firewall rule for private and domain networks. Built by makensis
; (make windows) with VERSION, PROGRAM_DIR (the built program and its
; licences), ICON and OUTPUT defined on its command line. /S installs and
; uninstalls silently. Setup and uninstall close a running Sorvik first, and
; end with status 2 when it will not close.
Unicode true
; 64-bit stubs: the program is 64-bit, and so is the Wine the tests use.
Target amd64-unicode

!include "FileFunc.nsh"
!include "MUI2.nsh"
!include "WinMessages.nsh"

!define PRODUCT "Sorvik"
!define PUBLISHER "veltrane"
!define APPLICATION_ID "com.veltrane.sorvik"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APPLICATION_ID}"
; Our own firewall rule, named after the product and tied to the program.
!define FIREWALL_RULE 'name="${PRODUCT}" program="$INSTDIR\sorvik.exe"'
; Every rule for the program, whatever its name: when the user answers
; Windows' own firewall prompt, Windows adds rules named after the program's
; description, not ours, and they would outlive the program.
!define FIREWALL_PROGRAM_RULES 'name=all program="$INSTDIR\sorvik.exe"'
; Private and domain networks, never public ones. Office laptops are on
; Domain networks, where the firewall prompt needs an administrator: a
; standard user could never let the phone in there, and the phone on the
; office Wi-Fi could not connect. Where the organisation's policy ignores
; local rules, this one simply has no effect.
!define FIREWALL_PROFILES "private,domain"

; The running program holds this mutex for as long as it lives (Local\ is
; the logon session, which is where the installer runs too), and its window
; has the class named like it.
!define RUNNING_GUARD "Local\${APPLICATION_ID}"
!define WINDOW_CLASS "${APPLICATION_ID}"
!define SYNCHRONIZE 0x00100000
!define ERROR_ACCESS_DENIED 5
; How long a closing Sorvik is given: its close sequence stops the phone
; server and removes part files, and /S must never wait for ever.
!define CLOSE_MESSAGE_TIMEOUT_MS 5000
!define CLOSE_POLL_MS 250
!define CLOSE_POLLS 40
; Times the user may answer Retry before setup gives up.
!define CLOSE_ROUNDS 10
!define REFUSED_EXIT_CODE 2

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A reinstall or an upgrade goes where the last install went, replacing the
; program rather than leaving a second copy beside the first.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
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

; $R0 is 1 while Sorvik runs in this logon session. A guard that exists but
; cannot be opened (another account elevated this setup) still means running.
!macro SORVIK_RUNNING_FUNCTION PREFIX
Function ${PREFIX}SorvikRunning
  StrCpy $R0 0
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${RUNNING_GUARD}") p .R1 ?e'
  Pop $R2
  StrCmp $R1 0 opened_none
  System::Call 'kernel32::CloseHandle(p R1)'
  StrCpy $R0 1
  Return
opened_none:
  IntCmp $R2 ${ERROR_ACCESS_DENIED} 0 done done
  StrCpy $R0 1
done:
FunctionEnd
!macroend

; Files of a running program cannot be replaced or removed, so Sorvik is
; closed first: the user is asked (OK closes it, as its own close button
; would), /S closes it without asking. When it does not go, the user may
; retry a few times; /S gives up at once. Giving up ends with status 2 and
; nothing changed.
!macro CLOSE_SORVIK_FUNCTION PREFIX WHAT
Function ${PREFIX}CloseSorvik
  StrCpy $R8 0
check:
  Call ${PREFIX}SorvikRunning
  StrCmp $R0 0 done
  IntOp $R8 $R8 + 1
  IntCmp $R8 ${CLOSE_ROUNDS} 0 0 refuse
  IntCmp $R8 1 0 again again
  MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "Sorvik is running. ${WHAT} closes it first; a transfer in progress stops.$\n$\nClick OK to close Sorvik, or Cancel to leave it running." /SD IDOK IDOK close
  Goto refuse
again:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Sorvik is still running. Close it, then click Retry." /SD IDCANCEL IDRETRY close
  Goto refuse
close:
  FindWindow $R1 "${WINDOW_CLASS}"
  StrCmp $R1 0 wait
  SendMessage $R1 ${WM_CLOSE} 0 0 /TIMEOUT=${CLOSE_MESSAGE_TIMEOUT_MS}
wait:
  StrCpy $R7 0
waiting:
  Call ${PREFIX}SorvikRunning
  StrCmp $R0 0 done
  IntOp $R7 $R7 + 1
  IntCmp $R7 ${CLOSE_POLLS} check 0 check
  Sleep ${CLOSE_POLL_MS}
  Goto waiting
refuse:
  SetErrorLevel ${REFUSED_EXIT_CODE}
  Quit
done:
FunctionEnd
!macroend

!insertmacro SORVIK_RUNNING_FUNCTION ""
!insertmacro SORVIK_RUNNING_FUNCTION "un."
!insertmacro CLOSE_SORVIK_FUNCTION "" "Setup"
!insertmacro CLOSE_SORVIK_FUNCTION "un." "Uninstall"

; Asked before the first page, and again before any file changes, in case
; Sorvik was started while the pages were open.
Function .onInit
  Call CloseSorvik
FunctionEnd

Function un.onInit
  Call un.CloseSorvik
FunctionEnd

Section "Sorvik"
  Call CloseSorvik
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/sorvik.exe"
  File "${PROGRAM_DIR}/WebView2Loader.dll"
  File "${PROGRAM_DIR}/WebView2-LICENSE.txt"
  File "${PROGRAM_DIR}/qr-license.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\sorvik.exe" "" "$INSTDIR\sorvik.exe" 0
  ; Explorer's "Send to" menu hands the chosen files to Sorvik, which offers
  ; them. Windows keeps that menu for each user alone, so the entry goes to
  ; the user running setup.
  SetShellVarContext current
  CreateShortcut "$SENDTO\${PRODUCT}.lnk" "$INSTDIR\sorvik.exe" "" "$INSTDIR\sorvik.exe" 0
  SetShellVarContext all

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

  ; Phones on the network reach the program without a prompt. Our rule left
  ; by an earlier install goes first, so there is only ever one; the rules of
  ; the user's own answers to the prompt stay, a block among them.
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule ${FIREWALL_RULE}'
  Pop $0
  nsExec::ExecToLog 'netsh advfirewall firewall add rule ${FIREWALL_RULE} dir=in action=allow enable=yes profile=${FIREWALL_PROFILES}'
  Pop $0
SectionEnd

; Only what the installer put there goes. The receive folder, folder.txt and
; every received file belong to the user and stay.
Section "Uninstall"
  Call un.CloseSorvik
  SetShellVarContext all
  SetRegView 64
  nsExec::ExecToLog 'netsh advfirewall firewall delete rule ${FIREWALL_PROGRAM_RULES}'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  SetShellVarContext current
  Delete "$SENDTO\${PRODUCT}.lnk"
  SetShellVarContext all
  Delete "$INSTDIR\sorvik.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\qr-license.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Removed only when empty.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
