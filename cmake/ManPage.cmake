# Writes a man page from a program's own --help and --version with help2man, so the page never
# drifts from the program. For a program with commands, each command's help ('PROGRAM help CMD')
# becomes a subsection of COMMAND DETAILS.
# In: HELP2MAN, PROGRAM, NAME (the one-line description), OUTPUT, COMMANDS (comma-separated, optional).
set(include "${OUTPUT}.include")
set(text "[SEE ALSO]\nqmx(1), qmxtool(1)\n")
string(REPLACE "," ";" COMMANDS "${COMMANDS}")
if(COMMANDS)
  string(APPEND text "\n[COMMAND DETAILS]\n")
  foreach(command IN LISTS COMMANDS)
    execute_process(COMMAND "${PROGRAM}" help ${command} OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} help ${command} failed")
    endif()
    # Literal text for roff: backslashes doubled, lines kept from being read as requests.
    string(REPLACE "\\" "\\e" help "${help}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
    string(APPEND text ".SS ${command}\n.nf\n${help}.fi\n")
  endforeach()
endif()
file(WRITE "${include}" "${text}")
execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr --section=1 "--name=${NAME}"
                        "--include=${include}" "--output=${OUTPUT}" "${PROGRAM}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}")
endif()
file(REMOVE "${include}")
