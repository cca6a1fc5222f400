# cmake -P: the module's ARCH for each processor name CMake may report.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/module-arch.cmake)
set(cases
  "aarch64=arm64" "arm64=arm64" "ARM64=arm64" "armv7-a=arm" "armv7l=arm" "arm=arm"
  "x86_64=x64" "AMD64=x64" "i686=x86" "i386=x86" "x86=x86" "riscv64=riscv64"
  "riscv32=" "mips64=" "ppc64le=" "s390x=" "loongarch64=" "=")
set(failed 0)
foreach(case IN LISTS cases)
  string(FIND "${case}" "=" at)
  string(SUBSTRING "${case}" 0 ${at} processor)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${case}" ${from} -1 expected)
  thornquarry_module_arch("${processor}" arch)
  if(NOT arch STREQUAL expected)
    message(SEND_ERROR "processor '${processor}': ARCH '${arch}', expected '${expected}'")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "every processor gets the managers' ARCH or none")
endif()
