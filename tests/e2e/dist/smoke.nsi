; The smallest installer that loads vexsetup for one target and calls every export once.
; makensis -DTARGET=amd64-unicode -DPLUGINS=<dist>/Plugins -DOUT=<file> smoke.nsi
; With -DPAGES it is not silent: it shows its directory page and waits there for the user.
Unicode true
!if "${TARGET}" == "x86-ansi"
  Unicode false
!endif
Target ${TARGET}
!addplugindir /${TARGET} "${PLUGINS}/${TARGET}"

Name "vexsetup smoke"
OutFile "${OUT}"
RequestExecutionLevel user
!ifdef PAGES
  InstallDir "$TEMP\vexsetup smoke"
  Page directory
  Page instfiles
!else
  SilentInstall silent
!endif

Section
  StrCpy $0 "untouched"
  vexsetup::shutdownOI
  StrCpy $1 $0
  Push "Hello World"
  Push "5"
  Push "7"
  Push "Hello World"
  vexsetup::strReplace
  StrCpy $2 $0
  FileOpen $9 "$EXEDIR\result.txt" w
  FileWrite $9 "shutdownOI=$1$\r$\nstrReplace=$2$\r$\n"
  FileClose $9
SectionEnd
