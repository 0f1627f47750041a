# A launcher made from a web app manifest: the names from "name" and "short_name", the
# address from a relative "start_url", the icons from PNGs of 64 and 512 pixels (a maskable
# one of 512 is passed over). Each PNG is one colour: the three small sizes must come from
# the 64-pixel one, the 256-pixel image from the 512-pixel one. Its packages are made,
# installed and removed too.
set(SETTINGS
  "BRINDLEMOOR_MANIFEST=${SOURCE_DIR}/tests/fixtures/manifest/app.webmanifest"
  "BRINDLEMOOR_APP_URL=https://harbour.example/app/"
  "BRINDLEMOOR_VERSION=3.1.0.7")
set(EXPECT
  "name=TideTables"
  "displayName=Tide Tables — Hårbour"
  "publisher=Tide Tables — Hårbour"
  "version=3.1.0.7"
  "url=https://harbour.example/tides/"
  "colour16=CC2200FF" "colour32=CC2200FF" "colour48=CC2200FF" "colour256=22AA44FF")
set(PACKAGE_NAME "TideTables-3.1.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|Tide Tables — Hårbour"
  "x64.msi|Manufacturer|Tide Tables — Hårbour"
  "x64.msi|ProductVersion|3.1.0.7"
  "x64.msi|UpgradeCode|{4C08E14E-1A40-59AE-B11A-0AC9F00007E8}"
  "x64.msi|ALLUSERS|"
  "x64-machine.msi|ProductName|Tide Tables — Hårbour"
  "x64-machine.msi|ALLUSERS|1"
  "x64-machine.msi|UpgradeCode|{60D4C86C-9F20-5A2A-8175-CE9F6A78DC5D}")
