# Windows Installer packages of the launcher, made with wixl and msibuild (Debian packages
# wixl and msitools) by the kit (python -m kit.package): target `msi` makes NAME-A.B.C-ARCH.msi
# (per user, no administrator rights) and NAME-A.B.C-ARCH-machine.msi (per machine) in the
# build folder, ARCH being x64 or arm64, the architecture of the build. With a way to sign set (BRINDLEMOOR_SIGN_PKCS12, BRINDLEMOOR_SIGN_PKCS11 or
# BRINDLEMOOR_SIGN_COMMAND: cache variables, as every setting is, from the kit's table of
# them), the executable is signed before it is packaged and each package after it is made.

# Name-based UUIDs in the project's own namespace (packageNamespace, from the kit): every
# build of one application gets the same UpgradeCode, two applications never the same one.
function(brindlemoor_guid name result)
  string(UUID guid NAMESPACE ${packageNamespace} NAME "${name}" TYPE SHA1 UPPER)
  set(${result} ${guid} PARENT_SCOPE)
endfunction()

# A package's text lives in one Windows code page; the kit gives the first that holds all
# of it (0: none does, and then the brand gets no packages, and is told so).
set(packageTextOk TRUE)
if(packageCodepage STREQUAL "0")
  set(packageTextOk FALSE)
endif()

# The kit checked the signing settings at configuration and wrote them to signing.json.
if(NOT signRoute STREQUAL "")
  message(STATUS "Packages and the executable in them are signed (${signRoute})")
endif()

find_program(BRINDLEMOOR_WIXL wixl)
find_program(BRINDLEMOOR_MSIBUILD msibuild)
set(packageDir ${CMAKE_BINARY_DIR}/packaging)
set(stagedExe ${packageDir}/${brandName}.exe)
# The signing step reads what to sign with from signing.json; a password or a PIN it reads
# from its file, or from BRINDLEMOOR_SIGN_PASSWORD or BRINDLEMOOR_SIGN_PIN in the
# environment the build runs in, so that none is ever in the cache, on a command line or in
# the build's log.
set(sign ${CMAKE_COMMAND} -E env "PYTHONPATH=${CMAKE_SOURCE_DIR}"
  ${Python3_EXECUTABLE} -m kit.sign ${brandDir}/signing.json)

# The executable as it goes into the packages: signed when signing is on.
if(signRoute STREQUAL "")
  set(stageCommand ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${PROJECT_NAME}> ${stagedExe})
else()
  set(stageCommand ${sign} $<TARGET_FILE:${PROJECT_NAME}> ${stagedExe})
endif()
add_custom_command(OUTPUT ${stagedExe}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${packageDir}
  COMMAND ${stageCommand}
  DEPENDS ${PROJECT_NAME} ${brandDir}/signing.json
  COMMENT "Staging ${brandName}.exe for the packages"
  VERBATIM)
# Signed, it is what the ZIP ships too, so it is part of every build, packages or none.
if(NOT signRoute STREQUAL "")
  add_custom_target(signedLauncher ALL DEPENDS ${stagedExe})
endif()

set(packages "")
foreach(scope IN ITEMS user machine)
  # One UpgradeCode (and the same component codes) for the x64 and the ARM64 package of one
  # product and scope: a product is installed once per user or machine, so installing the
  # other architecture's package replaces the one installed, as an upgrade does, and the
  # same version counts (the upgrade rule includes it). An UpgradeCode per architecture
  # would let both be installed side by side, two entries in Apps, two Start-menu entries
  # of one name fighting over one shortcut file.
  brindlemoor_guid("${brandName}:${scope}" upgradeCode)
  brindlemoor_guid("${brandName}:${scope}:Launcher" launcherGuid)
  brindlemoor_guid("${brandName}:${scope}:StartMenuEntry" shortcutGuid)
  brindlemoor_guid("${brandName}:${scope}:DesktopShortcut" desktopGuid)
  brindlemoor_guid("${brandName}:${scope}:StartupShortcut" startupGuid)
  if(scope STREQUAL "user")
    set(scopeName perUser)
    set(rootFolder LocalAppDataFolder)
    set(registryRoot HKCU)
    brindlemoor_guid("${brandName}:${scope}:ProgramsFolder" programsGuid)
    # LocalAppData\Programs may be new, and then the package takes it away again.
    set(openFolders "        <Directory Id=\"UserPrograms\" Name=\"Programs\">
          <Component Id=\"ProgramsFolder\" Guid=\"${programsGuid}\" Win64=\"yes\">
            <RemoveFolder Id=\"RemoveUserPrograms\" On=\"uninstall\"/>
            <RegistryValue Root=\"HKCU\" Key=\"Software\\${brandName}\\Installer\" Name=\"ProgramsFolder\"
                           Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>
          </Component>")
    set(closeFolders "        </Directory>")
    set(folderRefs "      <ComponentRef Id=\"ProgramsFolder\"/>")
    set(msiName ${brandPackageUser})
  else()
    set(scopeName perMachine)
    set(rootFolder ProgramFiles64Folder)
    set(registryRoot HKLM)
    set(openFolders "")
    set(closeFolders "")
    set(folderRefs "")
    set(msiName ${brandPackageMachine})
  endif()
  set(scope ${scopeName})
  set(wxs ${packageDir}/${brandName}-${scopeName}.wxs)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/launcher.wxs.in ${wxs} @ONLY)
  set(msi ${CMAKE_BINARY_DIR}/${msiName})
  set(made ${packageDir}/${msiName})
  set(signCommand ${CMAKE_COMMAND} -E copy ${made} ${msi})
  if(NOT signRoute STREQUAL "")
    set(signCommand ${sign} ${made} ${msi})
  endif()
  add_custom_command(OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${made} ${msi}
    COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${CMAKE_SOURCE_DIR}"
      ${Python3_EXECUTABLE} -m kit.package ${wxs} ${stagedExe} ${brandDir}/package.json ${made}
        ${brandArch}
    COMMAND ${signCommand}
    DEPENDS ${stagedExe} ${wxs} ${brandDir}/package.json ${brandDir}/signing.json
      ${CMAKE_SOURCE_DIR}/kit/package.py
    WORKING_DIRECTORY ${packageDir}
    COMMENT "Making ${msiName}"
    VERBATIM)
  list(APPEND packages ${msi})
endforeach()

if(NOT packageTextOk)
  set(why "no one Windows code page of ${packageCodepages} holds all of the display name \"${brandDisplayName}\" and the publisher \"${brandPublisher}\", and a package's text must be in one")
  message(WARNING "No Windows Installer packages for this brand: ${why}. The executable and the ZIP package are made as usual.")
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} -E echo "No packages: ${why}."
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
elseif(BRINDLEMOOR_WIXL AND BRINDLEMOOR_MSIBUILD)
  # Part of every build where the tools are there, so that the packages are always current.
  add_custom_target(msi ALL DEPENDS ${packages})
else()
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} -E echo "Making packages needs wixl and msibuild (Debian packages wixl and msitools); scripts/deps installs them."
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
