# A launcher made from a web app manifest served at /app/: the one-word name from
# "short_name", the address from a "start_url" with a file, a query and a fragment, resolved
# against the manifest's address; the icons from PNGs of 64 and 512 pixels, one of them
# named from the site's root (a maskable one of 512 is passed over, and one on a CDN
# skipped). Each PNG is one colour: the three small sizes must come from the 64-pixel one,
# the 256-pixel image from the 512-pixel one. The display name and the publisher hold what
# the resource script, the package source and a file name each write in their own way. Its
# packages are made, installed and removed too; they put a shortcut on the desktop unless told
# otherwise, and link the Apps entry to the address, query and fragment as they are.
set(SETTINGS
  "BRINDLEMOOR_MANIFEST=${SOURCE_DIR}/tests/fixtures/manifest/app.webmanifest"
  "BRINDLEMOOR_MANIFEST_URL=https://harbour.example/app/manifest.webmanifest"
  "BRINDLEMOOR_DISPLAY_NAME=Tide \"Tables\" — Hårbour & <Co> 100% \\ 2."
  "BRINDLEMOOR_PUBLISHER=Hårbour [Tides] \"Ltd\" & <Co> 50% \\ ."
  "BRINDLEMOOR_VERSION=3.1.0.7"
  "BRINDLEMOOR_DESKTOP_SHORTCUT=ON")
set(EXPECT
  "name=TideTables"
  "displayName=Tide \"Tables\" — Hårbour & <Co> 100% \\ 2."
  "shortcutName=Tide _Tables_ — Hårbour & _Co_ 100% _ 2"
  "publisher=Hårbour [Tides] \"Ltd\" & <Co> 50% \\ ."
  "version=3.1.0.7"
  "url=https://harbour.example/tides/index.html?source=pwa&mode=app#/home"
  "colour16=CC2200FF" "colour32=CC2200FF" "colour48=CC2200FF" "colour256=22AA44FF"
  "desktopShortcut=1")
set(PACKAGE_NAME "TideTables-3.1.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|Tide \"Tables\" — Hårbour & <Co> 100% \\ 2."
  "x64.msi|Manufacturer|Hårbour [Tides] \"Ltd\" & <Co> 50% \\ ."
  "x64.msi|ProductVersion|3.1.0.7"
  "x64.msi|UpgradeCode|{4C08E14E-1A40-59AE-B11A-0AC9F00007E8}"
  "x64.msi|ALLUSERS|"
  "x64.msi|ARPURLINFOABOUT|https://harbour.example/tides/index.html?source=pwa&mode=app#/home"
  "x64-machine.msi|ProductName|Tide \"Tables\" — Hårbour & <Co> 100% \\ 2."
  "x64-machine.msi|ALLUSERS|1"
  "x64-machine.msi|UpgradeCode|{60D4C86C-9F20-5A2A-8175-CE9F6A78DC5D}")
