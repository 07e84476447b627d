#include "ayudante/ayudante.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "ayudante/disco.h"
#include "ayudante/grabador.h"
#include "ayudante/instalador.h"
#include "nucleo/progreso.h"
#include "nucleo/texto.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {
// The value after the first argument equal to `bandera`; nothing when there is none or it is last.
std::optional<std::string> valor_de(const std::vector<std::string>& argumentos, const std::string& bandera) {
  const auto it = std::find(argumentos.begin(), argumentos.end(), bandera);
  if (it == argumentos.end() || it + 1 == argumentos.end()) return std::nullopt;
  return *(it + 1);
}

void linea_de_error(const std::string& texto) { std::fprintf(stderr, "%s\n", texto.c_str()); }

// Everything after the progress file is open: the disk check, the choice of the job and the job.
Resultado<void> hacer_encargo(const Encargo& encargo, ArchivoProgreso& progreso) {
  auto disco = buscar_disco(encargo.disco);
  if (!disco) return fallo(disco.error());
  // Recorded now: every step after this touches only the disk that was checked here.
  const auto identidad = identidad_de(*disco);
  if (!identidad) return fallo(identidad.error());

  if (encargo.modo == "copia" && empieza_con(encargo.origen, "https://")) {
    return descargar_y_grabar(encargo, *disco, *identidad, progreso);
  }
  // Only a regular file can be an image: a folder would open and then fail at the first read, after
  // the pendrive had been erased.
  std::error_code ec;
  const std::uint64_t tamano = std::filesystem::file_size(plataforma::ruta_de_texto(encargo.origen), ec);
  if (ec) return fallo("No se puede leer la ISO: " + plataforma::texto_error(ec));

  if (encargo.modo == "copia") return grabar_archivo(encargo, *disco, *identidad, tamano, progreso);
  if (encargo.modo == "windows") return preparar_windows(encargo, *disco, *identidad, progreso);
  return fallo("modo desconocido: " + encargo.modo);
}
}  // namespace

Resultado<Encargo> leer_encargo(const std::vector<std::string>& argumentos) {
  Encargo encargo;
  const std::pair<const char*, std::string*> obligatorias[] = {
      {"--modo", &encargo.modo},
      {"--origen", &encargo.origen},
      {"--disco", &encargo.disco},
      {"--progreso", &encargo.progreso},
  };
  for (const auto& [bandera, destino] : obligatorias) {
    auto valor = valor_de(argumentos, bandera);
    if (!valor) return fallo(std::string("falta ") + bandera);
    *destino = std::move(*valor);
  }
  encargo.sha256 = valor_de(argumentos, "--sha256");
  return encargo;
}

int ejecutar_ayudante(const std::vector<std::string>& argumentos) {
  auto encargo = leer_encargo(argumentos);
  if (!encargo) {
    linea_de_error(encargo.error());
    return 2;
  }
  auto progreso = ArchivoProgreso::abrir(plataforma::ruta_de_texto(encargo->progreso));
  if (!progreso) {
    linea_de_error("progreso: " + progreso.error());
    return 2;
  }

  // From here every outcome ends with one final record, the last line the helper writes.
  const auto resultado = hacer_encargo(*encargo, *progreso);
  const int codigo = resultado ? 0 : 1;
  progreso->aviso(resultado ? "listo" : "error", resultado ? "" : resultado.error());
  progreso->cerrar();
  return codigo;
}

}  // namespace vorlane
