#include "comandos/espacio.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "descarga/descarga.h"
#include "nucleo/contenedor_imagen.h"
#include "plataforma/archivo.h"
#include "plataforma/descompresion.h"
#include "plataforma/espacio.h"
#include "plataforma/sistema.h"
#include "servicios/tamano_registrado.h"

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
// A compressed image whose format does not record its size is decoded and counted when it is at most
// this large: a fraction of a second, against the minutes of a large one.
constexpr std::uint64_t kMaximoParaContar = std::uint64_t{32} * 1024 * 1024;

std::optional<std::uint64_t> contar_descomprimiendo(plataforma::Archivo& archivo, Contenedor contenedor) {
  if (!archivo.posicionar(0)) return std::nullopt;
  auto descompresor = plataforma::crear_descompresor(
      contenedor, [&archivo](std::span<std::byte> destino) { return archivo.leer(destino); });
  if (!descompresor) return std::nullopt;
  std::vector<std::byte> bufer(std::size_t{1} << 20);
  std::uint64_t total = 0;
  for (;;) {
    auto leidos = (*descompresor)->leer(bufer);
    if (!leidos) return std::nullopt;  // damaged: the writer says so in its own words
    if (*leidos == 0) return total;
    total += *leidos;
  }
}
}  // namespace

Resultado<std::optional<std::uint64_t>> tamano_archivo(const std::string& ruta) {
  using Tamano = std::optional<std::uint64_t>;
  const auto camino = plataforma::ruta_de_texto(ruta);
  std::error_code ec;
  const auto largo = static_cast<std::uint64_t>(std::filesystem::file_size(camino, ec));
  if (ec) return fallo(plataforma::texto_error(ec));
  // A file that cannot be read now cannot be written either: said at once.
  auto archivo = plataforma::Archivo::abrir_lectura(camino);
  if (!archivo) return fallo(archivo.error());
  std::array<std::byte, kBytesContenedor> primeros{};
  std::size_t llenos = 0;
  while (llenos < primeros.size()) {
    auto leidos = archivo->leer(std::span(primeros).subspan(llenos));
    if (!leidos) return fallo(leidos.error());
    if (*leidos == 0) break;
    llenos += *leidos;
  }
  const Contenedor contenedor = detectar_contenedor(std::span(primeros).first(llenos));
  if (contenedor == Contenedor::ninguno) return Tamano{largo};

  // A compressed image is as large as the image inside. Only what the format records, or what decoding
  // it gives, is that size: the compressed length never stands in for it.
  if (auto tamano = tamano_registrado(*archivo, contenedor, largo); tamano && *tamano) return *tamano;
  // gzip records the size only modulo 4 GiB and only of its last member, bzip2 not at all.
  if (largo <= kMaximoParaContar) return contar_descomprimiendo(*archivo, contenedor);
  return Tamano{};
}

}  // namespace vorlane
