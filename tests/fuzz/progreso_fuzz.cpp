// The window's reading of the helper's progress file: whatever the file holds, and however its bytes
// arrive (a line may be cut anywhere between two reads), the reader delivers the same records as
// when it reads the whole file at once, each a JSON value, and stops only after a line break.
//
// Input: one byte whose value modulo 8 is a number of cuts c, then c bytes giving the sizes of the
// first c appends, then the bytes of the file; the last append takes what is left.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comprobar.h"
#include "servicios/progreso.h"

namespace {

using vorlane::fuzz::exigir;

// A folder of this process for the files being read, removed at exit.
class Carpeta {
 public:
  Carpeta() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "vorlane-fuzz-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr) std::abort();
    ruta_ = plantilla;
  }
  ~Carpeta() {
    std::error_code ignorado;
    std::filesystem::remove_all(ruta_, ignorado);
  }
  std::filesystem::path operator/(const char* nombre) const { return ruta_ / nombre; }

 private:
  std::filesystem::path ruta_;
};

void anexar(const std::filesystem::path& ruta, std::string_view bytes) {
  std::ofstream flujo(ruta, std::ios::binary | std::ios::app);
  flujo.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  exigir(static_cast<bool>(flujo), "se escribe el archivo de progreso");
}

struct Lectura {
  std::vector<nlohmann::json> registros;
  std::uint64_t desplazamiento = 0;
};

// Appends the pieces one by one to a new file, with a reading pass after each.
Lectura leer_por_partes(const std::filesystem::path& ruta, const std::vector<std::string_view>& partes) {
  std::filesystem::remove(ruta);
  anexar(ruta, {});
  vorlane::LectorProgreso lector(ruta);
  Lectura lectura;
  for (const auto parte : partes) {
    anexar(ruta, parte);
    lector.leer_nuevos([&](const nlohmann::json& registro) { lectura.registros.push_back(registro); });
  }
  lectura.desplazamiento = lector.desplazamiento();
  // The last record delivered is the one kept.
  exigir(lectura.registros.empty() ? !lector.ultimo_registro().has_value()
                                   : lector.ultimo_registro() == lectura.registros.back(),
         "el último registro es el último entregado");
  // A pass with nothing new delivers nothing.
  lector.leer_nuevos([](const nlohmann::json&) { exigir(false, "nada nuevo que entregar"); });
  return lectura;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t tamano) {
  static const Carpeta carpeta;
  auto entrada = vorlane::fuzz::como_texto(datos, tamano);
  if (entrada.empty()) return 0;
  const std::size_t cortes = static_cast<unsigned char>(entrada.front()) % 8;
  entrada.remove_prefix(1);
  if (entrada.size() < cortes) return 0;
  const auto medidas = entrada.substr(0, cortes);
  const auto contenido = entrada.substr(cortes);

  std::vector<std::string_view> partes;
  auto resto = contenido;
  for (const unsigned char medida : medidas) {
    const auto largo = std::min<std::size_t>(medida, resto.size());
    partes.push_back(resto.substr(0, largo));
    resto.remove_prefix(largo);
  }
  partes.push_back(resto);

  const auto entera = leer_por_partes(carpeta / "entero", {contenido});
  const auto troceada = leer_por_partes(carpeta / "partes", partes);

  for (const auto& registro : entera.registros) exigir(!registro.is_discarded(), "solo valores JSON");
  exigir(entera.desplazamiento <= contenido.size(), "no lee más allá del archivo");
  exigir(entera.desplazamiento == 0 || contenido[entera.desplazamiento - 1] == '\n',
         "se detiene tras un salto de línea");
  exigir(troceada.registros == entera.registros, "por partes, los mismos registros");
  exigir(troceada.desplazamiento == entera.desplazamiento, "por partes, la misma posición");
  return 0;
}
