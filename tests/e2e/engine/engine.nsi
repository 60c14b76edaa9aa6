; An installer that opens the engine, runs one command and closes it, writing what the plug-in
; left behind next to itself: results.txt ($0 after each call, then the rest of the stack) and,
; when it shows its pages, details.txt (the detail list, read when the instfiles page is left).
;   makensis -DTARGET=amd64-unicode -DPLUGINDIR=<dir of vexsetup.dll> -DOUT=<exe> engine.nsi
; Optional: -DAPP=... -DUSER=... -DPASSWORD=... -DCOMMAND=... -DALL_EXPORTS (also calls exec,
; strReplace and addFirewallException, each on its own part of the stack).
Unicode true
!if "${TARGET}" == "x86-ansi"
  Unicode false
!endif
Target ${TARGET}
!addplugindir /${TARGET} "${PLUGINDIR}"
!include LogicLib.nsh

!ifndef APP
  !define APP "Vex App"
!endif
!ifndef USER
  !define USER "admin"
!endif
!ifndef PASSWORD
  !define PASSWORD "pass word"
!endif
!ifndef COMMAND
  !define COMMAND "INSTALL PACKAGE"
!endif

; The engine connection lives in the plug-in from one call to the next, whether the calls say
; /NOUNLOAD or not (-DUNLOAD_FLAG= leaves it out).
!ifndef UNLOAD_FLAG
  !define UNLOAD_FLAG /NOUNLOAD
!endif

Name "vexsetup engine"
OutFile "${OUT}"
RequestExecutionLevel user
ShowInstDetails show
AutoCloseWindow true

Page instfiles "" "" DumpDetails

!macro Out HANDLE TEXT
  !ifdef NSIS_UNICODE
    FileWriteUTF16LE ${HANDLE} "${TEXT}$\r$\n"
  !else
    FileWrite ${HANDLE} "${TEXT}$\r$\n"
  !endif
!macroend

; Pops down to and including MARK, writing every string above it as "stack=...".
!macro DrainTo HANDLE MARK
  ClearErrors
  ${Do}
    Pop $1
    ${If} ${Errors}
    ${OrIf} $1 == "${MARK}"
      ${Break}
    ${EndIf}
    !insertmacro Out ${HANDLE} "stack=$1"
  ${Loop}
!macroend

Section
  FileOpen $9 "$EXEDIR\results.txt" w
  Push "<bottom>"
  StrCpy $0 "untouched"

  ; before any startOI: nothing is sent and the strings stay
  Push "early 4"
  Push "early 3"
  Push "1"
  Push "early command"
  vexsetup::runCommand ${UNLOAD_FLAG}
  !insertmacro Out $9 "early=$0"

  DetailPrint "-- start"
  Push "${PASSWORD}"
  Push "${USER}"
  Push "${APP}"
  vexsetup::startOI ${UNLOAD_FLAG}
  !insertmacro Out $9 "startOI=$0"
  Push "unused 4"
  Push "unused 3"
  Push "1"
  Push "${COMMAND}"
  vexsetup::runCommand ${UNLOAD_FLAG}
  !insertmacro Out $9 "runCommand=$0"
  vexsetup::shutdownOI ${UNLOAD_FLAG}
  !insertmacro Out $9 "shutdownOI=$0"
  DetailPrint "-- end"

!ifdef ALL_EXPORTS
  Push "<others>"
  StrCpy $0 "untouched"
  Push ""
  Push "cmd.exe /c echo from exec"
  vexsetup::exec
  !insertmacro Out $9 "exec=$0"
  Push "Hello World"
  Push "5"
  Push "7"
  Push "Hello World"
  vexsetup::strReplace
  !insertmacro Out $9 "strReplace=$0"
  StrCpy $0 "untouched"
  Push "vexsetup test"
  Push "$EXEDIR\nothing.exe"
  vexsetup::addFirewallException
  !insertmacro Out $9 "addFirewallException=$0"
  ; whatever the others left is not this installer's concern
  ClearErrors
  ${Do}
    Pop $1
    ${If} ${Errors}
    ${OrIf} $1 == "<others>"
      ${Break}
    ${EndIf}
  ${Loop}
!endif

  !insertmacro DrainTo $9 "<bottom>"
  FileClose $9
SectionEnd

!define LVM_GETITEMCOUNT 0x1004
!ifdef NSIS_UNICODE
  !define LVM_GETITEMTEXT 0x1073
!else
  !define LVM_GETITEMTEXT 0x102D
!endif

; The detail list, one item a line, read from the list view itself (id 1016 on the page).
Function DumpDetails
  FindWindow $R0 "#32770" "" $HWNDPARENT
  GetDlgItem $R1 $R0 1016
  SendMessage $R1 ${LVM_GETITEMCOUNT} 0 0 $R2
  ; System reads an "&tN" member through a buffer of NSIS_MAX_STRLEN characters, so N may not
  ; exceed that: &t2048 wrote past the buffer's end, and the corrupted heap later broke the
  ; list view itself. The item buffer and cchTextMax match.
  !define /math DETAIL_TEXT_BYTES ${NSIS_MAX_STRLEN} * ${NSIS_CHAR_SIZE}
  System::Alloc ${DETAIL_TEXT_BYTES}
  Pop $R3
  !undef DETAIL_TEXT_BYTES
  ; LVITEM: mask, iItem, iSubItem, state, stateMask, [padding,] pszText, cchTextMax, the rest 0
  ; (iImage, lParam, iIndent, iGroupId, cColumns, [padding,] puColumns, piColFmt, iGroup)
  !if ${NSIS_PTR_SIZE} > 4
    System::Call "*(i 1, i 0, i 0, i 0, i 0, i 0, p R3, i ${NSIS_MAX_STRLEN}, i 0, p 0, i 0, i 0, i 0, i 0, p 0, p 0, i 0, i 0) p .R4"
  !else
    System::Call "*(i 1, i 0, i 0, i 0, i 0, p R3, i ${NSIS_MAX_STRLEN}, i 0, p 0, i 0, i 0, i 0, p 0, p 0, i 0) p .R4"
  !endif
  FileOpen $R5 "$EXEDIR\details.txt" w
  StrCpy $R6 0
  ${While} $R6 < $R2
    System::Call "user32::SendMessage(p R1, i ${LVM_GETITEMTEXT}, p R6, p R4) p"
    System::Call "*$R3(&t${NSIS_MAX_STRLEN} .R7)"
    !insertmacro Out $R5 "$R7"
    IntOp $R6 $R6 + 1
  ${EndWhile}
  FileClose $R5
  System::Free $R4
  System::Free $R3
FunctionEnd
