; SPDX-License-Identifier: Apache-2.0
; Glyphon's setup program for 64-bit Windows. tools/build-windows.sh runs
;   makensis -DVERSION=X.Y.Z -DSTAGE=FOLDER -DOUTFILE=FILE [-DWITH_DESKTOP] glyphon.nsi
; VERSION: the project's version (three numbers); STAGE: the folder that holds the files to
; install (glyphon-cli.exe, glyphon-printer-sim.exe, Glyphon.ini, LICENSE.txt, and glyphon.exe
; when WITH_DESKTOP is given); OUTFILE: the setup program to write.
;
; Installs into one folder (default "Program Files\Glyphon"; "/S /D=C:\Folder" installs silently
; elsewhere), with Glyphon.ini beside the programs. A Glyphon.ini already there is kept: it holds
; the operator's printer models; when it differs from this version's, this version's is put
; beside it as Glyphon.ini.new. The uninstaller removes the files named here and the folder when
; nothing else is left in it; the working folder and the per-user files are not touched.

!ifndef VERSION
  !error "makensis needs -DVERSION=X.Y.Z (the project's version)"
!endif
!ifndef STAGE
  !error "makensis needs -DSTAGE=FOLDER (the files to install)"
!endif
!ifndef OUTFILE
  !error "makensis needs -DOUTFILE=FILE (the setup program to write)"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Glyphon"

Unicode true
; A 64-bit setup program: the programs are 64-bit, and 32-bit Windows refuses to start it.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

Name "Glyphon"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Glyphon"
; A reinstall or an upgrade goes where the last install went (unless /D= says otherwise).
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Glyphon"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Glyphon setup"
VIAddVersionKey "CompanyName" "Glyphon developers"
VIAddVersionKey "LegalCopyright" "2026 Glyphon developers, Apache License 2.0"

!include MUI2.nsh
!include LogicLib.nsh

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Program Files and HKLM need an administrator. Without one the setup program stops with the
; Windows error "elevation required" (740) as its exit code instead of failing half-way.
!macro REQUIRE_ADMIN
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "Glyphon is installed for all users of this computer: run this program as an administrator." /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
  SetShellVarContext all
  SetRegView 64
!macroend

; Writes one file of the stage into $INSTDIR; a file that cannot be written (a running program)
; ends the install with a message and exit code 2 instead of being skipped unnoticed.
!macro INSTALL_FILE NAME
  ClearErrors
  File "${STAGE}\${NAME}"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "$INSTDIR\${NAME} could not be written. Close Glyphon if it is running and run the setup program again." /SD IDOK
    Abort "$INSTDIR\${NAME} could not be written"
  ${EndIf}
!macroend

Function .onInit
  !insertmacro REQUIRE_ADMIN
FunctionEnd

Function un.onInit
  !insertmacro REQUIRE_ADMIN
FunctionEnd

; Takes two file names from the stack and leaves 0 there when the files hold the same bytes,
; else 1 (also when one of them cannot be read).
Function FilesDiffer
  Exch $R1
  Exch
  Exch $R0
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  StrCpy $R6 1
  ClearErrors
  FileOpen $R2 $R0 r
  ${IfNot} ${Errors}
    FileOpen $R3 $R1 r
    ${IfNot} ${Errors}
      ${Do}
        ClearErrors
        FileReadByte $R2 $R4
        ${If} ${Errors}
          ; The first file has ended: the same only if the second ends here too.
          ClearErrors
          FileReadByte $R3 $R5
          ${If} ${Errors}
            StrCpy $R6 0
          ${EndIf}
          ${Break}
        ${EndIf}
        FileReadByte $R3 $R5
        ${If} ${Errors}
        ${OrIf} $R4 != $R5
          ${Break}
        ${EndIf}
      ${Loop}
      FileClose $R3
    ${EndIf}
    FileClose $R2
  ${EndIf}
  StrCpy $R0 $R6
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Exch
  Pop $R1
  Exch $R0
FunctionEnd

Section "Glyphon" SecGlyphon
  SectionIn RO
  SetOutPath "$INSTDIR"
  SetOverwrite on
!ifdef WITH_DESKTOP
  !insertmacro INSTALL_FILE "glyphon.exe"
!endif
  !insertmacro INSTALL_FILE "glyphon-cli.exe"
  !insertmacro INSTALL_FILE "glyphon-printer-sim.exe"
  !insertmacro INSTALL_FILE "LICENSE.txt"

  ; The settings file: an operator's own is kept over a reinstall or an upgrade.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\Glyphon.ini" "${STAGE}\Glyphon.ini"
  ${If} ${FileExists} "$INSTDIR\Glyphon.ini"
    Push "$INSTDIR\Glyphon.ini"
    Push "$PLUGINSDIR\Glyphon.ini"
    Call FilesDiffer
    Pop $0
    ${If} $0 == 1
      ClearErrors
      File "/oname=Glyphon.ini.new" "${STAGE}\Glyphon.ini"
      ${If} ${Errors}
        MessageBox MB_ICONSTOP "$INSTDIR\Glyphon.ini.new could not be written." /SD IDOK
        Abort "$INSTDIR\Glyphon.ini.new could not be written"
      ${EndIf}
      DetailPrint "Kept Glyphon.ini; this version's settings file is Glyphon.ini.new beside it."
    ${Else}
      Delete "$INSTDIR\Glyphon.ini.new"
    ${EndIf}
  ${Else}
    !insertmacro INSTALL_FILE "Glyphon.ini"
  ${EndIf}

  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "$INSTDIR\uninstall.exe could not be written." /SD IDOK
    Abort "$INSTDIR\uninstall.exe could not be written"
  ${EndIf}

!ifdef WITH_DESKTOP
  CreateShortcut "$SMPROGRAMS\Glyphon.lnk" "$INSTDIR\glyphon.exe"
!endif

  ; Add/Remove Programs.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Glyphon"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Glyphon developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
!ifdef WITH_DESKTOP
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\glyphon.exe"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecGlyphon} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the setup program put there, by name: never the folder's other contents, so a
; folder chosen with /D= that holds other files keeps them. glyphon.exe is removed even when this
; version left it out, since an earlier version may have installed it. A file still in use is
; removed at the next restart.
Section "Uninstall"
  Delete /REBOOTOK "$INSTDIR\glyphon.exe"
  Delete /REBOOTOK "$INSTDIR\glyphon-cli.exe"
  Delete /REBOOTOK "$INSTDIR\glyphon-printer-sim.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\Glyphon.ini"
  Delete "$INSTDIR\Glyphon.ini.new"
  Delete "$INSTDIR\uninstall.exe"
  ${If} ${RebootFlag}
    RMDir /REBOOTOK "$INSTDIR"
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
  ; The Add/Remove Programs entry and the Start menu entry belong to the folder the entry names:
  ; after a later install into another folder they are that one's and stay.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIf} $0 == $INSTDIR
    Delete "$SMPROGRAMS\Glyphon.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
