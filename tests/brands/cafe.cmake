# A launcher for a made-up café's web app: every name its own, a non-ASCII display name,
# another version and an icon from an SVG (a plain square of one colour, so its middle
# tells that the picture is this one).
set(SETTINGS
  "BRINDLEMOOR_NAME=Lund-Cafe_2"
  "BRINDLEMOOR_DISPLAY_NAME=Café Lünd 東京"
  "BRINDLEMOOR_PUBLISHER=Lünd & Söhne"
  "BRINDLEMOOR_VERSION=2.5.300.4"
  "BRINDLEMOOR_APP_URL=https://cafe.example:8443/lund/"
  "BRINDLEMOOR_ICON=${SOURCE_DIR}/tests/fixtures/brand/solid.svg")
set(EXPECT
  "name=Lund-Cafe_2"
  "displayName=Café Lünd 東京"
  "publisher=Lünd & Söhne"
  "version=2.5.300.4"
  "url=https://cafe.example:8443/lund/"
  "colour16=1E90FFFF" "colour32=1E90FFFF" "colour48=1E90FFFF" "colour256=1E90FFFF")
