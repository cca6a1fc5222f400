# The root managers' name (their installer's ARCH) for a processor as CMake
# names it: arm, arm64, x86, x64 or riscv64. A processor they do not name
# gives "", and no module zip is built for it, so a zip never claims binaries
# for another processor.
function(thornquarry_module_arch processor out)
  string(TOLOWER "${processor}" p)
  if(p MATCHES "^(aarch64|arm64)$")
    set(arch arm64)
  elseif(p MATCHES "^arm")
    set(arch arm)
  elseif(p MATCHES "^(x86_64|amd64|x64)$")
    set(arch x64)
  elseif(p MATCHES "^(i[3-6]86|x86)$")
    set(arch x86)
  elseif(p STREQUAL "riscv64")
    set(arch riscv64)
  else()
    set(arch "")
  endif()
  set(${out} "${arch}" PARENT_SCOPE)
endfunction()
