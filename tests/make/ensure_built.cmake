# Builds brivel-make and brivel-extract (always: they are cheap and may be out of date) and
# the stub (only when it is missing) in the build tree BINARY_DIR.
foreach(tool brivel-make brivel-extract)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${tool} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building ${tool} failed")
  endif()
endforeach()
if(NOT EXISTS ${STUB})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${TARGET} RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS ${STUB})
    message(FATAL_ERROR "the stub ${STUB} could not be built")
  endif()
endif()
