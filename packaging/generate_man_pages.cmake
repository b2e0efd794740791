# SPDX-License-Identifier: Apache-2.0
# Writes OUTPUT_DIR/brivelstone.1.gz and one brivelstone-COMMAND.1.gz per
# command that `PROGRAM --help` lists, each made by help2man from the
# program's own help, then touches STAMP.
# Usage: cmake -DPROGRAM=... -DVERSION=... -DHELP2MAN=... -DOUTPUT_DIR=...
#              -DSTAMP=... -P generate_man_pages.cmake
cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/run_step.cmake)

# The summary is the help's first line after "brivelstone: "; the commands
# are the indented lines of its "Subcommands:" section, a name then a summary.
run(${PROGRAM} --help)
string(REPLACE ";" "," help "${run_output}")
string(REPLACE "\n" ";" lines "${help}")
list(GET lines 0 first_line)
string(REGEX REPLACE "^[^:]*: *" "" program_summary "${first_line}")
set(commands "")
set(in_commands FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Subcommands:")
    set(in_commands TRUE)
  elseif(in_commands AND line MATCHES "^  ([a-z][a-z0-9-]*)  +(.+)$")
    list(APPEND commands ${CMAKE_MATCH_1})
    set(summary_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  elseif(in_commands)
    break()
  endif()
endforeach()
if(commands STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help lists no commands:\n${run_output}")
endif()

# The pages alone in OUTPUT_DIR (it is installed as it is), help2man's inputs beside it.
set(work_dir ${OUTPUT_DIR}-work)
file(REMOVE_RECURSE ${OUTPUT_DIR} ${work_dir})
file(MAKE_DIRECTORY ${OUTPUT_DIR} ${work_dir})

# man_page(NAME SUMMARY COMMAND SEE_ALSO): NAME.1.gz from `COMMAND --help`,
# where COMMAND is a one-word program (help2man names the page after it).
function(man_page name summary command see_also)
  set(include_file ${work_dir}/${name}.h2m)
  file(WRITE ${include_file} "[SEE ALSO]\n${see_also}\n")
  run(${HELP2MAN} --no-info --section=1 --version-string=${VERSION}
      "--name=${summary}" --include=${include_file} --output=${OUTPUT_DIR}/${name}.1 ${command})
  # gzip -n: no name or time stamp in the file, so equal pages give equal bytes.
  run(gzip -9nf ${OUTPUT_DIR}/${name}.1)
endfunction()

set(command_pages "")
foreach(command IN LISTS commands)
  list(APPEND command_pages "\\fBbrivelstone-${command}\\fR(1)")
endforeach()
list(JOIN command_pages ",\n" command_pages)
man_page(brivelstone "${program_summary}" ${PROGRAM} "${command_pages}")

foreach(command IN LISTS commands)
  # help2man runs a program by name: a two-line one for each command.
  set(wrapper ${work_dir}/brivelstone-${command})
  file(WRITE ${wrapper} "#!/bin/sh\nexec '${PROGRAM}' ${command} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  man_page(brivelstone-${command} "${summary_${command}}" ${wrapper} "\\fBbrivelstone\\fR(1)")
endforeach()
file(TOUCH ${STAMP})
