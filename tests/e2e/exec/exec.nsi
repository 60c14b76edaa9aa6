; Runs the exec (and strReplace) calls of a generated include file on the instfiles page, then
; writes the detail list, one item per line, to details.txt beside the installer (UTF-16 in the
; Unicode targets, the ANSI code page in x86-ansi).
;   makensis -DTARGET=<target> -DPLUGINDIR=<dir of that target's vexsetup.dll> -DCALLS=<calls.nsh, UTF-8 with BOM> -DOUT=<exe>
Unicode true
!if "${TARGET}" == "x86-ansi"
  Unicode false
!endif
Target ${TARGET}
!addplugindir /${TARGET} "${PLUGINDIR}"
!include WinMessages.nsh

Name "exec cases"
OutFile "${OUT}"
RequestExecutionLevel user
ShowInstDetails show
AutoCloseWindow true
Page instfiles "" "" DumpDetails

; ExecCase "title" "command line" "working directory": a marker line, the call, and $0 after it.
!macro ExecCase TITLE COMMAND DIRECTORY
  DetailPrint "case ${TITLE}"
  Push "${DIRECTORY}"
  Push "${COMMAND}"
  vexsetup::exec
  DetailPrint "$$0=$0"
!macroend

; ExecOptionCase "title" "option" "command line" "working directory": as ExecCase, with an option
; pushed above the command line.
!macro ExecOptionCase TITLE OPTION COMMAND DIRECTORY
  DetailPrint "case ${TITLE}"
  Push "${DIRECTORY}"
  Push "${COMMAND}"
  Push "${OPTION}"
  vexsetup::exec
  DetailPrint "$$0=$0"
!macroend

; SpliceCase "title" "source" "start" "length or delimiter" "replacement": a marker line, the
; strReplace call, $0 after it, and $0 set back for the exec cases that follow.
!macro SpliceCase TITLE SOURCE START THIRD REPLACEMENT
  DetailPrint "case ${TITLE}"
  Push "${REPLACEMENT}"
  Push "${THIRD}"
  Push "${START}"
  Push "${SOURCE}"
  vexsetup::strReplace
  DetailPrint "$$0=$0"
  StrCpy $0 "untouched"
!macroend

Section
  StrCpy $0 "untouched"
  !include "${CALLS}"
  DetailPrint "end of cases"
SectionEnd

Function DumpDetails
  FindWindow $R0 "#32770" "" $HWNDPARENT
  GetDlgItem $R0 $R0 1016
  SendMessage $R0 ${LVM_GETITEMCOUNT} 0 0 $R1
  FileOpen $R5 "$EXEDIR\details.txt" w
  !define /math TEXT_BYTES ${NSIS_MAX_STRLEN} * 2
  System::Alloc ${TEXT_BYTES}
  Pop $R3
  ; LVITEMW: mask, iItem, iSubItem, state, stateMask, [padding,] pszText, cchTextMax, the rest 0
  ; (iImage, lParam, iIndent, iGroupId, cColumns, [padding,] puColumns, piColFmt, iGroup). The
  ; padding before pszText exists only where pointers are 8 bytes: with it, a 32-bit list view
  ; read pszText from the padding and wrote the text to address 0.
  !if ${NSIS_PTR_SIZE} > 4
    System::Call "*(i 0, i 0, i 0, i 0, i 0, i 0, p R3, i ${NSIS_MAX_STRLEN}, i 0, p 0, i 0, i 0, i 0, i 0, p 0, p 0, i 0, i 0)p.R2"
  !else
    System::Call "*(i 0, i 0, i 0, i 0, i 0, p R3, i ${NSIS_MAX_STRLEN}, i 0, p 0, i 0, i 0, i 0, p 0, p 0, i 0)p.R2"
  !endif
  StrCpy $R4 0
  loop:
    IntCmp $R4 $R1 done
    System::Call "user32::SendMessage(p R0, i ${LVM_GETITEMTEXTW}, p R4, p R2)"
    System::Call "*$R3(&w${NSIS_MAX_STRLEN} .R6)"
    !ifdef NSIS_UNICODE
      FileWriteUTF16LE $R5 "$R6$\n"
    !else
      FileWrite $R5 "$R6$\n"
    !endif
    IntOp $R4 $R4 + 1
    Goto loop
  done:
  FileClose $R5
  System::Free $R2
  System::Free $R3
FunctionEnd
