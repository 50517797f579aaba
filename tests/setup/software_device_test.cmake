# Which loader file of the software Vulkan device the build picks, over
# folders laid out as machines of several architectures have them.
# cmake -P software_device_test.cmake, its folders made in $TMPDIR.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/software_device.cmake)

if(NOT DEFINED ENV{TMPDIR})
  message(FATAL_ERROR "TMPDIR names the folder this check may fill")
endif()
string(RANDOM LENGTH 8 tag)
set(SCRATCH $ENV{TMPDIR}/software-device-${tag})
set(failures 0)

# check(<case> <processor> <library architecture> <expected file or "">
#       <file>=<library folder> ...)
function(check what processor architecture expected)
  set(folder ${SCRATCH}/case)
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  foreach(entry IN LISTS ARGN)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 library)
    file(WRITE ${folder}/${name}
         "{\"ICD\":{\"api_version\":\"1.3\",\"library_path\":\"/usr/lib/${library}/libvulkan_lvp.so\"},\"file_format_version\":\"1.0.0\"}\n")
  endforeach()
  quorl_find_software_device(found FOLDERS ${folder} PROCESSOR "${processor}"
                             LIBRARY_ARCHITECTURE "${architecture}")
  if(expected)
    set(expected ${folder}/${expected})
  endif()
  if(NOT found STREQUAL expected)
    message(SEND_ERROR "${what}: found \"${found}\", expected \"${expected}\"")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

check("an x86-64 machine" x86_64 x86_64-linux-gnu lvp_icd.x86_64.json
      lvp_icd.x86_64.json=x86_64-linux-gnu intel_icd.x86_64.json=x86_64-linux-gnu)
check("an arm64 machine" aarch64 aarch64-linux-gnu lvp_icd.aarch64.json
      lvp_icd.aarch64.json=aarch64-linux-gnu)
check("an x86-64 machine with the 32-bit drivers as well" x86_64 x86_64-linux-gnu
      lvp_icd.x86_64.json lvp_icd.i686.json=i386-linux-gnu lvp_icd.x86_64.json=x86_64-linux-gnu)
check("an arm64 machine with the 32-bit drivers as well" aarch64 aarch64-linux-gnu
      lvp_icd.aarch64.json lvp_icd.armhf.json=arm-linux-gnueabihf
      lvp_icd.aarch64.json=aarch64-linux-gnu)
# uname's name and Debian's differ on some machines (armv7l and arm,
# ppc64le and powerpc64le).
check("a file named otherwise, its library in ours" ppc64le powerpc64le-linux-gnu
      lvp_icd.powerpc64le.json lvp_icd.powerpc64le.json=powerpc64le-linux-gnu)
check("a file named otherwise beside another machine's" armv7l arm-linux-gnueabihf
      lvp_icd.arm.json lvp_icd.aarch64.json=aarch64-linux-gnu lvp_icd.arm.json=arm-linux-gnueabihf)
check("a build whose library folder is not known" aarch64 ""
      lvp_icd.aarch64.json lvp_icd.x86_64.json=x86_64-linux-gnu
      lvp_icd.aarch64.json=aarch64-linux-gnu)
check("only another machine's drivers" aarch64 aarch64-linux-gnu ""
      lvp_icd.x86_64.json=x86_64-linux-gnu lvp_icd.i686.json=i386-linux-gnu)
check("no software device" x86_64 x86_64-linux-gnu "" intel_icd.x86_64.json=x86_64-linux-gnu)

file(REMOVE_RECURSE ${SCRATCH})
if(failures)
  message(FATAL_ERROR "${failures} of the cases picked the wrong file")
endif()
