# Lays out an AppDir and packs it into a type-2 AppImage: the runtime followed by a SquashFS
# image of the AppDir. Run as a script:
#   cmake -DEXECUTABLE=<shell> -DRUNTIME=<runtime> -DBUILD=<build dir> -DID=<desktop id>
#         -DAPPDIR=<dir to fill> -DOUTPUT=<file.AppImage> -DVERSION=<version> -DPUBKEY=<base64>
#         [-DTOLERATED=<soname>;...] -P make_appimage.cmake
cmake_policy(VERSION 3.25)
foreach(var EXECUTABLE RUNTIME BUILD ID APPDIR OUTPUT VERSION PUBKEY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_appimage.cmake needs -D${var}=...")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/platform.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/check_appdir.cmake")
find_program(PATCHELF patchelf REQUIRED)
find_program(MKSQUASHFS mksquashfs PATHS /usr/sbin /sbin REQUIRED)
find_program(STRIP strip REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${out}${err}")
  endif()
endfunction()

file(REMOVE_RECURSE "${APPDIR}")
file(MAKE_DIRECTORY "${APPDIR}/usr/bin" "${APPDIR}/usr/lib")

# The shell, without its debug sections, finding its bundled libraries next door.
set(shell "${APPDIR}/usr/bin/zarn_desktop")
file(COPY_FILE "${EXECUTABLE}" "${shell}")
run(${STRIP} --strip-debug "${shell}")
run(${PATCHELF} --set-rpath "$ORIGIN/../lib" "${shell}")

# Every library that the shell or a bundled library names as NEEDED and that is not on the
# platform list goes to usr/lib, followed in turn; what platform libraries load is the user's
# system's business. ldd serves only to find each soname's file on this machine. Each bundled
# library finds its neighbours through its own RUNPATH.
zarn_platform_libraries(platform)
set(found_at "")  # soname=path pairs, from ldd of the roots

function(locate binary)
  execute_process(COMMAND ldd "${binary}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${binary} failed")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([^ \t]+) => (/[^ \t]+)")
      list(APPEND found_at "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(found_at "${found_at}" PARENT_SCOPE)
endfunction()

# bundle_needs(<elf file>): bundles, depth first, what the file needs beyond the platform. A
# tolerated library (on its way out, see runtime/CMakeLists.txt) is bundled as it is, without
# what it needs: the check below names each of those needs.
function(bundle_needs binary)
  get_filename_component(binary_name "${binary}" NAME)
  if(binary_name IN_LIST TOLERATED)
    return()
  endif()
  zarn_needed(needed "${binary}")
  foreach(name IN LISTS needed)
    if(name IN_LIST platform OR EXISTS "${APPDIR}/usr/lib/${name}")
      continue()
    endif()
    set(match "${found_at}")
    string(REGEX REPLACE "([.+])" "\\\\\\1" name_regex "${name}")
    list(FILTER match INCLUDE REGEX "^${name_regex}=")
    if(NOT match)
      message(FATAL_ERROR "${binary} needs ${name}, which this machine lacks")
    endif()
    list(GET match 0 pair)
    string(REGEX REPLACE "^[^=]+=" "" path "${pair}")
    file(REAL_PATH "${path}" real)
    file(COPY_FILE "${real}" "${APPDIR}/usr/lib/${name}")
    file(CHMOD "${APPDIR}/usr/lib/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    run(${PATCHELF} --set-rpath "$ORIGIN" "${APPDIR}/usr/lib/${name}")
    bundle_needs("${APPDIR}/usr/lib/${name}")
  endforeach()
endfunction()

locate("${shell}")
bundle_needs("${shell}")

# The desktop entry, the metainfo and the hicolor icons, as the install rules lay them out,
# then the entry and the largest icon at the root, where AppImage tools look for them.
run(${CMAKE_COMMAND} --install "${BUILD}" --component desktop --prefix "${APPDIR}/usr")
file(COPY_FILE "${APPDIR}/usr/share/applications/${ID}.desktop" "${APPDIR}/${ID}.desktop")
file(COPY_FILE "${APPDIR}/usr/share/icons/hicolor/256x256/apps/${ID}.png" "${APPDIR}/${ID}.png")
file(CREATE_LINK "${ID}.png" "${APPDIR}/.DirIcon" SYMBOLIC)
file(COPY "${CMAKE_CURRENT_LIST_DIR}/AppRun" DESTINATION "${APPDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The release description: what the shell in this image is and whose signatures it trusts.
# tools/release/release.py reads it back with the runtime's --appimage-extract before it signs.
file(WRITE "${APPDIR}/usr/share/zarn/release.json"
     "{\n  \"version\": \"${VERSION}\",\n  \"updater_pubkey\": \"${PUBKEY}\"\n}\n")
file(CHMOD "${APPDIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)

# Before anything is packed: every ELF file and the runtime within the floor and the platform.
zarn_check_appdir(APPDIR "${APPDIR}" RUNTIME "${RUNTIME}" PLATFORM ${platform} TOLERATED ${TOLERATED})

# zstd at a low level packs the ~30 MB tree in a second or two and still halves it.
set(image "${OUTPUT}.squashfs")
file(REMOVE "${image}")
run(${MKSQUASHFS} "${APPDIR}" "${image}" -root-owned -noappend -comp zstd -Xcompression-level 6 -quiet
    -no-progress)
file(REMOVE "${OUTPUT}.part")
file(COPY_FILE "${RUNTIME}" "${OUTPUT}.part")
# The type-2 magic bytes "AI" 0x02 at offset 8, in the ELF identification's padding, by which
# desktop-integration tools (and the release tool) tell an AppImage from other executables.
execute_process(COMMAND sh -c "printf 'AI\\002' | dd of=\"$1\" bs=1 seek=8 conv=notrunc status=none" sh "${OUTPUT}.part"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not write the AppImage magic bytes into ${OUTPUT}")
endif()
execute_process(COMMAND sh -c "cat \"$1\" >> \"$2\"" sh "${image}" "${OUTPUT}.part" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not append the image to ${OUTPUT}")
endif()
file(REMOVE "${image}")
file(CHMOD "${OUTPUT}.part" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
