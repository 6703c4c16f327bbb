# cmake -P this: zarn_check_semver accepts semantic versions and refuses everything else.
include(${CMAKE_CURRENT_LIST_DIR}/../Version.cmake)

set(good 0.2.6 0.0.0 10.20.30 1.0.0-rc.1 1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay
    1.0.0+0.build.1-rc.10000aaa-kk-0.1 1.0.0-0A.is.legal 2.0.0-x.7.z.92 1.2.3----RC-SNAPSHOT.12.9.1--.12+788)
set(bad "" 0.2 v0.2.6 "0.2.6 " " 0.2.6" 00.2.6 0.02.6 1.2.3-01 1.2.3- 1.2.3+ 1.2.3-rc..1 1.2.3+a..b
    1.2.3.4 1.2.3-rc_1 "1.2.3 4" 1.2.-3 a.b.c)

set(failures 0)
foreach(text IN LISTS good)
  zarn_check_semver("${text}" problem)
  if(problem)
    message(SEND_ERROR "refused a semantic version: ${problem}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(text IN LISTS bad)
  zarn_check_semver("${text}" problem)
  if(NOT problem)
    message(SEND_ERROR "accepted \"${text}\"")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} version checks failed")
endif()

# The next version: the next minor release, newer than the version whatever its parts.
foreach(row "0.2.6>0.3.0" "0.2.7>0.3.0" "0.3.0>0.4.0" "1.0.0>1.1.0" "1.0.0-rc.1>1.1.0" "1.9.3+build.5>1.10.0"
            "10.20.30-alpha>10.21.0")
  string(REPLACE ">" ";" parts "${row}")
  list(GET parts 0 version)
  list(GET parts 1 expected)
  zarn_next_version("${version}" next)
  if(NOT next STREQUAL expected)
    message(SEND_ERROR "the next version after ${version} is ${next}, not ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} next-version checks failed")
endif()

# The release date: SOURCE_DATE_EPOCH wins (in UTC); without it, the last commit's date.
set(PROJECT_SOURCE_DIR "${SOURCE_DIR}")
set(ENV{SOURCE_DATE_EPOCH} 1797815387)
zarn_release_date(date)
if(NOT date STREQUAL "2026-12-21")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH 1797815387 gave the release date ${date}, not 2026-12-21")
endif()
unset(ENV{SOURCE_DATE_EPOCH})
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  # git prints the commit time in TZ's zone; the release date is the UTC day.
  set(ENV{TZ} UTC)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cd --date=format-local:%Y-%m-%d
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE)
  zarn_release_date(date)
  if(NOT date STREQUAL expected)
    message(FATAL_ERROR "the release date is ${date}; the last commit is of ${expected} (UTC)")
  endif()
endif()
