# The live command (emccd-acq live) serves its page over HTTP with Debian's cpp-httplib; the page
# (web/) is embedded at build time. Without the library for this architecture the tool is built
# without the command. Sets EMCCD_ACQ_LIVE and defines emccd_live_assets and emccd_httplib.
find_path(EMCCD_HTTPLIB_INCLUDE_DIR httplib.h)
find_library(EMCCD_HTTPLIB_LIBRARY cpp-httplib)
if(NOT EMCCD_HTTPLIB_INCLUDE_DIR OR NOT EMCCD_HTTPLIB_LIBRARY)
  set(EMCCD_ACQ_LIVE OFF)
  message(STATUS "emccd-acq live skipped: cpp-httplib not found for this architecture "
                 "(apt-get install libcpp-httplib-dev, or libcpp-httplib-dev:i386)")
  return()
endif()
set(EMCCD_ACQ_LIVE ON)

# Debian's library is compiled with these features; its classes' layout depends on them.
add_library(emccd_httplib INTERFACE)
target_include_directories(emccd_httplib INTERFACE ${EMCCD_HTTPLIB_INCLUDE_DIR})
target_compile_definitions(emccd_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT
                           CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
find_package(Threads REQUIRED)
target_link_libraries(emccd_httplib INTERFACE ${EMCCD_HTTPLIB_LIBRARY} Threads::Threads)

set(EMCCD_WEB_FILES index.html live.css live.js)
set(web_dir ${PROJECT_SOURCE_DIR}/web)
list(TRANSFORM EMCCD_WEB_FILES PREPEND ${web_dir}/ OUTPUT_VARIABLE web_paths)
set(assets ${CMAKE_CURRENT_BINARY_DIR}/LiveAssets.cpp)
add_custom_command(OUTPUT ${assets}
    COMMAND ${CMAKE_COMMAND} -DBASE=${web_dir} "-DFILES=${EMCCD_WEB_FILES}"
            -DOUTPUT=${assets} -P ${web_dir}/EmbedAssets.cmake
    DEPENDS ${web_paths} ${web_dir}/EmbedAssets.cmake
    COMMENT "Embedding the live view's page" VERBATIM)
add_library(emccd_live_assets STATIC ${assets})
target_include_directories(emccd_live_assets PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

set(EMCCD_ACQ_LIVE_SOURCES LiveCommand.cpp LiveCamera.cpp LivePanel.cpp LiveSettings.cpp
    LiveRecording.cpp LiveRates.cpp LiveServer.cpp LiveRequests.cpp LiveHttp.cpp)
