# Configures and builds examples/consumer, a project of its own that links tarnic::tarnic, and
# runs its program on the sample image. -DSOURCE=<tarnic source> -DBINARY=<scratch folder>
file(REMOVE_RECURSE "${BINARY}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}/examples/consumer" -B "${BINARY}"
                        -DCMAKE_BUILD_TYPE=Debug -DTARNIC_DIR=${SOURCE}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BINARY}" --parallel 2 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build failed: ${rc}")
endif()
execute_process(COMMAND "${BINARY}/label_regions" "${SOURCE}/examples/coins.png" 108 255
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(FIND "${out}" "96 regions\n" at)
if(NOT rc EQUAL 0 OR NOT at EQUAL 0)
  message(FATAL_ERROR "label_regions: status ${rc}, output:\n${out}")
endif()
