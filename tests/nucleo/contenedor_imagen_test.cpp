/*
 * Checks the two ways an image is recognised, against tables of inputs and expected answers: by
 * its leading bytes, and by the ending of its name. No real image is opened, since a few literal
 * bytes are enough to settle each case.
 */
#include "nucleo/contenedor_imagen.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane {
namespace {

Contenedor de(const std::string& bytes) { return detectar_contenedor(std::as_bytes(std::span(bytes))); }

TEST(DetectarContenedor, PorLosPrimerosBytes) {
  struct Caso {
    std::string bytes;
    Contenedor esperado;
  };
  // A case with a NUL inside needs an explicit length, since building from the bare literal would
  // stop at that NUL. The xz literals are split after "\xFD" because the hex escape would
  // otherwise take in the 7 that follows. For bzip2 the fourth byte decides: '9' passes, while '0'
  // and 'o' do not.
  const Caso casos[] = {
      {std::string("\xFD"
                   "7zXZ\0",
                   6),
       Contenedor::xz},
      {std::string("\xFD"
                   "7zXZ",
                   5),
       Contenedor::ninguno},  // cut before the last magic byte
      {"\x1F\x8B\x08", Contenedor::gzip},
      {"\x1F\x8B\x07", Contenedor::ninguno},  // no method but deflate exists
      {"BZh91AY", Contenedor::bzip2},
      {"BZh0", Contenedor::ninguno},
      {"BZh", Contenedor::ninguno},
      {"BZhola", Contenedor::ninguno},  // text that happens to start alike
      {"\x28\xB5\x2F\xFD\x24", Contenedor::zstd},
      {"PK\x03\x04\x14", Contenedor::zip},
      {"PK\x05\x06", Contenedor::ninguno},  // an empty zip: nothing inside to write
      {"CD001", Contenedor::ninguno},
      {std::string(6, '\0'), Contenedor::ninguno},
      {"", Contenedor::ninguno},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(de(caso.bytes), caso.esperado) << caso.bytes;
  }
}

TEST(DetectarContenedor, NombresParaMensajes) {
  EXPECT_EQ(nombre_contenedor(Contenedor::xz), "xz");
  EXPECT_EQ(nombre_contenedor(Contenedor::zip), "zip");
  EXPECT_EQ(nombre_contenedor(Contenedor::ninguno), "");
}

TEST(NombreDeImagen, SoloIsoOImgEnCualquierCaja) {
  struct Caso {
    const char* nombre;
    bool imagen;
  };
  // Something must come before the extension, so ".iso" alone is refused, and only the last ending
  // counts, so "imagen.iso.xz" is too.
  const Caso casos[] = {
      {"debian.iso", true}, {"DEBIAN.ISO", true}, {"carpeta/raspios.img", true}, {"a\\b.Img", true},
      {"leeme.txt", false}, {".iso", false},      {"carpeta.iso/", false},       {"imagen.iso.xz", false},
      {"isoimg", false},    {"", false},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(nombre_de_imagen(caso.nombre), caso.imagen) << caso.nombre;
  }
}

}  // namespace
}  // namespace vorlane
