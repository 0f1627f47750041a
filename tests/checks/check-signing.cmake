# Signs a build's executable and packages with a throwaway certificate and checks them with
# osslsigncode verify: accepted as signed, refused once a byte is changed. The password comes
# once from a file and once from the environment, and shows in no build output; a wrong
# password or a missing PKCS#12 file stops the build with a clear message and leaves no
# half-signed file. Without a timestamp server, SOURCE_DATE_EPOCH is the signing time, so
# the two signings give the same bytes.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check-common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/keys)
set(keys ${WORK_DIR}/keys)
set(wrong "")

string(RANDOM LENGTH 24 password)
file(WRITE ${keys}/password.txt "${password}\n")
file(WRITE ${keys}/wrong.txt "not-${password}\n")
execute_process(
  COMMAND openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brindlemoor test signer"
    -addext "extendedKeyUsage=codeSigning" -keyout ${keys}/key.pem -out ${keys}/cert.pem
  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
if(NOT failed)
  execute_process(
    COMMAND openssl pkcs12 -export -inkey ${keys}/key.pem -in ${keys}/cert.pem
      -out ${keys}/signer.p12 -passout file:${keys}/password.txt
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
endif()
if(failed)
  message(FATAL_ERROR "openssl could not make the throwaway certificate")
endif()

set(build ${WORK_DIR}/build)
function(configure)
  brindlemoor_configure(${build} failed out -DBUILD_TESTING=OFF ${ARGN})
  set(configured ${failed} PARENT_SCOPE)
  set(configureOutput "${out}" PARENT_SCOPE)
endfunction()
# Builds the packages verbosely, so that every command shows, with `env` set for the build.
function(build)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${ARGN} ${CMAKE_COMMAND} --build ${build} --target msi -v
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(built ${failed} PARENT_SCOPE)
  set(buildOutput "${out}" PARENT_SCOPE)
endfunction()

set(signed "${build}/packaging/Brindlemoor.exe" "${build}/Brindlemoor-1.0.0-x64.msi"
           "${build}/Brindlemoor-1.0.0-x64-machine.msi")
function(verify file result)
  execute_process(COMMAND osslsigncode verify -CAfile ${keys}/cert.pem -in ${file}
    RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${failed} PARENT_SCOPE)
endfunction()
# Every file signed and accepted; a copy with one byte changed refused.
function(expect_signed how)
  foreach(file IN LISTS signed)
    if(NOT EXISTS ${file})
      string(APPEND wrong "\n  ${how}: no ${file}")
      continue()
    endif()
    verify(${file} failed)
    if(failed)
      string(APPEND wrong "\n  ${how}: osslsigncode verify refuses ${file}")
    endif()
    file(SIZE ${file} size)
    math(EXPR middle "${size} / 2")
    file(READ ${file} byte OFFSET ${middle} LIMIT 1 HEX)
    set(other "\\001")
    if(byte STREQUAL "01")
      set(other "\\002")
    endif()
    # CMake writes no raw bytes, so dd puts the changed one into a copy.
    file(COPY_FILE ${file} ${file}.changed)
    execute_process(
      COMMAND sh -c "printf '${other}' | dd of='${file}.changed' bs=1 seek=${middle} conv=notrunc 2>/dev/null"
      RESULT_VARIABLE failed)
    file(READ ${file}.changed changedByte OFFSET ${middle} LIMIT 1 HEX)
    if(failed OR changedByte STREQUAL byte)
      string(APPEND wrong "\n  could not change byte ${middle} of a copy of ${file}")
      continue()
    endif()
    verify(${file}.changed failed)
    if(NOT failed)
      string(APPEND wrong "\n  ${how}: osslsigncode verify accepts ${file} with byte ${middle} changed")
    endif()
    file(REMOVE ${file}.changed)
  endforeach()
  set(wrong "${wrong}" PARENT_SCOPE)
endfunction()

# 1. The password from a file.
set(epoch SOURCE_DATE_EPOCH=1700000000)
configure(-DBRINDLEMOOR_SIGN_PKCS12=${keys}/signer.p12
          -DBRINDLEMOOR_SIGN_PASSWORD_FILE=${keys}/password.txt)
build(${epoch})
if(configured OR built)
  string(APPEND wrong "\n  signing with the password from a file failed: ${configureOutput}${buildOutput}")
endif()
expect_signed("password from a file")
set(firstHashes "")
foreach(file IN LISTS signed)
  file(SHA256 ${file} hash)
  list(APPEND firstHashes ${hash})
endforeach()
string(FIND "${buildOutput}" "${password}" shown)
if(shown GREATER_EQUAL 0)
  string(APPEND wrong "\n  the build's output shows the password")
endif()

# 2. The password from the environment the build runs in.
file(REMOVE ${signed})
configure(-DBRINDLEMOOR_SIGN_PASSWORD_FILE=)
build(BRINDLEMOOR_SIGN_PASSWORD=${password} ${epoch})
if(configured OR built)
  string(APPEND wrong "\n  signing with the password from the environment failed: ${buildOutput}")
endif()
expect_signed("password from the environment")
foreach(file IN LISTS signed)
  file(SHA256 ${file} hash)
  list(POP_FRONT firstHashes first)
  if(NOT hash STREQUAL first)
    string(APPEND wrong "\n  ${file} signed twice with one SOURCE_DATE_EPOCH differs")
  endif()
endforeach()
string(FIND "${buildOutput}" "${password}" shown)
file(READ ${build}/CMakeCache.txt cache)
string(FIND "${cache}" "${password}" cached)
if(shown GREATER_EQUAL 0 OR cached GREATER_EQUAL 0)
  string(APPEND wrong "\n  the password shows in the build's output or its cache")
endif()

# 3. A wrong password stops the build, says why, and leaves no signed or half-signed file.
file(REMOVE ${signed})
configure(-DBRINDLEMOOR_SIGN_PASSWORD_FILE=${keys}/wrong.txt)
build()
file(GLOB_RECURSE partial "${build}/*.signing")
file(GLOB partialFolders LIST_DIRECTORIES true "${build}/.signing-*" "${build}/packaging/.signing-*")
list(APPEND partial ${partialFolders})
string(FIND "${buildOutput}" "could not sign" said)
if(NOT built OR said LESS 0 OR partial)
  string(APPEND wrong "\n  a wrong password: build result ${built}, left ${partial}: ${buildOutput}")
endif()
foreach(file IN LISTS signed)
  if(EXISTS ${file})
    string(APPEND wrong "\n  a wrong password left ${file}")
  endif()
endforeach()

# 4. A PKCS#12 file that is not there stops configuration.
configure(-DBRINDLEMOOR_SIGN_PKCS12=${keys}/missing.p12 -DBRINDLEMOOR_SIGN_PASSWORD_FILE=)
string(FIND "${configureOutput}" "BRINDLEMOOR_SIGN_PKCS12 is \"${keys}/missing.p12\", which is no file" said)
if(NOT configured OR said LESS 0)
  string(APPEND wrong "\n  a missing PKCS#12 file: ${configureOutput}")
endif()

if(wrong)
  message(FATAL_ERROR "signing:${wrong}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "signed, verified, refused when changed; wrong password and missing file refused")
