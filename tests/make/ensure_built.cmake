# Builds brivel-make (always: it is cheap and may be out of date) and the stub (only when
# it is missing) in the build tree BINARY_DIR.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target brivel-make RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building brivel-make failed")
endif()
if(NOT EXISTS ${STUB})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target ${TARGET} RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS ${STUB})
    message(FATAL_ERROR "the stub ${STUB} could not be built")
  endif()
endif()
