cmake_minimum_required(VERSION 3.25)
# Installs the project into a fresh prefix and builds and runs a consumer that finds it with
# find_package(VarnTerrain). Called with -DBUILD_DIR, -DWORK_DIR, -DCONSUMER_DIR, -DCXX_COMPILER
# and -DGENERATOR.
function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${step} failed (${result}):\n${output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer-build)
file(REMOVE_RECURSE ${prefix} ${consumer_build})
run("Installing" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run("Configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run("Building the consumer" ${CMAKE_COMMAND} --build ${consumer_build})
run("Running the consumer" ${consumer_build}/consumer)
