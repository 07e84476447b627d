// The checks both roles make before anything is erased.
#include "servicios/pedido.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apoyo/sustitutos.h"
#include "plataforma/discos/discos.h"

namespace vorlane {
namespace {

using prueba::CarpetaTemporal;
using prueba::escribir_archivo;

TEST(RevisarPendrives, RepetidoOFormatearConVarios) {
  struct Caso {
    Modo modo;
    std::vector<std::string> ids;
    ReparoPendrives reparo;
    std::string id;
  };
  const Caso casos[] = {
      {Modo::copia, {"sdb"}, ReparoPendrives::ninguno, ""},
      {Modo::copia, {"sdb", "sdc"}, ReparoPendrives::ninguno, ""},
      {Modo::windows, {"sdb", "sdc", "sdb"}, ReparoPendrives::repetido, "sdb"},
      // The repeated id is said first, even in mode formatear.
      {Modo::formatear, {"sdb", "sdb"}, ReparoPendrives::repetido, "sdb"},
      {Modo::formatear, {"sdb", "sdc"}, ReparoPendrives::formatear_varios, ""},
      {Modo::formatear, {"sdb"}, ReparoPendrives::ninguno, ""},
  };
  for (const auto& caso : casos) {
    const auto reparo = revisar_pendrives(caso.modo, caso.ids);
    EXPECT_EQ(reparo.reparo, caso.reparo) << caso.ids.size();
    EXPECT_EQ(reparo.id, caso.id);
  }
}

// The identity the window passes with each disk: one text for each identity, and no other text read.
TEST(IdentidadDeDisco, UnSoloTextoParaCadaIdentidad) {
  struct Caso {
    const char* nombre;
    std::string id;
    plataforma::IdentidadDisco identidad;
    std::string texto;
  };
  const Caso casos[] = {
      {"linux",
       "sdb",
       {41, 2064, 16008609792, "Cruzer Blade", ""},
       "sdb:41:2064:16008609792:437275"
       "7a657220426c616465:"},
      // A model may hold any byte, the separator and line breaks included.
      {"modelo con separador", "mmcblk0", {0, 0, 512, "a:b\n", ""}, "mmcblk0:0:0:512:613a620a:"},
      // Windows: the disk number is the id; size and serial number tell the disk.
      {"windows", "2", {0, 0, 31457280000, "", "4C530001"}, "2:0:0:31457280000::3443353330303031"},
      {"números mayores",
       "sdz",
       {UINT64_MAX, UINT64_MAX, UINT64_MAX, "", ""},
       "sdz:18446744073709551615:18446744073709551615:18446744073709551615::"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    EXPECT_EQ(texto_identidad(caso.id, caso.identidad), caso.texto);
    EXPECT_EQ(leer_identidad(caso.texto), (IdentidadConId{caso.id, caso.identidad}));
  }
  for (const std::string otro : {"", ":1:2:3::", "sdb:1:2:3:", "sdb:1:2:3:::", "sdb:+1:2:3::", "sdb:01:2:3::",
                                 "sdb:-1:2:3::", "sdb:1:2:18446744073709551616::", "sdb:1:2:3:4:",
                                 "sdb:1:2:3:4A:", "sdb:1:2:3:zz:", "sdb:1: 2:3::", "sdb:1:2:3::\n"}) {
    EXPECT_EQ(leer_identidad(otro), std::nullopt) << otro;
  }
}

TEST(RevisarPedido, CadaComprobacionAntesDeBorrar) {
  CarpetaTemporal carpeta;
  const auto iso = carpeta / "imagen.iso";
  std::string cd(std::size_t{64} * 1024, '\0');
  cd.replace(0x8001, 5, "CD001");  // an ISO 9660 volume descriptor
  escribir_archivo(iso, cd);
  const auto img = carpeta / "disco.img";
  escribir_archivo(img, std::string(3000, 'x'));
  const auto vacia = carpeta / "vacia.iso";
  escribir_archivo(vacia, "");
  const std::string no_existe = (carpeta / "no-existe.iso").string();
  const std::string sha(64, 'a');
  const std::string sin_archivo = "No se puede leer la ISO: No such file or directory (os error 2)";

  using Capacidades = std::vector<std::optional<std::uint64_t>>;
  struct Caso {
    const char* nombre;
    Pedido pedido;
    Capacidades capacidades;
    bool leer_obligatorio;
    // The failure for the whole order, or else each pendrive's reason to be left out ("" for none).
    std::string fallo;
    std::vector<std::string> descartes;
  };
  const Caso casos[] = {
      {"web sin digesto",
       {Modo::copia, "https://x/a.iso", {{"sdb"}}, std::nullopt},
       {},
       true,
       kFaltaSha256,
       {}},
      {"web con digesto", {Modo::copia, "https://x/a.iso", {{"sdb"}}, sha}, {1}, true, "", {""}},
      {"windows con dirección web es una ruta",
       {Modo::windows, "https://x/a.iso", {{"sdb"}}, std::nullopt},
       {},
       true,
       sin_archivo,
       {}},
      {"formatear no mira ninguna imagen",
       {Modo::formatear, "", {{"sdb"}}, std::nullopt},
       {1},
       true,
       "",
       {""}},
      {"el ayudante no puede leer la imagen",
       {Modo::copia, no_existe, {{"sdb"}}, std::nullopt},
       {},
       true,
       sin_archivo,
       {}},
      // The window reads as the person: what it cannot read, the helper says.
      {"la ventana deja al ayudante lo que no puede leer",
       {Modo::copia, no_existe, {{"sdb"}}, std::nullopt},
       {},
       false,
       "",
       {""}},
      {"imagen vacía",
       {Modo::copia, vacia.string(), {{"sdb"}}, std::nullopt},
       {},
       false,
       std::string(kImagenVacia),
       {}},
      {"windows con algo que no es un CD",
       {Modo::windows, img.string(), {{"sdb"}}, std::nullopt},
       {},
       true,
       std::string(kIsoNoEsDeWindows),
       {}},
      {"windows con una ISO", {Modo::windows, iso.string(), {{"sdb"}}, std::nullopt}, {{1}}, true, "", {""}},
      // Only the pendrive that is too small is left out; an unknown size is no reason.
      {"cada pendrive con su tamaño",
       {Modo::copia, img.string(), {{"sdb"}, {"sdc"}, {"sdd"}}, std::nullopt},
       {2999, 3000, std::nullopt},
       true,
       "",
       {kPendriveMasChico, "", ""}},
      {"el tamaño solo cuenta en copia",
       {Modo::windows, iso.string(), {{"sdb"}}, std::nullopt},
       {1},
       true,
       "",
       {""}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const auto revision = revisar_pedido(caso.pedido, caso.capacidades, caso.leer_obligatorio);
    if (!caso.fallo.empty()) {
      EXPECT_EQ(revision, Resultado<Revision>(fallo(caso.fallo)));
      continue;
    }
    ASSERT_TRUE(revision.has_value()) << revision.error();
    std::vector<std::string> descartes;
    for (const auto& d : revision->descartes) descartes.push_back(d.value_or(""));
    EXPECT_EQ(descartes, caso.descartes);
  }
}

}  // namespace
}  // namespace vorlane
