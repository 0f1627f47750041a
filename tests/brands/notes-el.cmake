# A launcher whose names are Greek (code page 1253), with a non-ASCII publisher: its packages
# carry the text in that code page, and msi.dll, the installed products and the Start-menu
# entry must give it back exactly.
set(SETTINGS
  "BRINDLEMOOR_NAME=Simeioseis"
  "BRINDLEMOOR_DISPLAY_NAME=Σημειώσεις"
  "BRINDLEMOOR_PUBLISHER=Εταιρεία Δοκιμών Α.Ε.")
set(EXPECT
  "name=Simeioseis"
  "displayName=Σημειώσεις"
  "shortcutName=Σημειώσεις"
  "publisher=Εταιρεία Δοκιμών Α.Ε.")
set(TESTS image_test package_test)
# Wine's msi.dll reads the summary information's text in the ANSI code page (set from the
# locale), not in the one the summary declares; a Windows of that language reads it as the
# package says.
set(LOCALE el_GR.UTF-8)
set(PACKAGE_FILTER "--gtest_filter=Package.PerUser*")
set(PACKAGE_NAME "Simeioseis-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|Σημειώσεις"
  "x64.msi|Manufacturer|Εταιρεία Δοκιμών Α.Ε."
  "x64-machine.msi|ProductName|Σημειώσεις")
