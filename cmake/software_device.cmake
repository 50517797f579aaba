# Mesa's software Vulkan device, which every window test runs on whatever the
# machine has. Its loader file is named for the machine's architecture
# (lvp_icd.x86_64.json, lvp_icd.aarch64.json, ...), and a machine with more
# than one architecture's drivers has several: the one whose library lies in
# this build's library folder is ours.
#
# quorl_find_software_device(OUT [FOLDERS dir ...] [PROCESSOR name]
#                            [LIBRARY_ARCHITECTURE name])
# sets OUT to the file, or to "" when the machine has none that fits.
function(quorl_find_software_device out)
  cmake_parse_arguments(D "" "PROCESSOR;LIBRARY_ARCHITECTURE" "FOLDERS" ${ARGN})
  if(NOT D_FOLDERS)
    set(D_FOLDERS /usr/share/vulkan/icd.d /usr/local/share/vulkan/icd.d /etc/vulkan/icd.d)
  endif()
  if(NOT DEFINED D_PROCESSOR)
    set(D_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  if(NOT DEFINED D_LIBRARY_ARCHITECTURE)
    set(D_LIBRARY_ARCHITECTURE "${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(candidates)
  foreach(folder IN LISTS D_FOLDERS)
    file(GLOB found ${folder}/lvp_icd*.json)
    list(SORT found)
    list(APPEND candidates ${found})
  endforeach()
  set(by_name "")
  set(by_library "")
  foreach(candidate IN LISTS candidates)
    get_filename_component(name ${candidate} NAME)
    if(D_PROCESSOR AND name STREQUAL "lvp_icd.${D_PROCESSOR}.json" AND NOT by_name)
      set(by_name ${candidate})
    endif()
    file(READ ${candidate} text)
    string(JSON library ERROR_VARIABLE no_library GET "${text}" ICD library_path)
    if(NOT no_library AND D_LIBRARY_ARCHITECTURE AND NOT by_library
       AND library MATCHES "/${D_LIBRARY_ARCHITECTURE}/")
      set(by_library ${candidate})
    endif()
  endforeach()
  list(LENGTH candidates count)
  if(by_library)
    set(${out} ${by_library} PARENT_SCOPE)
  elseif(by_name)
    set(${out} ${by_name} PARENT_SCOPE)
  elseif(count EQUAL 1)
    set(${out} ${candidates} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# quorl_software_device_library(OUT file): the library that the loader file
# `file` names.
function(quorl_software_device_library out file)
  file(READ ${file} text)
  string(JSON library GET "${text}" ICD library_path)
  set(${out} ${library} PARENT_SCOPE)
endfunction()
