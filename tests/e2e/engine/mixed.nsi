; vexsetup beside NSIS's own System and nsExec plug-ins, in the section and in page callbacks,
; with the engine connection opened and closed; the detail list is read back through System when
; the instfiles page is left (details.txt beside the installer, one item a line, UTF-16 in the
; Unicode targets). A silent run has no page: it writes only results.txt.
;   makensis -DTARGET=<target> -DPLUGINDIR=<dir of vexsetup.dll> -DOUT=<exe> mixed.nsi
Unicode true
!if "${TARGET}" == "x86-ansi"
  Unicode false
!endif
Target ${TARGET}
!addplugindir /${TARGET} "${PLUGINDIR}"
!include LogicLib.nsh

Name "vexsetup beside System and nsExec"
OutFile "${OUT}"
RequestExecutionLevel user
ShowInstDetails show
AutoCloseWindow true

Page instfiles PagePre PageShow DumpDetails

!macro Out HANDLE TEXT
  !ifdef NSIS_UNICODE
    FileWriteUTF16LE ${HANDLE} "${TEXT}$\r$\n"
  !else
    FileWrite ${HANDLE} "${TEXT}$\r$\n"
  !endif
!macroend

Function PagePre
  System::Call "kernel32::GetCurrentProcessId()i.r1"
  Push ""
  Push "cmd /c echo in the page's pre function"
  vexsetup::exec
FunctionEnd

Function PageShow
  Push ""
  Push "cmd /c start /b $\"$\" cmd /c echo started in the show function"
  vexsetup::exec
  System::Call "user32::GetForegroundWindow()p.r1"
FunctionEnd

Section
  FileOpen $9 "$EXEDIR\results.txt" w
  Push "pass word"
  Push "admin"
  Push "Vex App"
  vexsetup::startOI
  !insertmacro Out $9 "startOI=$0"
  Push ""
  Push "cmd /c start /b $\"$\" cmd /c echo from a child's child"
  vexsetup::exec
  System::Call "kernel32::GetTickCount()i.r1"
  nsExec::ExecToLog 'cmd /c echo from nsExec'
  Pop $1
  !insertmacro Out $9 "nsExec=$1"
  Push "unused 4"
  Push "unused 3"
  Push "0"
  Push "INSTALL PACKAGE"
  vexsetup::runCommand
  !insertmacro Out $9 "runCommand=$0"
  Push ""
  Push "cmd /c echo after the command"
  vexsetup::exec
  System::Call "kernel32::GetCurrentProcessId()i.r1"
  vexsetup::shutdownOI
  !insertmacro Out $9 "shutdownOI=$0"
  nsExec::Exec 'cmd /c start /b "" cmd /c echo nsExec left this'
  Pop $1
  Push ""
  Push "cmd /c echo last exec"
  vexsetup::exec
  System::Call "kernel32::GetTickCount()i.r1"
  DetailPrint "end of section"
  FileClose $9
SectionEnd

!define LVM_GETITEMCOUNT 0x1004
!ifdef NSIS_UNICODE
  !define LVM_GETITEMTEXT 0x1073
!else
  !define LVM_GETITEMTEXT 0x102D
!endif

Function DumpDetails
  FindWindow $R0 "#32770" "" $HWNDPARENT
  GetDlgItem $R1 $R0 1016
  SendMessage $R1 ${LVM_GETITEMCOUNT} 0 0 $R2
  !define /math DETAIL_TEXT_BYTES ${NSIS_MAX_STRLEN} * ${NSIS_CHAR_SIZE}
  System::Alloc ${DETAIL_TEXT_BYTES}
  Pop $R3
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
