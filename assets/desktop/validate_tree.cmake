# cmake -DBUILD=<build dir> -DTREE=<empty dir to install into> -DAPPSTREAMCLI=<path> -P this
# Installs the desktop component into TREE and has AppStream check the tree as a whole.
file(REMOVE_RECURSE ${TREE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${TREE} --component desktop
                RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "installing the desktop component failed")
endif()
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net ${TREE} RESULT_VARIABLE valid)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate-tree failed for ${TREE}")
endif()
