cmake_minimum_required(VERSION 3.25)
# Runs the sanitizer canary with one fault and passes only when the sanitizer reported it and the
# program failed because of it. Called with -DCANARY=<program> -DFAULT=<kind> -DREPORT=<regex>.
execute_process(COMMAND ${CANARY} ${FAULT} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "The '${FAULT}' fault did not fail the program:\n${output}")
endif()
if(NOT output MATCHES "${REPORT}")
  message(FATAL_ERROR "The '${FAULT}' fault failed without the expected report '${REPORT}':\n${output}")
endif()
