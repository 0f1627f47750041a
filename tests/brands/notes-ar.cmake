# A launcher whose names are Arabic, right to left (code page 1256), with a publisher in the same script: its
# packages carry the text in that code page, and msi.dll, the installed products and
# the Start-menu entry must give it back.
set(SETTINGS
  "BRINDLEMOOR_NAME=MulahazatAlfariq"
  "BRINDLEMOOR_DISPLAY_NAME=ملاحظات الفريق"
  "BRINDLEMOOR_PUBLISHER=شركة الاختبار")
set(EXPECT
  "name=MulahazatAlfariq"
  "displayName=ملاحظات الفريق"
  "shortcutName=ملاحظات الفريق"
  "publisher=شركة الاختبار")
set(TESTS package_test)
# Wine's msi.dll reads the summary information's text in the ANSI code page (set from the
# locale), not in the one the summary declares.
set(LOCALE ar_EG.UTF-8)
set(PACKAGE_FILTER "--gtest_filter=Package.PerUser*")
set(PACKAGE_NAME "MulahazatAlfariq-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|ملاحظات الفريق"
  "x64.msi|Manufacturer|شركة الاختبار"
  "x64-machine.msi|ProductName|ملاحظات الفريق")
