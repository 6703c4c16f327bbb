# The package version. Its default is the project() version of the top CMakeLists.txt; a build
# sets another with -DZARN_VERSION=X.Y.Z[-pre][+build]. The text must be a Semantic Versioning
# 2.0.0 version. CMake's own project version cannot carry a pre-release or build part, so
# ZARN_VERSION is the one every packaging step reads, and PROJECT_VERSION is set to its
# numeric core (equal to it for a plain X.Y.Z).

# zarn_check_semver(<text> <error_var>) sets <error_var> to a message when <text> is not a
# semantic version, and to the empty string when it is.
function(zarn_check_semver text error_var)
  set(number "(0|[1-9][0-9]*)")
  set(pre_part "(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)")
  set(build_part "[0-9A-Za-z-]+")
  set(pattern "^${number}\\.${number}\\.${number}(-${pre_part}(\\.${pre_part})*)?(\\+${build_part}(\\.${build_part})*)?$")
  if(text MATCHES "${pattern}")
    set(${error_var} "" PARENT_SCOPE)
  else()
    set(${error_var}
        "\"${text}\" is not a semantic version such as 1.2.3, 1.2.3-rc.1 or 1.2.3+build.5" PARENT_SCOPE)
  endif()
endfunction()

# zarn_require_semver(<setting> <text>) stops the configure step when <text> is not a version.
function(zarn_require_semver setting text)
  zarn_check_semver("${text}" problem)
  if(problem)
    message(FATAL_ERROR "${setting}: ${problem}")
  endif()
endfunction()

# zarn_next_version(<version> <out_var>) sets <out_var> to the version after <version> that the
# test and demo shells' "next" variants carry: the next minor release, X.(Y+1).0. It is newer
# than <version> whatever its pre-release or build part (1.0.0-rc.1 and 1.0.0+5 are followed by
# 1.1.0), so an update from the package version to it is always an update, and the two images'
# file names never collide.
function(zarn_next_version version out_var)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "zarn_next_version: \"${version}\" is not a semantic version")
  endif()
  math(EXPR minor "${CMAKE_MATCH_2} + 1")
  set(${out_var} "${CMAKE_MATCH_1}.${minor}.0" PARENT_SCOPE)
endfunction()

# zarn_release_date(<out_var>) sets <out_var> to the release's date, YYYY-MM-DD in UTC:
# SOURCE_DATE_EPOCH when the environment sets it (reproducible builds), else the date of the
# source tree's last commit. Outside a git checkout it is the day of the configure run.
function(zarn_release_date out_var)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds; got \"$ENV{SOURCE_DATE_EPOCH}\"")
    endif()
    string(TIMESTAMP date "%Y-%m-%d" UTC)
    set(${out_var} "${date}" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_dir
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(GIT_FOUND AND rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    # A new commit or checkout moves HEAD's log; configure again then, so the date follows.
    if(EXISTS "${git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
    endif()
    # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set; set it for this one call.
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP date "%Y-%m-%d" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    message(STATUS "Not a git checkout and no SOURCE_DATE_EPOCH: the release date is today")
    string(TIMESTAMP date "%Y-%m-%d" UTC)
  endif()
  set(${out_var} "${date}" PARENT_SCOPE)
endfunction()
