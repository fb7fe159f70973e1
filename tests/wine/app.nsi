; A stand-in for an installed app: each start appends a line to launched.txt beside the program.
; makensis -DOUT=Talvex.exe app.nsi
Unicode true
Target amd64-unicode
Name "Test app"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent
AutoCloseWindow true

Section
  FileOpen $0 "$EXEDIR\launched.txt" a
  FileSeek $0 0 END
  FileWrite $0 "started$\r$\n"
  FileClose $0
SectionEnd
