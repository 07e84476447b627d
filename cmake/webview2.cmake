# The WebView2 SDK of the Windows build: the NuGet package Microsoft.Web.WebView2 at the version that
# cmake/webview2/webview2.csproj pins, restored by scripts/dependencias.sh (--pruebas or --windows) into
# .dependencias/nuget/. Defines the target vorlane_webview2: the SDK's headers and an import library
# for WebView2Loader.dll made with mingw's dlltool (the package's own .lib files are MSVC's), and puts
# the DLL beside the executable, where Windows looks for it first.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/webview2/webview2.csproj VORLANE_WEBVIEW2_LINEA
  REGEX "Include=\"Microsoft.Web.WebView2\"")
string(REGEX MATCH "Version=\"([^\"]+)\"" _ "${VORLANE_WEBVIEW2_LINEA}")
set(VORLANE_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(VORLANE_WEBVIEW2_SDK
  ${PROJECT_SOURCE_DIR}/.dependencias/nuget/microsoft.web.webview2/${VORLANE_WEBVIEW2_VERSION}/build/native
  CACHE PATH "build/native folder of the Microsoft.Web.WebView2 package")
foreach(archivo include/WebView2.h include/WebView2EnvironmentOptions.h x64/WebView2Loader.dll)
  if(NOT EXISTS ${VORLANE_WEBVIEW2_SDK}/${archivo})
    message(FATAL_ERROR "Falta el SDK de WebView2 ${VORLANE_WEBVIEW2_VERSION} (${VORLANE_WEBVIEW2_SDK}/${archivo}): "
      "tráelo con scripts/dependencias.sh --windows")
  endif()
endforeach()

# WebView2.h includes "EventToken.h", which mingw spells in lower case; the build's case-sensitive file
# system needs the other spelling too.
set(VORLANE_WEBVIEW2_CUNAS ${CMAKE_BINARY_DIR}/terceros/webview2)
file(WRITE ${VORLANE_WEBVIEW2_CUNAS}/EventToken.h "#include <eventtoken.h>\n")

find_program(VORLANE_DLLTOOL NAMES ${VORLANE_MINGW}-dlltool x86_64-w64-mingw32-dlltool REQUIRED)
set(VORLANE_WEBVIEW2_IMPORTACION ${CMAKE_BINARY_DIR}/terceros/libWebView2Loader.a)
add_custom_command(OUTPUT ${VORLANE_WEBVIEW2_IMPORTACION}
  COMMAND ${VORLANE_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/cmake/webview2/WebView2Loader.def
          -D WebView2Loader.dll -l ${VORLANE_WEBVIEW2_IMPORTACION}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/webview2/WebView2Loader.def
  COMMENT "Biblioteca de importación de WebView2Loader.dll"
  VERBATIM)
set(VORLANE_WEBVIEW2_DLL ${CMAKE_BINARY_DIR}/WebView2Loader.dll)
add_custom_command(OUTPUT ${VORLANE_WEBVIEW2_DLL}
  COMMAND ${CMAKE_COMMAND} -E copy ${VORLANE_WEBVIEW2_SDK}/x64/WebView2Loader.dll ${VORLANE_WEBVIEW2_DLL}
  DEPENDS ${VORLANE_WEBVIEW2_SDK}/x64/WebView2Loader.dll
  VERBATIM)
add_custom_target(vorlane_webview2_archivos DEPENDS ${VORLANE_WEBVIEW2_IMPORTACION} ${VORLANE_WEBVIEW2_DLL})

add_library(vorlane_webview2 INTERFACE)
add_dependencies(vorlane_webview2 vorlane_webview2_archivos)
target_include_directories(vorlane_webview2 SYSTEM INTERFACE ${VORLANE_WEBVIEW2_SDK}/include ${VORLANE_WEBVIEW2_CUNAS})
target_link_libraries(vorlane_webview2 INTERFACE ${VORLANE_WEBVIEW2_IMPORTACION})
install(FILES ${VORLANE_WEBVIEW2_SDK}/x64/WebView2Loader.dll DESTINATION bin)
