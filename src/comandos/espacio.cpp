#include "comandos/espacio.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "descarga/descarga.h"
#include "nucleo/contenedor_imagen.h"
#include "plataforma/archivo.h"
#include "plataforma/descompresion.h"
#include "plataforma/espacio.h"
#include "plataforma/sistema.h"

namespace vorlane {

bool cabe_con_margen(std::optional<std::uint64_t> libre, std::uint64_t tamano) {
  if (!libre) return true;
  // Free space must exceed size + margin; written as a subtraction so a huge size cannot wrap.
  return *libre > tamano && *libre - tamano > kMargenEspacio;
}

std::uint64_t bytes_ya_descargados(const std::filesystem::path& carpeta, const std::string& nombre) {
  if (!nombre_valido(nombre)) return 0;
  std::uint64_t suma = 0;
  for (const auto& archivo : {nombre, nombre + ".parcial"}) {
    const auto ruta = carpeta / plataforma::ruta_de_texto(archivo);
    std::error_code ec;
    if (std::filesystem::symlink_status(ruta, ec).type() != std::filesystem::file_type::regular) continue;
    const auto tamano = std::filesystem::file_size(ruta, ec);
    if (!ec) suma += tamano;
  }
  return suma;
}

bool hay_espacio(std::uint64_t tamano, const std::optional<std::string>& nombre) {
  auto carpeta = carpeta_descargas();
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);  // a failure still leaves the drive to ask
  // A mismatching final file is deleted before the partial one grows, and a matching one needs no
  // more room: either way both are room the download already holds.
  const std::uint64_t ya = nombre ? bytes_ya_descargados(carpeta, *nombre) : 0;
  return cabe_con_margen(plataforma::espacio_libre(carpeta), tamano - std::min(ya, tamano));
}

namespace {
std::optional<std::uint64_t> tamano_descomprimido_de(const std::filesystem::path& ruta) {
  auto archivo = plataforma::Archivo::abrir_lectura(ruta);
  if (!archivo) return std::nullopt;
  std::array<std::byte, kBytesContenedor> primeros{};
  std::size_t llenos = 0;
  while (llenos < primeros.size()) {
    auto leidos = archivo->leer(std::span(primeros).subspan(llenos));
    if (!leidos || *leidos == 0) break;
    llenos += *leidos;
  }
  const Contenedor contenedor = detectar_contenedor(std::span(primeros).first(llenos));
  if (contenedor == Contenedor::ninguno) return std::nullopt;
  auto tamano = plataforma::tamano_descomprimido(*archivo, contenedor);
  if (!tamano) return std::nullopt;
  return *tamano;
}
}  // namespace

Resultado<std::uint64_t> tamano_archivo(const std::string& ruta) {
  std::error_code ec;
  auto tamano = std::filesystem::file_size(plataforma::ruta_de_texto(ruta), ec);
  if (ec) return fallo(plataforma::texto_error(ec));
  // A compressed image is as large as the image inside, when its metadata says; otherwise, or when the
  // file cannot be read now, its own length stands.
  return tamano_descomprimido_de(plataforma::ruta_de_texto(ruta))
      .value_or(static_cast<std::uint64_t>(tamano));
}

}  // namespace vorlane
