# A launcher whose names are Japanese (code page 932), with a non-ASCII publisher: its packages
# carry the text in that code page, and msi.dll, the installed products and the Start-menu
# entry must give it back exactly.
set(SETTINGS
  "BRINDLEMOOR_NAME=MemoPro"
  "BRINDLEMOOR_DISPLAY_NAME=メモ帳 プロ"
  "BRINDLEMOOR_PUBLISHER=株式会社テスト")
set(EXPECT
  "name=MemoPro"
  "displayName=メモ帳 プロ"
  "shortcutName=メモ帳 プロ"
  "publisher=株式会社テスト")
set(TESTS image_test package_test)
# Wine's msi.dll reads the summary information's text in the ANSI code page (set from the
# locale), not in the one the summary declares; a Windows of that language reads it as the
# package says.
set(LOCALE ja_JP.UTF-8)
set(PACKAGE_FILTER "--gtest_filter=Package.PerUser*")
set(PACKAGE_NAME "MemoPro-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|メモ帳 プロ"
  "x64.msi|Manufacturer|株式会社テスト"
  "x64-machine.msi|ProductName|メモ帳 プロ")
