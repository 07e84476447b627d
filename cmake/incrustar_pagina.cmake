# Writes a C++ source holding the page files, keyed by their path at the page's root ("/index.html").
# In the text files the placeholder @VORLANE_SITIO@ becomes the maker's host.
# Run with: cmake -DCARPETA=<dist> -DARCHIVOS=<name|name|...> -DSITIO=<host> -DSALIDA=<file.cpp> -P <this>
# The output is replaced only when its content changes, so an unchanged page rebuilds nothing.

string(REPLACE "|" ";" ARCHIVOS "${ARCHIVOS}")
set(temporal "${SALIDA}.nuevo")
set(texto_temporal "${SALIDA}.texto")

set(fuente "// Generated from the page files at build time; do not edit.\n")
string(APPEND fuente "#include \"ventana/recursos_pagina.h\"\n\nnamespace vorlane {\n\nnamespace {\n\n")
set(tabla "")
set(indice 0)
foreach(nombre IN LISTS ARCHIVOS)
  set(archivo "${CARPETA}/${nombre}")
  if(nombre MATCHES "\\.(html|js|css|svg|json)$")
    file(READ "${archivo}" contenido)
    string(REPLACE "@VORLANE_SITIO@" "${SITIO}" contenido "${contenido}")
    file(WRITE "${texto_temporal}" "${contenido}")
    file(READ "${texto_temporal}" hex HEX)
    file(REMOVE "${texto_temporal}")
  else()
    file(READ "${archivo}" hex HEX)
  endif()
  string(LENGTH "${hex}" largo_hex)
  math(EXPR largo "${largo_hex} / 2")
  # A line break every 24 bytes keeps the generated lines short.
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
         "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # One extra NUL keeps an empty file a valid array; it is not part of the file's length.
  string(APPEND fuente "const char k${indice}[] = {\n${bytes}'\\0'};\n\n")
  string(APPEND tabla "    {\"/${nombre}\", std::string_view(k${indice}, ${largo})},\n")
  math(EXPR indice "${indice} + 1")
endforeach()

if(indice EQUAL 0)
  string(APPEND fuente "constexpr RecursoPagina kRecursos[] = {{\"\", {}}};\nconstexpr std::size_t kCuantos = 0;\n")
else()
  string(APPEND fuente "const RecursoPagina kRecursos[] = {\n${tabla}};\n")
  string(APPEND fuente "constexpr std::size_t kCuantos = ${indice};\n")
endif()
string(APPEND fuente "\n}  // namespace\n\n")
string(APPEND fuente "std::span<const RecursoPagina> recursos_pagina() { return {kRecursos, kCuantos}; }\n\n")
string(APPEND fuente "}  // namespace vorlane\n")

file(WRITE "${temporal}" "${fuente}")
file(COPY_FILE "${temporal}" "${SALIDA}" ONLY_IF_DIFFERENT)
file(REMOVE "${temporal}")
