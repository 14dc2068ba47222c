# Builds the programs the Wine tests run when one of them is missing (ctest before make).
# A build that exists is used as it is, so this never races another build of the tree.
foreach(program ${PROGRAMS})
  if(NOT EXISTS ${program})
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${TARGETS}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "building ${TARGETS} failed")
    endif()
    break()
  endif()
endforeach()
foreach(program ${PROGRAMS})
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "${program} is missing after the build")
  endif()
endforeach()
