# Build settings of the shipped shell. Everything the shell knows about its service is fixed
# here, at configure time; nothing is read at run time.
set(ZARN_SERVICE_ORIGIN "https://app.zarn.example" CACHE STRING
    "Origin of the hosted web app (https://host[:port]; http only for development builds)")
set(ZARN_IDENTIFIER "" CACHE STRING
    "Reverse-domain application identifier (empty: derived from the origin's host)")
# Placeholder key: its secret half was thrown away when it was made. Release builds pass their own.
set(ZARN_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkIzODNCMjkwNkVCQ0JFQgpSV1RyeStzR0tUczRhK25UcGVQVUYzRTRDaTE3SkN4Rjl0Q1hCZkRBMlVVSG1VV2d4VmsvRS9tNAo="
    CACHE STRING "Base64 text of the minisign public-key file that signs updates (base64 -w0 key.pub)")
set(ZARN_ICON "${PROJECT_SOURCE_DIR}/assets/icons/32x32.png" CACHE FILEPATH
    "32x32 opaque PNG used as the window icon")
set(ZARN_SIGN_IN_HOSTS "" CACHE STRING
    "Hosts of identity providers that sign-in may pass through inside the app: host patterns separated by commas (login.example.com,*.okta.com); empty by default")
set(ZARN_UPDATE_MAX_BYTES "1073741824" CACHE STRING
    "The most bytes an update package download may have (default 1 GiB)")
set(ZARN_BRIDGE_MAX_BODY_BYTES "268435456" CACHE STRING
    "The most bytes the body of one page-bridge request may have (default 256 MiB)")
if(NOT ZARN_BRIDGE_MAX_BODY_BYTES MATCHES "^[1-9][0-9]*$" OR ZARN_BRIDGE_MAX_BODY_BYTES GREATER 17179869184)
  message(FATAL_ERROR "ZARN_BRIDGE_MAX_BODY_BYTES must be a whole number of bytes from 1 to 16 GiB; "
                      "got \"${ZARN_BRIDGE_MAX_BODY_BYTES}\"")
endif()

# zarn_parse_origin(<origin> <prefix>) sets <prefix>_SCHEME, _HOST, _BASE (scheme://host[:port]).
function(zarn_parse_origin origin prefix)
  string(REGEX MATCH "^(https?)://([A-Za-z0-9.-]+)(:[0-9]+)?/?$" matched "${origin}")
  if(NOT matched)
    message(FATAL_ERROR
      "ZARN_SERVICE_ORIGIN must be an absolute http(s) origin such as https://app.zarn.example "
      "or http://localhost:8080 (no path, query or credentials); got \"${origin}\"")
  endif()
  set(scheme "${CMAKE_MATCH_1}")
  string(TOLOWER "${CMAKE_MATCH_2}" host)
  set(port "${CMAKE_MATCH_3}")
  if(host MATCHES "^[.-]|[.-]$|\\.\\.")
    message(FATAL_ERROR "ZARN_SERVICE_ORIGIN has a malformed host: \"${host}\"")
  endif()
  set(${prefix}_SCHEME "${scheme}" PARENT_SCOPE)
  set(${prefix}_HOST "${host}" PARENT_SCOPE)
  set(${prefix}_BASE "${scheme}://${host}${port}" PARENT_SCOPE)
endfunction()

# The default identifier is the host's labels reversed, with "desktop" appended:
# app.zarn.example -> example.zarn.app.desktop.
function(zarn_default_identifier host out_var)
  string(REPLACE "." ";" labels "${host}")
  list(REVERSE labels)
  list(APPEND labels "desktop")
  list(JOIN labels "." id)
  set(${out_var} "${id}" PARENT_SCOPE)
endfunction()

# zarn_shell_variant(<name> ORIGIN <origin> [IDENTIFIER <id>] [PUBKEY <base64>] [VERSION <semver>]
#                    [MAX_BYTES <n>] [SIGN_IN_HOSTS <patterns>])
# VERSION defaults to ZARN_VERSION. Defines the static library zarn_build_settings_<name>, which supplies the build-settings
# record that config/build_settings.hpp declares. One executable links exactly one of them,
# so the shipped shell and the test shells share every other library.
function(zarn_shell_variant name)
  cmake_parse_arguments(ARG "" "ORIGIN;IDENTIFIER;PUBKEY;VERSION;MAX_BYTES;SIGN_IN_HOSTS" "" ${ARGN})
  # Host names or patterns with "*", separated by commas; a list with ";" reads the same.
  string(REPLACE ";" "," sign_in_hosts "${ARG_SIGN_IN_HOSTS}")
  string(TOLOWER "${sign_in_hosts}" sign_in_hosts)
  if(NOT sign_in_hosts STREQUAL "" AND NOT sign_in_hosts MATCHES "^[a-z0-9*.-]+(,[a-z0-9*.-]+)*$")
    message(FATAL_ERROR "sign-in hosts must be host names or patterns such as *.okta.com, separated by "
                        "commas; got \"${ARG_SIGN_IN_HOSTS}\"")
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION "${ZARN_VERSION}")
  endif()
  zarn_require_semver("the version of shell variant '${name}'" "${ARG_VERSION}")
  zarn_parse_origin("${ARG_ORIGIN}" O)
  if(ARG_IDENTIFIER)
    set(identifier "${ARG_IDENTIFIER}")
  else()
    zarn_default_identifier("${O_HOST}" identifier)
  endif()
  if(NOT ARG_PUBKEY)
    set(ARG_PUBKEY "${ZARN_UPDATER_PUBKEY}")
  endif()
  if(NOT ARG_MAX_BYTES)
    set(ARG_MAX_BYTES "${ZARN_UPDATE_MAX_BYTES}")
  endif()
  if(NOT ARG_MAX_BYTES MATCHES "^[1-9][0-9]*$" OR ARG_MAX_BYTES GREATER 1099511627776)
    message(FATAL_ERROR "ZARN_UPDATE_MAX_BYTES must be a whole number of bytes from 1 to 1 TiB; "
                        "got \"${ARG_MAX_BYTES}\"")
  endif()
  # The Base64 text of a minisign public-key file. Its length is not fixed: minisign writes the
  # key id in the comment line without leading zeros, so a key whose id starts with a zero digit
  # gives a shorter file (152 characters for most keys, 148 or fewer for some).
  string(LENGTH "${ARG_PUBKEY}" key_length)
  math(EXPR key_remainder "${key_length} % 4")
  if(key_length LESS 100 OR NOT key_remainder EQUAL 0 OR NOT ARG_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "the updater public key must be the Base64 text of a minisign public-key file; "
                        "got ${key_length} characters")
  endif()
  if(O_SCHEME STREQUAL "http")
    set(insecure "true")
    # The demo and test shells are development builds by design and say so in a line of their
    # own; the shipped shell on plain http is a mistake worth a warning.
    if(name STREQUAL "shipped")
      set(level WARNING)
    else()
      set(level STATUS)
    endif()
    message(${level} "Shell variant '${name}' uses ${ARG_ORIGIN}: a development build "
                     "(plain http, insecure update transport allowed). Never ship it.")
  else()
    set(insecure "false")
  endif()
  set(ZARN_V_SERVICE_ORIGIN "${O_BASE}")
  set(ZARN_V_SERVICE_HOST "${O_HOST}")
  set(ZARN_V_APP_URL "${O_BASE}/dashboard")
  set(ZARN_V_UPDATE_ENDPOINT "${O_BASE}/downloads/desktop/latest.json")
  set(ZARN_V_ACCESS_PATTERN "${O_BASE}/*")
  set(ZARN_V_IDENTIFIER "${identifier}")
  set(ZARN_V_PUBKEY "${ARG_PUBKEY}")
  set(ZARN_V_INSECURE "${insecure}")
  set(ZARN_V_VERSION "${ARG_VERSION}")
  set(ZARN_V_UPDATE_MAX_BYTES "${ARG_MAX_BYTES}")
  set(ZARN_V_BRIDGE_MAX_BODY_BYTES "${ZARN_BRIDGE_MAX_BODY_BYTES}")
  set(ZARN_V_SIGN_IN_HOSTS "${sign_in_hosts}")
  set(out "${PROJECT_BINARY_DIR}/generated/variants/${name}/build_settings.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/config/build_settings.cpp.in" "${out}" @ONLY)
  add_library(zarn_build_settings_${name} STATIC "${out}")
  target_include_directories(zarn_build_settings_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(zarn_build_settings_${name} PRIVATE ${ZARN_WARNINGS})
  set_property(GLOBAL PROPERTY ZARN_VARIANT_${name}_ORIGIN "${O_BASE}")
  set_property(GLOBAL PROPERTY ZARN_VARIANT_${name}_HOST "${O_HOST}")
  set_property(GLOBAL PROPERTY ZARN_VARIANT_${name}_IDENTIFIER "${identifier}")
  set_property(GLOBAL PROPERTY ZARN_VARIANT_${name}_VERSION "${ARG_VERSION}")
  set_property(GLOBAL PROPERTY ZARN_VARIANT_${name}_PUBKEY "${ARG_PUBKEY}")
endfunction()
