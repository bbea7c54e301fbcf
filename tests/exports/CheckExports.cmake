cmake_minimum_required(VERSION 3.25)
# Checks the dynamic symbols of libVarnTerrain.so: the 31 C functions of the interface are all
# there by their C names, and nothing else of ours is visible except the exported classes.
# Called with -DLIBRARY=<library> -DNM=<nm>.
set(interface
  terrainInitialize terrainCreate terrainDestroy terrainInitializeInstance
  terrainSetWorldOptions terrainSetUpdateOptions terrainSetRenderOptions terrainSetDebugOptions
  terrainSetParameters terrainSetCustomParameters terrainSetImageryEnabled terrainSetRasterSources
  terrainInvalidateTile terrainInvalidateRasterSource terrainDisposeRasterSource oceanSetOptions
  terrainUpdate terrainPreRender terrainRender terrainDepthRender oceanRender terrainPostRender
  terrainReset terrainRequiresRedraw
  terrainPostQuery terrainProcessQueries terrainRayPick terrainGetNearestSample terrainGetBounds
  terrainGetTerrainMetrics terrainGetEffectParameters)
# Mangled-name prefixes of the exported classes (members, constructors, const members, vtables).
set(exported_classes GeodeticExtent RasterLevel ClipmapLevel TextureOrigin)

if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(found_interface "")
set(problems "")
foreach(line ${lines})
  string(REGEX MATCH "^[^ ]+" symbol "${line}")
  if(symbol STREQUAL "")
    continue()
  endif()
  if(symbol MATCHES "^_Z")
    # A C++ symbol of ours lives in the namespace Varn; it must belong to an exported class.
    if(symbol MATCHES "^_Z(T[VIS])?N(K)?4Varn")
      set(allowed FALSE)
      foreach(class ${exported_classes})
        string(LENGTH "${class}" length)
        if(symbol MATCHES "^_Z(T[VIS])?N(K)?4Varn${length}${class}")
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        list(APPEND problems "exported internal symbol ${symbol}")
      endif()
    endif()
  elseif(symbol IN_LIST interface)
    list(APPEND found_interface ${symbol})
  elseif(NOT symbol MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
    list(APPEND problems "unexpected C symbol ${symbol}")
  endif()
endforeach()

foreach(function ${interface})
  if(NOT function IN_LIST found_interface)
    list(APPEND problems "missing interface function ${function}")
  endif()
endforeach()
list(LENGTH interface expected)
if(NOT expected EQUAL 31)
  list(APPEND problems "the interface list holds ${expected} names, not 31")
endif()

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
message(STATUS "${LIBRARY} exports the 31 interface functions and only the exported classes besides")
