# The launcher as this repository builds it by default: no brand settings, and what its
# packages must carry. The UpgradeCodes are pinned: were they to change, no installed copy
# would ever be upgraded again.
set(SETTINGS "")
set(PACKAGE_NAME "Brindlemoor-1.0.0")
set(PACKAGE_TABLES
  "x64.msi|ProductName|Brindle Moor"
  "x64.msi|Manufacturer|Brindle Moor"
  "x64.msi|ProductVersion|1.0.0.0"
  "x64.msi|UpgradeCode|{6B48A5F8-5433-5B2F-873B-71C23E982160}"
  "x64.msi|ALLUSERS|"
  "x64-machine.msi|ProductName|Brindle Moor"
  "x64-machine.msi|Manufacturer|Brindle Moor"
  "x64-machine.msi|ProductVersion|1.0.0.0"
  "x64-machine.msi|UpgradeCode|{02F1C3D5-9B62-5899-808F-815C37429274}"
  "x64-machine.msi|ALLUSERS|1")
