// Decoding compressed images made by the standard tools, and the sizes their metadata announces.
#include "plataforma/descompresion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "apoyo/comprimidas.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/sustitutos.h"
#include "servicios/tamano_registrado.h"

namespace vorlane::plataforma {
namespace {

using prueba::CarpetaTemporal;
using prueba::comprimir;
using prueba::formatos_comprimidos;
using ::testing::StartsWith;

// Odd sizes and pieces: a read of a few bytes, the decoders' refills and a last short piece all show.
constexpr std::uint64_t kImagen = (5 << 20) + 123;

LeerComprimido desde(Archivo& archivo) {
  return [&archivo](std::span<std::byte> destino) {
    return archivo.leer(destino.first(std::min<std::size_t>(destino.size(), 70000)));
  };
}

// Decodes the whole file, reading pieces of `trozo` bytes; the image or the failure text.
Resultado<std::string> descomprimir(const std::filesystem::path& ruta, std::size_t trozo = 1 << 20) {
  auto archivo = Archivo::abrir_lectura(ruta);
  if (!archivo) return fallo(archivo.error());
  std::array<std::byte, kBytesContenedor> primeros{};
  (void)archivo->leer(primeros);
  (void)archivo->posicionar(0);
  auto descompresor = crear_descompresor(detectar_contenedor(primeros), desde(*archivo));
  if (!descompresor) return fallo(descompresor.error());
  std::string imagen;
  std::string trozo_leido(trozo, '\0');
  while (true) {
    auto leidos = (*descompresor)->leer(std::as_writable_bytes(std::span(trozo_leido)));
    if (!leidos) return fallo(leidos.error());
    if (*leidos == 0) break;
    imagen.append(trozo_leido, 0, *leidos);
  }
  return imagen;
}

Resultado<std::optional<std::uint64_t>> tamano_de(const std::filesystem::path& ruta) {
  auto archivo = Archivo::abrir_lectura(ruta);
  if (!archivo) return fallo(archivo.error());
  std::array<std::byte, kBytesContenedor> primeros{};
  (void)archivo->leer(primeros);
  return tamano_registrado(*archivo, detectar_contenedor(primeros), std::filesystem::file_size(ruta));
}

class Descompresion : public ::testing::Test {
 protected:
  CarpetaTemporal carpeta_;
  std::string imagen_ = prueba::imagen_de(kImagen);
  std::filesystem::path ruta_imagen_ = carpeta_ / "imagen.iso";
  void SetUp() override { prueba::escribir_archivo(ruta_imagen_, imagen_); }
};

TEST_F(Descompresion, CadaFormatoDaLaImagenYSuTamano) {
  for (const auto& formato : formatos_comprimidos()) {
    SCOPED_TRACE(formato.nombre);
    const auto comprimida = comprimir(ruta_imagen_, formato);
    for (std::size_t trozo : {std::size_t{1} << 22, std::size_t{4093}}) {
      auto imagen = descomprimir(comprimida, trozo);
      ASSERT_TRUE(imagen.has_value()) << imagen.error();
      EXPECT_TRUE(*imagen == imagen_) << "trozo " << trozo;
    }
    auto tamano = tamano_de(comprimida);
    ASSERT_TRUE(tamano.has_value()) << tamano.error();
    EXPECT_EQ(*tamano, formato.tamano_conocido ? std::optional<std::uint64_t>{kImagen} : std::nullopt);
  }
}

TEST_F(Descompresion, DanadaOCortadaFallaConUnTextoClaro) {
  for (const auto& formato : formatos_comprimidos()) {
    SCOPED_TRACE(formato.nombre);
    const std::string comprimida = prueba::leer_archivo(comprimir(ruta_imagen_, formato));
    const auto cortada = carpeta_ / "cortada";
    const auto danada = carpeta_ / "danada";
    prueba::escribir_archivo(cortada, comprimida.substr(0, comprimida.size() / 2));
    std::string cambiada = comprimida;
    for (std::size_t i = cambiada.size() / 3; i < cambiada.size() / 3 + 64; ++i) cambiada[i] ^= 0x55;
    prueba::escribir_archivo(danada, cambiada);
    for (const auto& ruta : {cortada, danada}) {
      auto imagen = descomprimir(ruta);
      ASSERT_FALSE(imagen.has_value()) << ruta;
      EXPECT_THAT(imagen.error(), StartsWith("La imagen comprimida está dañada o incompleta (")) << ruta;
    }
  }
}

TEST_F(Descompresion, XzDeVariosFlujosSumaSusIndices) {
  const auto xz = comprimir(ruta_imagen_, formatos_comprimidos().front());
  const std::string uno = prueba::leer_archivo(xz);
  // Two streams with stream padding between them and after them, as xz itself accepts.
  const auto doble = carpeta_ / "doble.iso.xz";
  prueba::escribir_archivo(doble, uno + std::string(8, '\0') + uno + std::string(4, '\0'));
  auto tamano = tamano_de(doble);
  ASSERT_TRUE(tamano.has_value());
  EXPECT_EQ(*tamano, std::optional<std::uint64_t>{2 * kImagen});
  auto imagen = descomprimir(doble);
  ASSERT_TRUE(imagen.has_value()) << imagen.error();
  EXPECT_TRUE(*imagen == imagen_ + imagen_);
}

// A valid .xz whose dictionary needs 4 GiB: refused as soon as the decoder is made when its first
// block says so (before anything is written), and as a failure of the read when only a later stream
// does. Either way the decoder never takes that memory.
TEST_F(Descompresion, XzQueNecesitaDemasiadaMemoriaSeRechaza) {
  const char kDemasiada[] =
      "La imagen .xz necesita más de 256 MiB de memoria para descomprimirse. Descomprímela antes y elige el "
      "archivo sin comprimir.";
  const std::string normal = prueba::leer_archivo(comprimir(ruta_imagen_, formatos_comprimidos()[1]));
  const std::string enorme = prueba::con_diccionario_enorme(normal);
  struct Caso {
    const char* nombre;
    std::string contenido;
    bool al_crear;  // refused when the decoder is made; otherwise while reading
  };
  const Caso casos[] = {
      {"primer bloque", enorme, true},
      {"segundo flujo", normal + enorme, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const auto ruta = carpeta_ / "enorme.iso.xz";
    prueba::escribir_archivo(ruta, caso.contenido);
    auto archivo = Archivo::abrir_lectura(ruta);
    ASSERT_TRUE(archivo.has_value()) << archivo.error();
    auto descompresor = crear_descompresor(Contenedor::xz, desde(*archivo));
    if (caso.al_crear) {
      ASSERT_FALSE(descompresor.has_value());
      EXPECT_EQ(descompresor.error(), kDemasiada);
      continue;
    }
    ASSERT_TRUE(descompresor.has_value()) << descompresor.error();
    std::string imagen;
    std::string trozo(1 << 20, '\0');
    Resultado<std::size_t> leidos = 0;
    while ((leidos = (*descompresor)->leer(std::as_writable_bytes(std::span(trozo)))) && *leidos > 0)
      imagen.append(trozo, 0, *leidos);
    ASSERT_FALSE(leidos.has_value());
    EXPECT_EQ(leidos.error(), kDemasiada);
    EXPECT_FALSE((*descompresor)->fallo_al_leer());
    // What came before is the first stream's image, as far as the decoder got with it.
    EXPECT_TRUE(imagen_.starts_with(imagen));
  }
  // The file with the huge dictionary is a valid one: the standard tool, given the memory, decodes it.
  const auto ruta = carpeta_ / "valida.iso.xz";
  prueba::escribir_archivo(ruta, enorme);
  EXPECT_EQ(prueba::ejecutar_o_lanzar("sh", {"-c", "xz -dc -M max \"$1\" | cmp -s - \"$2\" && echo igual",
                                             "sh", ruta.string(), ruta_imagen_.string()}),
            "igual\n");
}

TEST_F(Descompresion, ZipConVariosArchivosOSinImagenSeRechaza) {
  prueba::escribir_archivo(carpeta_ / "leeme.txt", "hola\n");
  struct Caso {
    const char* nombre;
    std::vector<std::string> archivos;
    std::string texto;
  };
  const Caso casos[] = {
      {"dos archivos",
       {"imagen.iso", "leeme.txt"},
       "El .zip tiene más de un archivo: debe contener solo la imagen (.iso o .img)."},
      {"sin imagen", {"leeme.txt"}, "El .zip no contiene una imagen (.iso o .img)."},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const auto zip = carpeta_ / (std::string(caso.nombre) + ".zip");
    std::vector<std::string> argumentos{
        "-c", "cd \"$1\" && shift && zip \"$@\"", "sh", carpeta_.ruta().string(), "-q", zip.string()};
    argumentos.insert(argumentos.end(), caso.archivos.begin(), caso.archivos.end());
    prueba::ejecutar_o_lanzar("sh", argumentos);

    // From a file, the central directory is read before anything is written.
    auto tamano = tamano_de(zip);
    ASSERT_FALSE(tamano.has_value());
    EXPECT_EQ(tamano.error(), caso.texto);
    // Streamed, the first entry is checked at once and a second one is found after the first.
    auto imagen = descomprimir(zip);
    ASSERT_FALSE(imagen.has_value());
    EXPECT_EQ(imagen.error(), caso.texto);
  }
}

}  // namespace
}  // namespace vorlane::plataforma
