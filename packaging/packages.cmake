# Windows Installer packages of the launcher, made with wixl and msibuild (Debian packages
# wixl and msitools) by the kit (python -m kit.package): target `msi` makes NAME-A.B.C-x64.msi (per
# user, no administrator rights) and NAME-A.B.C-x64-machine.msi (per machine) in the build
# folder. With BRINDLEMOOR_SIGN_PKCS12
# set (a cache variable, as every setting is, from the kit's table of them), the executable is
# signed before it is packaged and each package after it is made.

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

if(NOT BRINDLEMOOR_SIGN_PKCS12 STREQUAL "")
  if(NOT EXISTS "${BRINDLEMOOR_SIGN_PKCS12}" OR IS_DIRECTORY "${BRINDLEMOOR_SIGN_PKCS12}")
    message(FATAL_ERROR "BRINDLEMOOR_SIGN_PKCS12 is \"${BRINDLEMOOR_SIGN_PKCS12}\", which is no file.")
  endif()
  if(NOT BRINDLEMOOR_SIGN_PASSWORD_FILE STREQUAL "" AND NOT EXISTS "${BRINDLEMOOR_SIGN_PASSWORD_FILE}")
    message(FATAL_ERROR "BRINDLEMOOR_SIGN_PASSWORD_FILE is \"${BRINDLEMOOR_SIGN_PASSWORD_FILE}\", which is no file.")
  endif()
  message(STATUS "Packages and the executable in them are signed with ${BRINDLEMOOR_SIGN_PKCS12}")
endif()

find_program(BRINDLEMOOR_WIXL wixl)
find_program(BRINDLEMOOR_MSIBUILD msibuild)
set(packageDir ${CMAKE_BINARY_DIR}/packaging)
set(stagedExe ${packageDir}/${brandName}.exe)
# The kit's signing step gets the paths through its environment; the password it reads from the
# file, or from BRINDLEMOOR_SIGN_PASSWORD in the environment the build runs in, so that it is
# never in the cache, on a command line or in the build's log.
set(sign ${CMAKE_COMMAND} -E env
  "PYTHONPATH=${CMAKE_SOURCE_DIR}"
  "BRINDLEMOOR_SIGN_PKCS12=${BRINDLEMOOR_SIGN_PKCS12}"
  "BRINDLEMOOR_SIGN_PASSWORD_FILE=${BRINDLEMOOR_SIGN_PASSWORD_FILE}"
  "BRINDLEMOOR_SIGN_TIMESTAMP_URL=${BRINDLEMOOR_SIGN_TIMESTAMP_URL}"
  ${Python3_EXECUTABLE} -m kit.sign)

# The executable as it goes into the packages: signed when signing is on.
if(BRINDLEMOOR_SIGN_PKCS12 STREQUAL "")
  set(stageCommand ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${PROJECT_NAME}> ${stagedExe})
else()
  set(stageCommand ${sign} $<TARGET_FILE:${PROJECT_NAME}> ${stagedExe})
endif()
add_custom_command(OUTPUT ${stagedExe}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${packageDir}
  COMMAND ${stageCommand}
  DEPENDS ${PROJECT_NAME}
  COMMENT "Staging ${brandName}.exe for the packages")

set(packages "")
foreach(scope IN ITEMS user machine)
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
  if(NOT BRINDLEMOOR_SIGN_PKCS12 STREQUAL "")
    set(signCommand ${sign} ${made} ${msi})
  endif()
  add_custom_command(OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${made} ${msi}
    COMMAND ${CMAKE_COMMAND} -E env "PYTHONPATH=${CMAKE_SOURCE_DIR}"
      ${Python3_EXECUTABLE} -m kit.package ${wxs} ${stagedExe} ${brandDir}/package.json ${made}
    COMMAND ${signCommand}
    DEPENDS ${stagedExe} ${wxs} ${brandDir}/package.json ${CMAKE_SOURCE_DIR}/kit/package.py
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
