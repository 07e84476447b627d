// The helper end to end on Windows: vorlane-usb.exe --ayudante started as a child, with stand-in
// powershell.exe and diskpart.exe first in PATH that answer the disk listing and the wipe. Wine has
// no raw disk behind \\.\PhysicalDrive97, so a run that gets that far ends at the open; the writing
// itself is tested through a plain file (archivo_windows_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "entorno_windows.h"
#include "plataforma/proceso.h"
#include "plataforma/sistema.h"

namespace vorlane {
namespace {

using prueba::hex;
using prueba::leer_archivo;

const char kListaConDisco97[] =
    R"([{"indice":97,"modelo":" Kingston DataTraveler ","tamano":16000000000,"letras":"E:","sistema":false}])";

struct Corrida {
  int codigo = -1;
  std::string errores;
};

Corrida correr_ayudante(const std::vector<std::string>& flags) {
  std::vector<std::string> argumentos{"--ayudante"};
  argumentos.insert(argumentos.end(), flags.begin(), flags.end());
  const auto salida = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, argumentos);
  EXPECT_TRUE(salida) << salida.error();
  if (!salida) return {};
  return {salida->codigo, salida->errores};
}

std::vector<std::string> flags(const std::string& origen, const std::string& disco,
                               const std::string& progreso) {
  return {"--modo", "copia", "--origen", origen, "--disco", disco, "--progreso", progreso};
}

TEST(AyudanteEnWindows, LineaDeOrdenesIncompletaOProgresoQueNoExiste) {
  prueba::Sustitutos sustitutos;
  sustitutos.poner_de_sistema("powershell.exe", "salida " + hex(kListaConDisco97) + "\n");
  prueba::CarpetaTemporal carpeta;

  // Standard error is in text mode, as for every Windows console program: the line ends in CR LF.
  const auto sin_nada = correr_ayudante({});
  EXPECT_EQ(sin_nada.codigo, 2);
  EXPECT_EQ(sin_nada.errores, "falta --modo\r\n");

  const auto sin_valor =
      correr_ayudante({"--modo", "copia", "--origen", "x.iso", "--disco", "97", "--progreso"});
  EXPECT_EQ(sin_valor.codigo, 2);
  EXPECT_EQ(sin_valor.errores, "falta --progreso\r\n");

  const std::string progreso = plataforma::texto_de_ruta(carpeta / "no-existe.jsonl");
  const auto sin_archivo = correr_ayudante(flags("x.iso", "97", progreso));
  EXPECT_EQ(sin_archivo.codigo, 2);
  EXPECT_TRUE(sin_archivo.errores.starts_with("progreso: ")) << sin_archivo.errores;
  EXPECT_TRUE(sin_archivo.errores.ends_with(" (os error 2)\r\n")) << sin_archivo.errores;
  EXPECT_FALSE(std::filesystem::exists(carpeta / "no-existe.jsonl"));
  EXPECT_TRUE(sustitutos.llamadas("powershell.exe").empty());
}

TEST(AyudanteEnWindows, DiscoQueYaNoEstaListadoNoSeToca) {
  prueba::Sustitutos sustitutos;
  sustitutos.poner_de_sistema("powershell.exe", "salida " + hex("[]\r\n") + "\n");
  sustitutos.poner_de_sistema("diskpart.exe", "");
  prueba::CarpetaTemporal carpeta;
  prueba::escribir_archivo(carpeta / "imagen.iso", std::string(1000, 'x'));
  prueba::escribir_archivo(carpeta / "progreso.jsonl", "");

  const auto corrida = correr_ayudante(flags(plataforma::texto_de_ruta(carpeta / "imagen.iso"), "97",
                                             plataforma::texto_de_ruta(carpeta / "progreso.jsonl")));
  EXPECT_EQ(corrida.codigo, 1);
  EXPECT_EQ(corrida.errores, "");
  EXPECT_EQ(
      leer_archivo(carpeta / "progreso.jsonl"),
      "{\"etapa\":\"error\",\"texto\":\"Ese disco ya no está conectado o no es un pendrive. Por seguridad no "
      "se tocó nada.\"}\n");
  EXPECT_EQ(sustitutos.llamadas("powershell.exe").size(), 1u);
  EXPECT_TRUE(sustitutos.llamadas("diskpart.exe").empty());
}

// PowerShell's answers for a run that gets to the erase: the listing, the disk's size and serial, the
// release of its volumes, and the size and serial again right before diskpart's clean (`identidad`).
std::string powershell_hasta_el_borrado(const std::string& identidad) {
  return "salida " + hex(kListaConDisco97) + "\n---\nsalida " + hex("16000000000\tAA11\r\n") +
         "\n---\n---\nsalida " + hex(identidad) + "\n";
}

TEST(AyudanteEnWindows, OtroDiscoEnElMismoNumeroAntesDelBorradoNoSeToca) {
  const std::string identidades[] = {"16000000000\tBB22\r\n", "32000000000\tAA11\r\n", "\r\n"};
  for (const auto& identidad : identidades) {
    prueba::Sustitutos sustitutos;
    sustitutos.poner_de_sistema("powershell.exe", powershell_hasta_el_borrado(identidad));
    sustitutos.poner_de_sistema("diskpart.exe", "guion\n");
    prueba::CarpetaTemporal carpeta;
    prueba::escribir_archivo(carpeta / "imagen.iso", std::string(1000, 'x'));
    prueba::escribir_archivo(carpeta / "progreso.jsonl", "");

    const auto corrida = correr_ayudante(flags(plataforma::texto_de_ruta(carpeta / "imagen.iso"), "97",
                                               plataforma::texto_de_ruta(carpeta / "progreso.jsonl")));
    EXPECT_EQ(corrida.codigo, 1) << identidad;
    EXPECT_TRUE(leer_archivo(carpeta / "progreso.jsonl")
                    .ends_with("{\"etapa\":\"error\",\"texto\":\"Ese disco ya no está conectado o no es un "
                               "pendrive. Por seguridad no se tocó nada.\"}\n"))
        << identidad << leer_archivo(carpeta / "progreso.jsonl");
    EXPECT_EQ(sustitutos.llamadas("powershell.exe").size(), 4u) << identidad;
    EXPECT_TRUE(sustitutos.llamadas("diskpart.exe").empty()) << identidad;
  }
}

TEST(AyudanteEnWindows, BorraElDiscoListadoYLlegaAAbrirlo) {
  prueba::Sustitutos sustitutos;
  sustitutos.poner_de_sistema("powershell.exe", powershell_hasta_el_borrado("16000000000\tAA11\r\n"));
  sustitutos.poner_de_sistema("diskpart.exe", "guion\nsalida " + hex("DiskPart limpió el disco.\r\n") + "\n");
  // Paths with letters outside ASCII and blanks reach the helper and are opened as they are.
  prueba::CarpetaTemporal carpeta;
  std::filesystem::create_directory(carpeta / "José y María");
  const auto imagen = carpeta / "José y María/imagen ñ.iso";
  // Named as the window names it, after this process, which stands for the window the helper watches.
  const auto progreso =
      carpeta / ("José y María/vorlane-usb-" + std::to_string(::GetCurrentProcessId()) + "-2.jsonl");
  prueba::escribir_archivo(imagen, std::string(1000, 'x'));
  prueba::escribir_archivo(progreso, "");

  const auto corrida =
      correr_ayudante(flags(plataforma::texto_de_ruta(imagen), "97", plataforma::texto_de_ruta(progreso)));
  EXPECT_EQ(corrida.codigo, 1);
  const std::string registros = leer_archivo(progreso);
  EXPECT_TRUE(
      registros.starts_with("{\"etapa\":\"preparando\",\"texto\":\"Preparando el pendrive…\"}\n"
                            "{\"etapa\":\"error\",\"texto\":\"No se pudo abrir el pendrive: "))
      << registros;
  EXPECT_TRUE(registros.ends_with(")\"}\n")) << registros;

  // The listing, the identity, the release of the disk's volumes and the identity again; then one
  // erase of disk 97.
  const auto powershell = sustitutos.llamadas("powershell.exe");
  ASSERT_EQ(powershell.size(), 4u);
  for (std::size_t i = 1; i < powershell.size(); ++i) {
    EXPECT_EQ(std::vector<std::string>(powershell[i].begin(), powershell[i].end() - 1),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                        "-Command"}));
    EXPECT_NE(powershell[i].back().find("-Filter 'Index=97'"), std::string::npos) << powershell[i].back();
  }
  EXPECT_NE(powershell[2].back().find("mountvol"), std::string::npos) << powershell[2].back();
  EXPECT_EQ(powershell[1].back(), powershell[3].back());
  EXPECT_EQ(sustitutos.llamadas("diskpart.exe").size(), 1u);
  EXPECT_EQ(leer_archivo(sustitutos.archivo("diskpart.exe", ".guiones")),
            "select disk 97\nclean\nrescan\nexit\n");
}

}  // namespace
}  // namespace vorlane
