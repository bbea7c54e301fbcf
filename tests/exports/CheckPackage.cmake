cmake_minimum_required(VERSION 3.25)
# Installs the package without its host (components "runtime" and "development") into a fresh
# prefix, checks its layout, and builds and runs a consumer that finds it with
# find_package(VarnTerrain); then installs the host component and runs the installed program, which
# must find its effects in the package's effect folder. Called with -DBUILD_DIR, -DWORK_DIR,
# -DCONSUMER_DIR, -DCXX_COMPILER, -DGENERATOR, -DVERSION, -DLIBDIR (the install library folder) and
# -DHOST (ON when the tree builds varn-terrain).
function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${step} failed (${result}):\n${output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer-build)
file(REMOVE_RECURSE ${prefix} ${consumer_build} ${WORK_DIR}/host-out)
foreach(component runtime development)
  run("Installing ${component}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component})
endforeach()

string(REGEX MATCH "^[0-9]+" major ${VERSION})
set(expected
  ${LIBDIR}/libVarnTerrain.so ${LIBDIR}/libVarnTerrain.so.${major} ${LIBDIR}/libVarnTerrain.so.${VERSION}
  ${LIBDIR}/libVarnRenderingGL.so.${major} ${LIBDIR}/libVarnRendering.so.${major} ${LIBDIR}/libVarnFoundation.so.${major}
  ${LIBDIR}/cmake/VarnTerrain/VarnTerrainConfig.cmake include/Varn/Terrain.h
  share/VarnTerrain/Terrain/ClipmapUpdateVS.glsl share/VarnTerrain/Terrain/FourierTransformPS.glsl
  share/VarnTerrain/Terrain/ShaderParameters.glsl share/VarnTerrain/Terrain/OceanParameters.glsl
  share/VarnTerrain/Effects/README.md share/VarnTerrain/Effects/TerrainVS.glsl
  share/VarnTerrain/Effects/TerrainColorPS.glsl share/VarnTerrain/Effects/TerrainDepthPS.glsl
  share/VarnTerrain/Effects/OceanVS.glsl share/VarnTerrain/Effects/OceanPS.glsl)
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the installed package has no ${file}")
  endif()
endforeach()
if(EXISTS ${prefix}/bin/varn-terrain)
  message(FATAL_ERROR "the host program was installed without its component")
endif()

run("Configuring the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run("Building the consumer" ${CMAKE_COMMAND} --build ${consumer_build})
run("Running the consumer" ${consumer_build}/consumer)

if(HOST)
  run("Installing the host" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component host)
  # Without VARN_EFFECT_PATH and away from the build tree: the effects come from share/VarnTerrain.
  run("Running the installed host" ${CMAKE_COMMAND} -E env --unset=VARN_EFFECT_PATH
    ${prefix}/bin/varn-terrain levels --frames 3 --clipmap-size 31 --threads 1 --out ${WORK_DIR}/host-out)
endif()
