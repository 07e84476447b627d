# Desktop integration beyond the menu entry (polkit action, scalable icon, AppStream metadata) and the
# Debian package that `cpack -G DEB` builds from the build folder.

# Date of the release that the project's version names; change both together.
set(VORLANE_FECHA_VERSION "2026-12-17")

# The polkit action of the helper: pkexec shows its message when it starts the installed program with
# "--ayudante". Action ids are lower case.
string(TOLOWER "${VORLANE_ID}.ayudante" VORLANE_ACCION_POLKIT)
# Kept in the cache too, where scripts/probar_paquete.sh reads it.
set(VORLANE_ACCION_POLKIT "${VORLANE_ACCION_POLKIT}" CACHE INTERNAL "polkit action of the helper")
# The policy names the installed program by its absolute path, which only the install step knows
# (`cmake --install --prefix`, or /usr inside the package), so it is written then.
set(VORLANE_POLITICA ${PROJECT_BINARY_DIR}/politica/${VORLANE_ID}.policy)
install(CODE "
  set(VORLANE_ID [==[${VORLANE_ID}]==])
  set(VORLANE_SITIO [==[${VORLANE_SITIO}]==])
  set(VORLANE_ACCION_POLKIT [==[${VORLANE_ACCION_POLKIT}]==])
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefijo)
  string(REGEX REPLACE \"/+$\" \"\" prefijo \"\${prefijo}\")
  set(VORLANE_PROGRAMA_INSTALADO \"\${prefijo}/bin/vorlane-usb\")
  # The path is element text of an XML file.
  string(REPLACE \"&\" \"&amp;\" VORLANE_PROGRAMA_INSTALADO \"\${VORLANE_PROGRAMA_INSTALADO}\")
  string(REPLACE \"<\" \"&lt;\" VORLANE_PROGRAMA_INSTALADO \"\${VORLANE_PROGRAMA_INSTALADO}\")
  string(REPLACE \">\" \"&gt;\" VORLANE_PROGRAMA_INSTALADO \"\${VORLANE_PROGRAMA_INSTALADO}\")
  file(READ [==[${PROJECT_SOURCE_DIR}/data/vorlane-usb.policy.in]==] plantilla)
  string(CONFIGURE \"\${plantilla}\" politica @ONLY)
  file(WRITE [==[${VORLANE_POLITICA}]==] \"\${politica}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions\" TYPE FILE
    FILES [==[${VORLANE_POLITICA}]==])
")

install(FILES ${PROJECT_SOURCE_DIR}/data/vorlane-usb.svg DESTINATION share/icons/hicolor/scalable/apps
  RENAME ${VORLANE_ID}.svg)

configure_file(${PROJECT_SOURCE_DIR}/data/vorlane-usb.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/${VORLANE_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${VORLANE_ID}.metainfo.xml DESTINATION share/metainfo)

# The Debian package. Library dependencies come from dpkg-shlibdeps; the tools the helper runs are
# listed here: lsblk (with MOUNTPOINTS, util-linux 2.37), partx and blockdev (util-linux), mount,
# umount and losetup (mount), parted, mkfs.fat (dosfstools), mkfs.exfat (exfatprogs), wimlib-imagex
# (wimtools), pkexec (its own package since bookworm, policykit-1 before) and gpg, which GPGME runs to
# check the signature of a checksum file beside an image.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorlane-usb)
set(CPACK_PACKAGE_VENDOR Vorlane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${VORLANE_SITIO}/")
set(CPACK_PACKAGE_CONTACT "Vorlane <usb@${VORLANE_SITIO}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vorlane USB prepara un pendrive desde el que un ordenador puede instalar un
sistema operativo: una imagen del catálogo en línea, un instalador de Windows
10 u 11 a partir de su ISO, o cualquier archivo ISO o IMG.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "util-linux (>= 2.37), mount, parted, dosfstools, exfatprogs, wimtools, pkexec | policykit-1, ca-certificates, gpg")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
