# Runs the layering check on SOURCE_DIR and passes only when the check
# fails and its text holds EXPECTED.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -P ${SCRIPT}
  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(exit_code EQUAL 0)
  message(FATAL_ERROR "the check accepted ${SOURCE_DIR}:\n${out}${err}")
endif()
string(FIND "${out}${err}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected \"${EXPECTED}\" in:\n${out}${err}")
endif()
