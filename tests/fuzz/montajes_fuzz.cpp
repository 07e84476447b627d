// The mount table and losetup's listing, as the helper reads them to find what to unmount and where an
// ISO is mounted: only mounts whose device number is one of the disk's are ever named, whatever their
// source text says, and losetup's lines give only the device numbers of loops over the very file.
#include <set>
#include <string>

#include "comprobar.h"
#include "nucleo/texto.h"
#include "plataforma/linux/textos/instalacion_linux.h"
#include "plataforma/linux/textos/montajes.h"

namespace {

bool es_numero(std::string_view v) {
  const auto dos_puntos = v.find(':');
  if (dos_puntos == std::string_view::npos) return false;
  const auto cifras = [](std::string_view c) {
    return !c.empty() && c.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return cifras(v.substr(0, dos_puntos)) && cifras(v.substr(dos_puntos + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using vorlane::fuzz::exigir;
  const auto texto = vorlane::fuzz::como_texto(datos, tamano);

  std::size_t lineas = 0;
  for ([[maybe_unused]] const auto linea : vorlane::lineas(texto)) ++lineas;
  const std::set<std::string> numeros{"8:16", "8:17", "7:1"};
  const auto puntos = vorlane::plataforma::puntos_montaje(texto, numeros);
  exigir(puntos.size() <= lineas, "a lo sumo un punto por línea");
  // With no device number of the disk in the table, nothing is named, whatever the sources say.
  if (texto.find("8:16") == std::string_view::npos && texto.find("8:17") == std::string_view::npos &&
      texto.find("7:1") == std::string_view::npos)
    exigir(puntos.empty(), "sin el número del disco no se nombra ningún montaje");

  const vorlane::plataforma::IdentidadArchivo archivo{254, 0, 1234};
  const auto dispositivos = vorlane::plataforma::bucles_del_archivo(texto, archivo);
  for (const auto& d : dispositivos) exigir(es_numero(d), "losetup da solo números de dispositivo");
  // A loop is named only on a line that holds the file's inode and its file system's number.
  if (texto.find("1234") == std::string_view::npos || texto.find("254:") == std::string_view::npos)
    exigir(dispositivos.empty(), "sin el inodo y el dispositivo del archivo no se nombra ningún bucle");
  if (const auto punto = vorlane::plataforma::montaje_de_iso(dispositivos, texto)) {
    const auto todos = vorlane::plataforma::puntos_montaje(texto, dispositivos);
    exigir(!todos.empty() && todos.back() == *punto, "la ISO montada es el primero de sus montajes");
  }
  return 0;
}
