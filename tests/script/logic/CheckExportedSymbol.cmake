# Fails unless PROGRAM's dynamic symbol table defines SYMBOL as a function (nm -D).
execute_process(COMMAND "${NM}" -D --defined-only "${PROGRAM}" OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${PROGRAM}")
endif()
if(NOT _symbols MATCHES "[0-9a-f]+ T ${SYMBOL}\n")
  message(FATAL_ERROR "${PROGRAM} does not export ${SYMBOL}")
endif()
