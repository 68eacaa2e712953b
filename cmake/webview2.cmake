# The WebView2 SDK for the Windows window: restored once from NuGet with the
# ordinary dotnet client into the build folder, and kept there.
#
# Defines the target sorvik_webview2_sdk (its headers, as system headers so
# the project's warnings stay on the project's code) and the variables
# SORVIK_WEBVIEW2_LOADER (the x64 WebView2Loader.dll that ships beside the
# program) and SORVIK_WEBVIEW2_LICENSE (its licence text, which ships too).
set(SORVIK_WEBVIEW2_VERSION 1.0.4314.35)

set(webview2_cache ${PROJECT_BINARY_DIR}/nuget)
set(webview2_root ${webview2_cache}/microsoft.web.webview2/${SORVIK_WEBVIEW2_VERSION})
set(webview2_header ${webview2_root}/build/native/include/WebView2.h)
if(NOT EXISTS ${webview2_header})
  find_program(SORVIK_DOTNET dotnet REQUIRED)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${SORVIK_WEBVIEW2_VERSION} into ${webview2_cache}")
  file(MAKE_DIRECTORY ${webview2_cache})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
            ${SORVIK_DOTNET} package download Microsoft.Web.WebView2@${SORVIK_WEBVIEW2_VERSION}
            --output ${webview2_cache}
    WORKING_DIRECTORY ${webview2_cache}
    RESULT_VARIABLE restore_status
    OUTPUT_VARIABLE restore_output
    ERROR_VARIABLE restore_output)
  if(NOT restore_status EQUAL 0 OR NOT EXISTS ${webview2_header})
    message(FATAL_ERROR "Could not restore Microsoft.Web.WebView2 ${SORVIK_WEBVIEW2_VERSION}:\n${restore_output}")
  endif()
endif()

set(SORVIK_WEBVIEW2_LOADER ${webview2_root}/build/native/x64/WebView2Loader.dll)
set(SORVIK_WEBVIEW2_LICENSE ${webview2_root}/LICENSE.txt)

add_library(sorvik_webview2_sdk INTERFACE)
# The shim folder comes first: the SDK's header asks for "EventToken.h".
target_include_directories(sorvik_webview2_sdk SYSTEM INTERFACE ${PROJECT_SOURCE_DIR}/src/shell/windows/include
                                                                  ${webview2_root}/build/native/include)

# Beside the program, as they ship.
configure_file(${SORVIK_WEBVIEW2_LOADER} ${PROJECT_BINARY_DIR}/WebView2Loader.dll COPYONLY)
configure_file(${SORVIK_WEBVIEW2_LICENSE} ${PROJECT_BINARY_DIR}/WebView2-LICENSE.txt COPYONLY)
