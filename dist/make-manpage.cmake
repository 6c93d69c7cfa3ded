# Makes symscan.1 with help2man from the built program's --help and --version output and the
# hand-written sections of the include file.
# Usage: cmake -DSYMSCAN=<program> -DHELP2MAN=<help2man> -DINCLUDE=<file.h2m> -DOUTPUT=<page> -P ...

# The program runs as plain "symscan" (found through PATH) so that the usage line and the target
# list in the page name it that way rather than by its path in the build tree; the C locale keeps
# the page the same whatever the builder's locale.
get_filename_component(program_dir ${SYMSCAN} DIRECTORY)
set(ENV{PATH} "${program_dir}:$ENV{PATH}")
set(ENV{LC_ALL} C)

execute_process(COMMAND symscan --version OUTPUT_VARIABLE version_text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "symscan --version failed: ${status}")
endif()
# help2man takes the first word of the version line for the program's name and the page's title.
# The line begins with the vendor name ("QRV symscan (QRV Quarry) 2.44"), so the page is given the
# line from the program's name on; the copyright and licence lines follow unchanged.
string(REGEX REPLACE "^QRV " "" version_text "${version_text}")

execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1
          "--name=list the symbols of object files, archives and image files"
          --include=${INCLUDE} "--version-string=${version_text}" --output=${OUTPUT} symscan
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "help2man failed: ${status}")
endif()
