// Disk listings that overlap, as when the page's refresh button is pressed while a listing still runs:
// each call has its own lsblk and gets the whole answer, whatever the other calls do at the same time.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "apoyo/sustitutos.h"
#include "plataforma/discos/listado.h"

namespace vorlane {
namespace {

using prueba::Sustitutos;

constexpr int kLlamadas = 4;
// More disks than fit in a pipe's buffer in one piece, so every answer arrives in many reads.
constexpr int kDiscos = 600;

struct Listado {
  std::string json;  // what lsblk prints
  std::vector<Disco> discos;
};

Listado listado_grande() {
  Listado l;
  l.json = R"({"blockdevices":[)";
  for (int i = 0; i < kDiscos; ++i) {
    const std::string nombre = "usb" + std::to_string(i);
    const std::uint64_t tamano = (static_cast<std::uint64_t>(i) + 1) << 30;
    if (i > 0) l.json += ",";
    l.json += R"({"name":")" + nombre + R"(","type":"disk","tran":"usb","rm":true,"size":)" +
              std::to_string(tamano) + R"(,"model":"Modelo )" + std::to_string(i) +
              R"(","mountpoints":[null]})";
    l.discos.push_back({nombre, "Modelo " + std::to_string(i), tamano, "Disco " + nombre, "usb"});
  }
  l.json += "]}\n";
  return l;
}

TEST(ListadosALaVez, CadaLlamadaRecibeLaListaEnteraAunqueSeSolapen) {
  Sustitutos sustitutos;
  const auto listado = listado_grande();
  const auto salida = sustitutos.carpeta() / "salida.json";
  const auto cita = sustitutos.carpeta() / "cita";
  prueba::escribir_archivo(salida, listado.json);
  std::filesystem::create_directory(cita);
  const std::string mitad = std::to_string(listado.json.size() / 2);
  // Each lsblk waits until all the calls have started one (a call that only ran after another had
  // ended would never see them all, and fails after a generous wait); then it prints half its answer,
  // fills its error output beyond what a pipe holds, and prints the rest.
  sustitutos.poner(
      "lsblk", "touch '" + cita.string() + "/'$$\n" + "i=0\n" + "while [ $(ls '" + cita.string() +
                   "' | wc -l) -lt " + std::to_string(kLlamadas) + " ]; do\n" +
                   "  i=$((i+1)); [ $i -gt 1200 ] && { echo 'las llamadas no se solaparon' >&2; exit 1; }\n" +
                   "  sleep 0.05\n" + "done\n" + "head -c " + mitad + " '" + salida.string() + "'\n" +
                   "head -c 200000 /dev/zero | tr '\\0' e >&2\n" + "tail -c +$((" + mitad + " + 1)) '" +
                   salida.string() + "'");

  std::vector<std::future<Resultado<std::vector<Disco>>>> llamadas;
  for (int i = 0; i < kLlamadas; ++i) llamadas.push_back(std::async(std::launch::async, listar_discos));
  for (auto& llamada : llamadas) {
    const auto lista = llamada.get();
    ASSERT_TRUE(lista.has_value()) << lista.error().substr(0, 200);
    EXPECT_TRUE(*lista == listado.discos) << "recibió " << lista->size() << " discos";
  }
}

}  // namespace
}  // namespace vorlane
