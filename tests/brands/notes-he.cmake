# A launcher whose names are Hebrew, right to left (code page 1255), with a publisher in the same script: its
# packages carry the text in that code page, and msi.dll, the installed products and
# the Start-menu entry must give it back.
set(SETTINGS
  "BRINDLEMOOR_NAME=PetakimShelHatsevet"
  "BRINDLEMOOR_DISPLAY_NAME=פתקים של הצוות"
  "BRINDLEMOOR_PUBLISHER=חברת בדיקה בע״מ")
set(EXPECT
  "name=PetakimShelHatsevet"
  "displayName=פתקים של הצוות"
  "shortcutName=פתקים של הצוות"
  "publisher=חברת בדיקה בע״מ")
set(TESTS package_test)
# Wine's msi.dll reads the summary information's text in the ANSI code page (set from the
# locale), not in the one the summary declares.
set(LOCALE he_IL.UTF-8)
set(PACKAGE_FILTER "--gtest_filter=Package.PerUser*")
set(PACKAGE_NAME "PetakimShelHatsevet-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|פתקים של הצוות"
  "x64.msi|Manufacturer|חברת בדיקה בע״מ"
  "x64-machine.msi|ProductName|פתקים של הצוות")
