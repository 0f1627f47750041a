# A launcher whose names are Polish, with an "ł" outside Windows-1252 (code page 1250),
# with a non-ASCII publisher: its packages carry the text in that code page, and msi.dll,
# the installed products and the Start-menu entry must give it back exactly. The one-word
# name is the display name's, folded.
set(SETTINGS
  "BRINDLEMOOR_DISPLAY_NAME=Notatki Zespołu"
  "BRINDLEMOOR_PUBLISHER=Łódzkie Biuro Sp. z o.o.")
set(EXPECT
  "name=NotatkiZespolu"
  "displayName=Notatki Zespołu"
  "shortcutName=Notatki Zespołu"
  "publisher=Łódzkie Biuro Sp. z o.o.")
set(TESTS image_test package_test)
# Wine's msi.dll reads the summary information's text in the ANSI code page (set from the
# locale), not in the one the summary declares; a Windows of that language reads it as the
# package says.
set(LOCALE pl_PL.UTF-8)
set(PACKAGE_FILTER "--gtest_filter=Package.PerUser*")
set(PACKAGE_NAME "NotatkiZespolu-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|Notatki Zespołu"
  "x64.msi|Manufacturer|Łódzkie Biuro Sp. z o.o."
  "x64-machine.msi|ProductName|Notatki Zespołu")
