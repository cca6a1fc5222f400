# cmake -DGIT=PATH -DSOURCE_DIR=DIR -P: the commit --version names. Its
# scratch directories are in /tmp, outside every checkout.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/version.cmake)
set(failed 0)
function(expect what expected actual)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}: '${actual}', expected '${expected}'")
    set(failed 1 PARENT_SCOPE)
  endif()
endfunction()

# This checkout: git's own abbreviated HEAD (a source archive has none).
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE head RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  set(head unknown)
endif()
thornquarry_commit(${SOURCE_DIR} ${GIT} commit)
expect("this checkout" "${head}" "${commit}")
thornquarry_commit(${SOURCE_DIR} "" commit)
expect("no git" unknown "${commit}")

# Sources outside any checkout, and sources unpacked inside someone else's.
string(RANDOM LENGTH 10 tag)
set(WORK /tmp/thornquarry-version-test-${tag})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/plain ${WORK}/outer/sources)
thornquarry_commit(${WORK}/plain ${GIT} commit)
expect("outside a checkout" unknown "${commit}")
execute_process(COMMAND ${GIT} -C ${WORK}/outer init -q)
execute_process(COMMAND ${GIT} -C ${WORK}/outer -c user.name=t -c user.email=t@example.com
  commit -q --allow-empty -m outer)
thornquarry_commit(${WORK}/outer/sources ${GIT} commit)
expect("inside another checkout" unknown "${commit}")
thornquarry_commit(${WORK}/outer ${GIT} commit)
string(LENGTH "${commit}" length)
expect("that checkout itself: 12 digits" 12 "${length}")

# The header, rewritten only when its text changes.
set(header ${WORK}/version.hpp)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/plain -DVERSION=7.3 -DGIT=${GIT} -DOUTPUT=${header}
  -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/version.cmake)
file(READ ${header} text)
string(FIND "${text}" "#define THORNQUARRY_VERSION \"7.3\"\n#define THORNQUARRY_COMMIT \"unknown\"\n" at)
if(at LESS 0)
  message(SEND_ERROR "the header reads: ${text}")
  set(failed 1)
endif()
execute_process(COMMAND touch -d "2001-01-01 00:00:00" ${header})
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/plain -DVERSION=7.3 -DGIT=${GIT} -DOUTPUT=${header}
  -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/version.cmake)
file(TIMESTAMP ${header} written "%Y" UTC)
expect("the same text is not written again" 2001 "${written}")
file(REMOVE_RECURSE ${WORK})
if(NOT failed)
  message(STATUS "the commit is git's, or unknown outside this checkout")
endif()
