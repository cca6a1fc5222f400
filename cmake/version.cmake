# The commit a build comes from, for each program's --version. Included by the
# build for the function; run as a script (cmake -P) at every build to write
# the header, which is rewritten only when its text changes, so a build at
# the same commit compiles nothing again.
#
#   cmake -DSOURCE_DIR=DIR -DVERSION=X.Y -DGIT=PATH -DOUTPUT=FILE -P version.cmake

# The abbreviated commit of the checkout whose top is `source_dir`, or
# "unknown": no git, no checkout (a source archive), or a checkout of
# something else that merely holds the sources.
function(thornquarry_commit source_dir git out_var)
  set(commit unknown)
  if(git)
    execute_process(COMMAND ${git} -C ${source_dir} rev-parse --show-toplevel --short=12 HEAD
      OUTPUT_VARIABLE answer RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      string(REPLACE "\n" ";" answer "${answer}")
      list(GET answer 0 top)
      list(GET answer 1 head)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${source_dir}" source)
      if(top STREQUAL source)
        set(commit ${head})
      endif()
    endif()
  endif()
  set(${out_var} ${commit} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND OUTPUT)
  thornquarry_commit("${SOURCE_DIR}" "${GIT}" commit)
  set(text "#pragma once\n// Written by cmake/version.cmake at each build.\n"
    "#define THORNQUARRY_VERSION \"${VERSION}\"\n#define THORNQUARRY_COMMIT \"${commit}\"\n")
  string(CONCAT text ${text})
  set(old "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
  endif()
endif()
