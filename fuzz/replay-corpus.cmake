# Replays the committed corpus of one fuzz target (ctest's fuzz-replay/<target>): unpacks the
# archive fuzz/corpus/<target>.tar.gz into a fresh folder of the build tree, copies the readable
# regression inputs of fuzz/corpus/<target>/ beside them, and runs the replay program over the
# folder.
#
# cmake -DREPLAY=<program> -DARCHIVE=<tar.gz> -DREADABLE=<folder> -DINPUTS=<folder>
#       -P replay-corpus.cmake
file(REMOVE_RECURSE "${INPUTS}")
file(MAKE_DIRECTORY "${INPUTS}")
if(EXISTS "${ARCHIVE}")
  file(ARCHIVE_EXTRACT INPUT "${ARCHIVE}" DESTINATION "${INPUTS}")
endif()
if(IS_DIRECTORY "${READABLE}")
  file(GLOB readable LIST_DIRECTORIES false "${READABLE}/*")
  file(COPY ${readable} DESTINATION "${INPUTS}")
endif()
execute_process(COMMAND "${REPLAY}" "${INPUTS}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${REPLAY} ${INPUTS}: ${status}")
endif()
