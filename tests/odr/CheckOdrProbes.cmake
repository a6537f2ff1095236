# Runs the one-definition check on the two probe libraries: it must fail and print exactly the
# expected findings (every second definition, nothing of what both libraries share correctly).
execute_process(COMMAND "${PYTHON}" "${CHECK}" --sources "${SOURCES}" ${LIBS} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out)
file(READ "${EXPECTED}" _expected)
if(NOT _rc EQUAL 1)
  message(FATAL_ERROR "odr-check exited with ${_rc}, expected 1:\n${_out}")
endif()
if(NOT _out STREQUAL _expected)
  message(FATAL_ERROR "odr-check printed:\n${_out}\nexpected:\n${_expected}")
endif()
