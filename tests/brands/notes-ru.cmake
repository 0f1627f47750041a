# A launcher whose names are Cyrillic (code page 1251), with a non-ASCII publisher: its packages
# carry the text in that code page, and msi.dll, the installed products and the Start-menu
# entry must give it back exactly.
set(SETTINGS
  "BRINDLEMOOR_NAME=Zametki"
  "BRINDLEMOOR_DISPLAY_NAME=Заметки"
  "BRINDLEMOOR_PUBLISHER=ООО «Тест» Пётр")
set(EXPECT
  "name=Zametki"
  "displayName=Заметки"
  "shortcutName=Заметки"
  "publisher=ООО «Тест» Пётр")
set(TESTS image_test package_test)
# Wine's msi.dll reads the summary information's text in the ANSI code page (set from the
# locale), not in the one the summary declares; a Windows of that language reads it as the
# package says.
set(LOCALE ru_RU.UTF-8)
set(PACKAGE_FILTER "--gtest_filter=Package.PerUser*")
set(PACKAGE_NAME "Zametki-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|Заметки"
  "x64.msi|Manufacturer|ООО «Тест» Пётр"
  "x64-machine.msi|ProductName|Заметки")
