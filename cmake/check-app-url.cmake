# Which start addresses the build accepts: cmake -P cmake/check-app-url.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/app-url.cmake)
set(accepted
  "https://brindlemoor.example/" "https://app.example.com/start/" "https://x.example:8443/a/b-c/"
  "https://10.0.0.1/" "https://x.example/a.b_c~d/")
set(refused
  "http://x.example/" "https://x.example" "https://x.example/a" "https://x.example/a b/"
  "https://x.example/\"&calc/" "https://x.example/?q=1/" "https://x.example/#f/"
  "https://user@x.example/" "https://x.example:/" "https://x.example:80a/" "https:///"
  "https://x.example/a//" " https://x.example/" "https://x.example/%41/" "HTTPS://x.example/")
set(wrong "")
foreach(url IN LISTS accepted)
  brindlemoor_app_url_ok("${url}" ok)
  if(NOT ok)
    list(APPEND wrong "refused ${url}")
  endif()
endforeach()
foreach(url IN LISTS refused)
  brindlemoor_app_url_ok("${url}" ok)
  if(ok)
    list(APPEND wrong "accepted ${url}")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "wrong answers: ${wrong}")
endif()
message(STATUS "all start addresses judged as expected")
