// The disk identifiers that reach device paths and tool scripts: a kernel name accepted on Linux can
// never change the path it is put in, and a disk number accepted on Windows is exactly the number
// the id spells.
#include <filesystem>
#include <string>

#include "comprobar.h"
#include "plataforma/discos/linux/textos/lsblk.h"
#include "plataforma/discos/windows/textos/disco_windows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  using vorlane::fuzz::exigir;
  const auto id = vorlane::fuzz::como_texto(datos, tamano);

  const bool forma = !id.empty() && id.size() <= 32 &&
                     id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
  exigir(vorlane::nombre_disco_valido(id) == forma, "nombre de disco: 1 a 32 de a-z y 0-9");
  if (forma) {
    const auto ruta = std::filesystem::path("/dev") / std::string(id);
    exigir(ruta.parent_path() == "/dev" && ruta.filename() == id, "el nombre no sale de /dev");
  }

  const auto numero = vorlane::plataforma::windows::numero_disco(id);
  const auto esperado = vorlane::fuzz::decimal_canonico(id, vorlane::fuzz::kMaximoU32);
  exigir(numero.has_value() == esperado.has_value(), "número de disco aceptado");
  if (numero) {
    exigir(std::to_string(*numero) == *esperado, "número de disco leído");
    exigir(vorlane::plataforma::windows::nombre_dispositivo(*numero) == "\\\\.\\PhysicalDrive" + *esperado,
           "dispositivo del número");
  }
  return 0;
}
