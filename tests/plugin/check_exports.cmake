# Checks a built plug-in's dynamic section: FGInit its one export, the libraries it needs by
# soname, and no symbol binding inside the library.
# -DREADELF=<readelf> -DPLUGIN=<library> -DHOST=<host soname> -DOTHER_HOST=<soname it must not need>
# -DSDK=<SDK soname>
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} --wide --dyn-syms ${PLUGIN}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf --dyn-syms ${PLUGIN} failed")
endif()
execute_process(COMMAND ${READELF} --wide --dynamic ${PLUGIN}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf --dynamic ${PLUGIN} failed")
endif()

# Symbol lines: Num: Value Size Type Bind Vis Ndx Name. Defined = Ndx other than UND.
string(REPLACE "\n" ";" lines "${symbols}")
set(own "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK|UNIQUE) +DEFAULT +([A-Z0-9]+) +([^ @]+)")
    if(NOT CMAKE_MATCH_2 STREQUAL "UND")
      list(APPEND own ${CMAKE_MATCH_3})
    endif()
  endif()
endforeach()
if(NOT own STREQUAL "FGInit")
  message(FATAL_ERROR "exported symbols of its own: '${own}', expected only FGInit")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" needed_lines "${dynamic}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\].*" "\\1" name "${line}")
  list(APPEND needed ${name})
endforeach()
foreach(required IN ITEMS ${HOST} ${SDK})  # SDK empty: a foreign SDK, soname unknown
  if(NOT required IN_LIST needed)
    message(FATAL_ERROR "DT_NEEDED lacks ${required}: ${needed}")
  endif()
endforeach()
if(OTHER_HOST IN_LIST needed)
  message(FATAL_ERROR "DT_NEEDED names the other host ${OTHER_HOST}: ${needed}")
endif()
if(dynamic MATCHES "\\(SYMBOLIC\\)" OR dynamic MATCHES "\\(FLAGS\\)[^\n]*SYMBOLIC")
  message(FATAL_ERROR "symbols are bound inside the plug-in (SYMBOLIC)")
endif()
message(STATUS "${PLUGIN}: exports FGInit only; needs ${needed}")
