# drillpad-bench --help: the usage on standard output, nothing on standard error, exit 0, and
# every option the program takes named in it.
execute_process(COMMAND ${BENCH} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--help exited with ${rc}")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "--help wrote on standard error: ${err}")
endif()
foreach(option --questions --classes --engines --session --dir --check --floor --reviews --fit
               --fit-cards --fit-logs --help --version)
  string(FIND "${out}" "${option}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "--help leaves out ${option}:\n${out}")
  endif()
endforeach()
# A wrong option still gets the usage on standard error with exit 2.
execute_process(COMMAND ${BENCH} --bogus RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR err STREQUAL "" OR NOT out STREQUAL "")
  message(FATAL_ERROR "--bogus: exit ${rc}, stdout '${out}', stderr '${err}'")
endif()
