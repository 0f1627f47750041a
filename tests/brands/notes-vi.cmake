# A launcher whose names are Vietnamese (code page 1258), with a publisher in the same script: its
# packages carry the text in that code page, and msi.dll, the installed products and
# the Start-menu entry must give it back.
# Code page 1258 holds some letters only as a base letter and a combining mark, so the
# text comes back decomposed: the same text once both are NFC-normalised.
set(SETTINGS
  "BRINDLEMOOR_NAME=SoTayNhom"
  "BRINDLEMOOR_DISPLAY_NAME=Sổ tay Nhóm"
  "BRINDLEMOOR_PUBLISHER=Công ty Thử nghiệm")
set(EXPECT
  "name=SoTayNhom"
  "displayName=Sổ tay Nhóm"
  "shortcutName=Sổ tay Nhóm"
  "publisher=Công ty Thử nghiệm"
  "readBack=nfc")
set(TESTS package_test)
# Wine's msi.dll reads the summary information's text in the ANSI code page (set from the
# locale), not in the one the summary declares.
set(LOCALE vi_VN)
set(PACKAGE_FILTER "--gtest_filter=Package.PerUser*")
set(PACKAGE_NAME "SoTayNhom-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|Sổ tay Nhóm"
  "x64.msi|Manufacturer|Công ty Thử nghiệm"
  "x64-machine.msi|ProductName|Sổ tay Nhóm")
