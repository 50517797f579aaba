# The tests' temporary folder: STEP=prepare empties it before the tests run,
# STEP=check fails naming whatever the tests left in it, and removes it.
# cmake -DFOLDER=... -DSTEP=prepare|check -P test_temp.cmake
if(STEP STREQUAL "prepare")
  file(REMOVE_RECURSE ${FOLDER})
  file(MAKE_DIRECTORY ${FOLDER})
  return()
endif()
file(GLOB left RELATIVE ${FOLDER} LIST_DIRECTORIES true ${FOLDER}/*)
file(REMOVE_RECURSE ${FOLDER})
if(left)
  list(LENGTH left count)
  list(JOIN left "\n  " names)
  message(FATAL_ERROR "The tests left ${count} files and folders in their temporary folder:\n  ${names}")
endif()
