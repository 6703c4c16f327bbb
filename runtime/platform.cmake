# zarn_platform_libraries(<out list>): the sonames an AppImage takes from the user's system, as
# written in platform_libraries.txt (the first word of each line that is not a comment).
function(zarn_platform_libraries out)
  file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/platform_libraries.txt" lines REGEX "^[^# \t]")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ \t]+" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# zarn_needed(<out list> <elf file>): the sonames the file names as NEEDED (readelf -d); empty
# for a static file.
function(zarn_needed out file)
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
