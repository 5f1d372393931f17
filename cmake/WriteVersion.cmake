# Writes the version header: the project's version, plus `git describe` when the sources are a
# git checkout. Run at every build; the header changes only when the description does, so only
# the one file that includes it is compiled again.
# In: VERSION, SOURCE_DIR, OUTPUT.
set(description "")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                  OUTPUT_VARIABLE description OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(description "")
  endif()
endif()
set(text "// Generated at build time; do not edit.\n#pragma once\n#define QMX_VERSION \"${VERSION}\"\n#define QMX_GIT_DESCRIPTION \"${description}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
