# The Windows executable's resources: one icon group made at build time from the program icon's six
# PNG images (dist/iconos, drawn by scripts/dibujar_icono.py), the manifest (common controls 6,
# asInvoker, per-monitor DPI awareness, UTF-8 code page) and the version resource (1.0.0.0, "Vorlane
# USB"). The program is a window program (no console of its own).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VORLANE_ICONOS_PNG)
foreach(lado 16 32 48 64 128 256)
  list(APPEND VORLANE_ICONOS_PNG ${PROJECT_SOURCE_DIR}/dist/iconos/${lado}.png)
endforeach()
set(VORLANE_ICONO_WINDOWS ${CMAKE_BINARY_DIR}/generado/windows/vorlane-usb.ico)
add_custom_command(OUTPUT ${VORLANE_ICONO_WINDOWS}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/icono_windows.py ${VORLANE_ICONO_WINDOWS}
          ${VORLANE_ICONOS_PNG}
  DEPENDS ${VORLANE_ICONOS_PNG} ${PROJECT_SOURCE_DIR}/scripts/icono_windows.py
  COMMENT "Icono del programa para Windows"
  VERBATIM)
set(VORLANE_MANIFIESTO_WINDOWS ${CMAKE_BINARY_DIR}/generado/windows/vorlane-usb.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/plataforma/windows/vorlane-usb.manifest.in ${VORLANE_MANIFIESTO_WINDOWS}
  @ONLY)
set(VORLANE_RECURSOS_WINDOWS ${CMAKE_BINARY_DIR}/generado/windows/recursos.rc)
configure_file(${PROJECT_SOURCE_DIR}/src/plataforma/windows/recursos.rc.in ${VORLANE_RECURSOS_WINDOWS} @ONLY)
set_source_files_properties(${VORLANE_RECURSOS_WINDOWS} PROPERTIES
  OBJECT_DEPENDS "${VORLANE_ICONO_WINDOWS};${VORLANE_MANIFIESTO_WINDOWS}")
enable_language(RC)
target_sources(vorlane-usb PRIVATE ${VORLANE_RECURSOS_WINDOWS})
set_target_properties(vorlane-usb PROPERTIES WIN32_EXECUTABLE TRUE)
