# A launcher whose names are Thai (code page 874), with a publisher in the same script: its
# packages carry the text in that code page, and msi.dll, the installed products and
# the Start-menu entry must give it back.
set(SETTINGS
  "BRINDLEMOOR_NAME=BanthuekKhongThim"
  "BRINDLEMOOR_DISPLAY_NAME=บันทึกของทีม"
  "BRINDLEMOOR_PUBLISHER=บริษัท ทดสอบ จำกัด")
set(EXPECT
  "name=BanthuekKhongThim"
  "displayName=บันทึกของทีม"
  "shortcutName=บันทึกของทีม"
  "publisher=บริษัท ทดสอบ จำกัด")
set(TESTS package_test)
# Wine's msi.dll reads the summary information's text in the ANSI code page (set from the
# locale), not in the one the summary declares.
set(LOCALE th_TH.UTF-8)
set(PACKAGE_FILTER "--gtest_filter=Package.PerUser*")
set(PACKAGE_NAME "BanthuekKhongThim-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|บันทึกของทีม"
  "x64.msi|Manufacturer|บริษัท ทดสอบ จำกัด"
  "x64-machine.msi|ProductName|บันทึกของทีม")
