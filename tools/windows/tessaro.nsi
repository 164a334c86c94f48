; Tessaro's setup program for Windows: Dutch, for the user alone (no administrator rights), into
; %LOCALAPPDATA%\Programs\Tessaro, where Controle.mdb beside the program stays writable.
; Built by tools/windows/make-setup.sh, which defines:
;   VERSION (the project's), VERSION4 (the same as four numbers), STAGE (the package's folder), ICON,
;   OUTFILE, SIZE_KB (the program's size) and UNFILES (an include file that deletes the package's files);
;   COMPRESSOR may be given, and SIGNER (a command that signs the file it is given in place, see
;   tools/windows/sign.sh) when the build signs.
;
; The setup says "je", as the program and its guide do; NSIS's own texts that say "u" are replaced where MUI
; lets them be.
;
; What the program and the club make beside it is never installed nor removed here: Controle.mdb, the
; Controle-*.mdb files, Reservekopie and velkor.dll stay as they are through an update and an uninstall.

Unicode true
ManifestDPIAware true
RequestExecutionLevel user
; The smallest file for the clubs; a test's own setup programs may ask for a quicker one (-DCOMPRESSOR=zlib).
!ifndef COMPRESSOR
    !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh

!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaro"
; The uninstaller in the folder, in the volunteer's language; earlier versions named it Uninstall.exe.
!ifndef UNINSTALLER
    !define UNINSTALLER "Tessaro verwijderen.exe"
!endif
!define OLD_UNINSTALLER "Uninstall.exe"

Name "Tessaro ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tessaro"
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
BrandingText "Tessaro ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
UninstallCaption "Tessaro verwijderen"
!ifdef SIGNER
    ; The uninstaller is written by the setup program from inside it: it is signed as makensis makes it.
    !uninstfinalize '${SIGNER} "%1"' = 0
!endif

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1043 "ProductName" "Tessaro"
VIAddVersionKey /LANG=1043 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1043 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1043 "FileDescription" "Installatie van Tessaro ${VERSION}"
VIAddVersionKey /LANG=1043 "LegalCopyright" ""

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Weet je zeker dat je de installatie van Tessaro wilt afbreken?"
!define MUI_WELCOMEPAGE_TEXT "Dit zet Tessaro ${VERSION} op deze computer, alleen voor jou. Je hebt daarvoor geen \
    beheerder nodig.$\r$\n$\r$\nStaat Tessaro er al? Dan wordt het bijgewerkt. De controles (Controle.mdb), \
    de reservekopieën en velkor.dll blijven daarbij precies zoals ze zijn.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
; The folder may be changed (the install is the user's own, and a club may keep Tessaro elsewhere); the page
; says to leave it. An update proposes the folder of the installed version (InstallDirRegKey), so it finds the
; club's files where they are.
!define MUI_PAGE_HEADER_TEXT "Installatiemap"
!define MUI_PAGE_HEADER_SUBTEXT "De map waarin Tessaro komt."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Tessaro komt in deze map, met Controle.mdb en de map Reservekopie ernaast. Laat \
    hem zo staan: staat Tessaro er al, dan wordt het daar bijgewerkt. Kies alleen een andere map als de club dat \
    wil, en dan een map waarin je mag schrijven (niet in Program Files)."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
Page custom DriverPage DriverPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "Tessaro ${VERSION} staat nu op deze computer.$\r$\n$\r$\nKlik op Voltooien. Tessaro \
    start dan meteen, tenzij je het vinkje hieronder weghaalt."
!define MUI_FINISHPAGE_RUN "$INSTDIR\tessaro.exe"
!if /FileExists "${STAGE}\Handleiding.html"
    !define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\Handleiding.html"
    !define MUI_FINISHPAGE_SHOWREADME_TEXT "De handleiding openen"
    !define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!endif
!insertmacro MUI_PAGE_FINISH

; Before anything is removed: what goes, and what stays.
!define MUI_PAGE_HEADER_TEXT "Tessaro verwijderen"
!define MUI_PAGE_HEADER_SUBTEXT "Het programma gaat weg; je controles blijven."
; The page shows three lines here, no more.
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Je controles blijven staan: Controle.mdb, de Controle-….mdb-bestanden, de map \
    Reservekopie en velkor.dll. Alleen het programma, de snelkoppelingen en het menu gaan weg."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Verwijderen uit:"
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_HEADER_TEXT "Bezig met verwijderen"
!define MUI_PAGE_HEADER_SUBTEXT "Een ogenblik geduld terwijl Tessaro wordt verwijderd."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Tessaro is verwijderd"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Je controles en velkor.dll staan nog in de map van Tessaro."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Verwijderen afgebroken"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "Tessaro is niet helemaal verwijderd."
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Dutch"

; Windows will not let a running program's file be opened for writing: so Tessaro, started from this
; folder, is still running. A registration must never be cut off by an update or an uninstall.
!macro RefuseWhileRunning un
    Function ${un}RefuseWhileRunning
        ${IfNot} ${FileExists} "$INSTDIR\tessaro.exe"
            Return
        ${EndIf}
        retry:
        ClearErrors
        FileOpen $0 "$INSTDIR\tessaro.exe" a
        ${IfNot} ${Errors}
            FileClose $0
            Return
        ${EndIf}
        ; Einde is greyed during a registration: Stoppen comes first.
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tessaro is nog geopend.$\r$\n$\r$\nLoopt er een registratie, \
            klik in Tessaro dan eerst op Stoppen. Klik daarna op Einde en klik hier op Opnieuw." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel 3
        Quit
    FunctionEnd
!macroend
!insertmacro RefuseWhileRunning ""
!insertmacro RefuseWhileRunning "un."

Function DirectoryLeave
    Call RefuseWhileRunning
FunctionEnd

; The optional page for the antenna's driver, velkor.dll, copied beside the program.
Var DriverPath
Var DriverField

Function DriverPage
    !insertmacro MUI_HEADER_TEXT "Stuurprogramma van de antenne" "velkor.dll, van de leverancier van de antenne"
    nsDialogs::Create 1018
    Pop $0
    ${If} ${FileExists} "$INSTDIR\velkor.dll"
        StrCpy $1 "Er staat al een velkor.dll in de map van Tessaro. Die blijft staan als je hier niets kiest."
    ${Else}
        StrCpy $1 "Tessaro leest de ringen via velkor.dll, het stuurprogramma dat je bij de antenne kreeg. Wijs \
            het bestand hier aan; het wordt naast Tessaro gezet.$\r$\n$\r$\nHeb je het nu niet bij de hand? Laat \
            het vak dan leeg. Je kunt velkor.dll later zelf in de map van Tessaro zetten; de handleiding zegt hoe."
    ${EndIf}
    ${NSD_CreateLabel} 0 0 100% 64u $1
    Pop $0
    ${NSD_CreateText} 0 72u 78% 13u $DriverPath
    Pop $DriverField
    ${NSD_CreateBrowseButton} 80% 71u 20% 15u "Bladeren..."
    Pop $0
    ${NSD_OnClick} $0 DriverBrowse
    ${NSD_SetFocus} $DriverField
    nsDialogs::Show
FunctionEnd

Function DriverBrowse
    ${NSD_GetText} $DriverField $1
    nsDialogs::SelectFileDialog open $1 "velkor.dll|velkor.dll|Stuurprogramma's (*.dll)|*.dll"
    Pop $1
    ${If} $1 != ""
        ${NSD_SetText} $DriverField $1
    ${EndIf}
FunctionEnd

Function DriverPageLeave
    ${NSD_GetText} $DriverField $DriverPath
    ; A folder "exists" too: copied as velkor.dll it would stand where the driver must be.
    ${If} $DriverPath != ""
    ${AndIf} ${FileExists} "$DriverPath\*.*"
        MessageBox MB_OK|MB_ICONEXCLAMATION "$DriverPath is een map, geen bestand. Kies het bestand velkor.dll \
            zelf (met Bladeren...), of maak het vak leeg om deze stap over te slaan."
        Abort
    ${EndIf}
    ${If} $DriverPath != ""
    ${AndIfNot} ${FileExists} "$DriverPath"
        MessageBox MB_OK|MB_ICONEXCLAMATION "Het bestand $DriverPath bestaat niet. Kies het opnieuw, of maak het \
            vak leeg om deze stap over te slaan."
        Abort
    ${EndIf}
FunctionEnd

Section
    Call RefuseWhileRunning
    ; An earlier version: its own uninstaller removes its files, and keeps the club's, in place. Run in place
    ; (_?=), it cannot remove itself: that is done here.
    StrCpy $1 ""
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        StrCpy $1 "$INSTDIR\${UNINSTALLER}"
    ${ElseIf} ${FileExists} "$INSTDIR\${OLD_UNINSTALLER}"
        StrCpy $1 "$INSTDIR\${OLD_UNINSTALLER}"
    ${EndIf}
    ${If} $1 != ""
        ClearErrors
        ExecWait '"$1" /S _?=$INSTDIR' $0
        ${If} ${Errors}
        ${OrIf} $0 != 0
            MessageBox MB_OK|MB_ICONSTOP "De vorige versie van Tessaro in $INSTDIR kon niet worden verwijderd \
                (code $0). Er is niets veranderd aan je controles." /SD IDOK
            SetErrorLevel 4
            Quit
        ${EndIf}
        Delete "$1"
    ${EndIf}
    Delete "$INSTDIR\${OLD_UNINSTALLER}"

    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*"
    ${If} $DriverPath != ""
        CopyFiles /SILENT "$DriverPath" "$INSTDIR\velkor.dll"
    ${EndIf}
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    CreateShortcut "$SMPROGRAMS\Tessaro.lnk" "$INSTDIR\tessaro.exe" "" "$INSTDIR\tessaro.exe" 0
    CreateShortcut "$DESKTOP\Tessaro.lnk" "$INSTDIR\tessaro.exe" "" "$INSTDIR\tessaro.exe" 0
    !if /FileExists "${STAGE}\Handleiding.html"
        CreateShortcut "$SMPROGRAMS\Tessaro handleiding.lnk" "$INSTDIR\Handleiding.html"
    !endif

    WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "Tessaro"
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\tessaro.exe,0"
    WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Tessaro"
    WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTKEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Call un.RefuseWhileRunning
    !include "${UNFILES}"
    Delete "$INSTDIR\${UNINSTALLER}"
    Delete "$INSTDIR\${OLD_UNINSTALLER}"
    Delete "$SMPROGRAMS\Tessaro.lnk"
    Delete "$SMPROGRAMS\Tessaro handleiding.lnk"
    Delete "$DESKTOP\Tessaro.lnk"
    DeleteRegKey HKCU "${UNINSTKEY}"
    ; Only an empty folder goes: what the club keeps in it stays.
    RMDir "$INSTDIR"
SectionEnd

Function un.onUninstSuccess
    ${IfNot} ${FileExists} "$INSTDIR\*.*"
        Return
    ${EndIf}
    StrCpy $1 ""
    ${If} ${FileExists} "$INSTDIR\Controle.mdb"
        StrCpy $1 "$1$\r$\n    Controle.mdb (de controles)"
    ${EndIf}
    FindFirst $2 $3 "$INSTDIR\Controle-*.mdb"
    ${DoWhile} $3 != ""
        StrCpy $1 "$1$\r$\n    $3"
        FindNext $2 $3
    ${Loop}
    FindClose $2
    ${If} ${FileExists} "$INSTDIR\Reservekopie\*.*"
        StrCpy $1 "$1$\r$\n    Reservekopie (de reservekopieën)"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\velkor.dll"
        StrCpy $1 "$1$\r$\n    velkor.dll (het stuurprogramma van de antenne)"
    ${EndIf}
    ${If} $1 == ""
        StrCpy $1 "$\r$\n    (andere bestanden die niet van Tessaro zelf zijn)"
    ${EndIf}
    MessageBox MB_OK|MB_ICONINFORMATION "Tessaro is verwijderd. Je gegevens zijn bewaard in de map$\r$\n    \
        $INSTDIR$\r$\n$1$\r$\n$\r$\nBij een nieuwe installatie in dezelfde map ga je daarmee verder. Heb je ze \
        niet meer nodig, verwijder die map dan zelf." /SD IDOK
FunctionEnd
