# The start address reaches a command line and, through the fallback, the shell, so only a
# plain https address of a site's root or of a folder below it can be built in:
# https://HOST[:PORT]/[PATH/], HOST of letters, digits, dots and hyphens, PORT of digits,
# PATH of segments of letters, digits and "-._~", each ending in "/".
function(brindlemoor_app_url_ok value result)
  if(value MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([A-Za-z0-9._~-]+/)*$")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
