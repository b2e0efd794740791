# SPDX-License-Identifier: Apache-2.0
# Writes OUTPUT_DIR/brivelstone.1.gz, one brivelstone-COMMAND.1.gz per
# command that `PROGRAM --help` lists and one brivelstone-COMMAND-NESTED.1.gz
# per command that `PROGRAM COMMAND --help` lists (brivelstone-index-add),
# each made by help2man from the program's own help, then touches STAMP.
# Usage: cmake -DPROGRAM=... -DVERSION=... -DHELP2MAN=... -DOUTPUT_DIR=...
#              -DSTAMP=... -P generate_man_pages.cmake
cmake_policy(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/run_step.cmake)

# The commands a help text lists: the indented lines of its "Subcommands:"
# section, a name then a summary. Sets OUT (the names) and OUT_summary_NAME.
function(listed_commands help out)
  string(REPLACE ";" "," help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(names "")
  set(in_commands FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Subcommands:")
      set(in_commands TRUE)
    elseif(in_commands AND line MATCHES "^  ([a-z][a-z0-9-]*)  +(.+)$")
      list(APPEND names ${CMAKE_MATCH_1})
      set(${out}_summary_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    elseif(in_commands)
      break()
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The summary is the help's first line after "brivelstone: "; the commands
# are those its help lists, and the commands within each (index add ...)
# those the command's own help lists.
run(${PROGRAM} --help)
string(REGEX REPLACE "\n.*" "" first_line "${run_output}")
string(REGEX REPLACE "^[^:]*: *" "" program_summary "${first_line}")
listed_commands("${run_output}" commands)
if(commands STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help lists no commands:\n${run_output}")
endif()
foreach(command IN LISTS commands)
  set(summary_${command} "${commands_summary_${command}}")
  run(${PROGRAM} ${command} --help)
  listed_commands("${run_output}" nested_${command})
  foreach(nested IN LISTS nested_${command})
    set(summary_${command}-${nested} "${nested_${command}_summary_${nested}}")
  endforeach()
endforeach()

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

# page(NAME WORDS SEE_ALSO): brivelstone-NAME.1.gz from `PROGRAM WORDS --help`.
function(page name words see_also)
  # help2man runs a program by name: a two-line one for each command.
  set(wrapper ${work_dir}/brivelstone-${name})
  file(WRITE ${wrapper} "#!/bin/sh\nexec '${PROGRAM}' ${words} \"$@\"\n")
  file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  man_page(brivelstone-${name} "${summary_${name}}" ${wrapper} "${see_also}")
endfunction()

foreach(command IN LISTS commands)
  set(see_also "\\fBbrivelstone\\fR(1)")
  foreach(nested IN LISTS nested_${command})
    string(APPEND see_also ",\n\\fBbrivelstone-${command}-${nested}\\fR(1)")
  endforeach()
  page(${command} "${command}" "${see_also}")
  foreach(nested IN LISTS nested_${command})
    page(${command}-${nested} "${command} ${nested}"
      "\\fBbrivelstone-${command}\\fR(1),\n\\fBbrivelstone\\fR(1)")
  endforeach()
endforeach()
file(TOUCH ${STAMP})
