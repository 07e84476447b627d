// The disk rule's lookup: the chosen disk found again in the listing by its id, and the Windows forms
// of the identity it is held to.
#include "plataforma/discos/busqueda.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plataforma/discos/windows/textos/disco_windows.h"

namespace vorlane {
namespace {

const char kNoListado[] =
    "Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.";

Disco disco(const std::string& id, const std::string& nombre = "Pendrive") {
  // tipo and etiquetas stay at their defaults and the size is fixed, so only the id and the name
  // tell two of these apart.
  return {id, nombre, 1000, "Disco " + id};
}

// The lookup does not read ids as numbers: "03" and "+3" miss disk "3" here, although numero_disco
// turns all three into 3.
TEST(BuscarDisco, ComparaElIdByteAByte) {
  // Two entries share the id sdb and differ in name, so comparing the whole Disco shows which one
  // was returned.
  const Resultado<std::vector<Disco>> lista =
      std::vector<Disco>{disco("sdb", "primero"), disco("3"), disco("sdb", "segundo")};
  struct Caso {
    std::string id;
    Resultado<Disco> esperado;
  };
  const Caso casos[] = {
      {"sdb", disco("sdb", "primero")},  // the first match in list order
      {"3", disco("3")},
      {"03", fallo(kNoListado)},
      {"+3", fallo(kNoListado)},
      {"SDB", fallo(kNoListado)},
      {"sdb ", fallo(kNoListado)},
      {"", fallo(kNoListado)},
  };
  for (const auto& caso : casos) EXPECT_EQ(buscar_disco_en(lista, caso.id), caso.esperado) << caso.id;

  EXPECT_EQ(buscar_disco_en(std::vector<Disco>{}, "sdb"), fallo(kNoListado));
  // A failed listing keeps its own error; it is not reported as a disk that is gone.
  EXPECT_EQ(buscar_disco_en(fallo("lsblk falló: x"), "sdb"), fallo("lsblk falló: x"));
}

TEST(FormasWindows, NumeroDeDisco) {
  struct Caso {
    const char* id;
    std::optional<std::uint32_t> numero;
  };
  // One leading plus and leading zeros are accepted, blanks are not. The limit is 32 bits:
  // 4294967295 is 2^32 - 1 and passes, one more gives nothing. The long run of nines does not fit
  // in 64 bits either, so a wider parse must not wrap round into a valid number.
  const Caso casos[] = {
      {"3", 3},
      {"+3", 3},
      {"03", 3},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"3 ", std::nullopt},
      {" 3", std::nullopt},
      {"3a", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& caso : casos)
    EXPECT_EQ(plataforma::windows::numero_disco(caso.id), caso.numero) << caso.id;
}

TEST(FormasWindows, TextosParaLasHerramientas) {
  using namespace plataforma::windows;
  EXPECT_EQ(
      guion_liberar_volumenes(3),
      "Get-CimInstance Win32_DiskDrive -Filter 'Index=3' | Get-CimAssociatedInstance -ResultClassName "
      "Win32_DiskPartition | Get-CimAssociatedInstance -ResultClassName Win32_LogicalDisk | ForEach-Object "
      "{ mountvol $_.DeviceID /p | Out-Null }");
  // clean acts on the disk that select chose, so the order of these lines decides which disk is
  // erased.
  EXPECT_EQ(guion_borrar_disco(12), "select disk 12\nclean\nrescan\nexit\n");
  EXPECT_EQ(guion_reescanear(), "rescan\nexit\n");
  // The largest number must print unsigned, not as -1.
  EXPECT_EQ(nombre_dispositivo(4294967295u), "\\\\.\\PhysicalDrive4294967295");
}

// The size and serial compared right before the erase: one disk exactly, or nothing.
TEST(FormasWindows, IdentidadDelDisco) {
  using plataforma::windows::SerieYTamano;
  EXPECT_EQ(plataforma::windows::guion_identidad_disco(3),
            "Get-CimInstance Win32_DiskDrive -Filter 'Index=3' | ForEach-Object { "
            "\"$($_.Size)`t$($_.SerialNumber)\" }");
  struct Caso {
    const char* salida;
    std::optional<SerieYTamano> leida;
  };
  // The form is size, tab, serial. The serial may be empty and loses the blanks around it; the
  // size must be plain digits above zero, and a blank does not do instead of the tab.
  const Caso casos[] = {
      {"16008609792\t 4C530001 \r\n", SerieYTamano{16008609792ULL, "4C530001"}},
      {"\r\n16008609792\t\r\n", SerieYTamano{16008609792ULL, ""}},
      {"", std::nullopt},                                      // no such disk
      {"16008609792\tA\r\n16008609792\tB\r\n", std::nullopt},  // two answers
      {"\tA", std::nullopt},
      {"0\tA", std::nullopt},
      {"+16\tA", std::nullopt},
      {"16008609792 A", std::nullopt},
  };
  for (const auto& caso : casos)
    EXPECT_EQ(plataforma::windows::leer_identidad_disco(caso.salida), caso.leida) << caso.salida;
}

}  // namespace
}  // namespace vorlane
