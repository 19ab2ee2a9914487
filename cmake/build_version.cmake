# Writes the build constants of the version record from the source revision: short hash, commit
# time (Unix seconds, UTC) and number of changed files; all 0 outside a git work tree. Run at
# build time (cmake -P) so the constants follow the tree; the header is rewritten only when a
# value changes, so an unchanged tree does not rebuild.
#   -DSRC=<source dir> -DOUT=<header>
set(hash 0)
set(stamp 0)
set(dirty 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE h RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND h MATCHES "^[0-9a-f]+$")
    set(hash "0x${h}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} log -1 --format=%ct
                    OUTPUT_VARIABLE t OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(t MATCHES "^[0-9]+$")
      set(stamp ${t})
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE st ERROR_QUIET)
    string(REGEX MATCHALL "\n" lines "\n${st}")
    list(LENGTH lines n)
    math(EXPR dirty "${n} - 1")
    if(st STREQUAL "")
      set(dirty 0)
    endif()
  endif()
endif()
set(text "#pragma once\n// Generated at build time from the source revision.\n#define VERSION_SHORT_HASH ${hash}u\n#define VERSION_TIMESTAMP ${stamp}u\n#define VERSION_UNCOMMITED_FILES ${dirty}u\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
