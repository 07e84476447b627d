// Files and the raw write path on Windows: CreateFileW with shared access, the read and write loops,
// and the block writer through a plain file opened the way the helper opens the disk.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "ayudante/grabador.h"
#include "ayudante/verificacion.h"
#include "entorno_windows.h"
#include "nucleo/progreso.h"
#include "plataforma/archivo.h"
#include "plataforma/dispositivo.h"
#include "plataforma/sha256.h"
#include "plataforma/sistema.h"
#include "plataforma/windows/crudo.h"

namespace vorlane::plataforma {
namespace {

using prueba::leer_archivo;

std::span<const std::byte> bytes(const std::string& texto) { return std::as_bytes(std::span(texto)); }

TEST(ArchivoEnWindows, CrearEscribirLeerYMedir) {
  prueba::CarpetaTemporal carpeta;
  const auto ruta = carpeta / "datos ñ.bin";
  {
    auto archivo = Archivo::crear(ruta);
    ASSERT_TRUE(archivo) << archivo.error();
    ASSERT_TRUE(archivo->escribir_todo(bytes("hola mundo")));
    ASSERT_TRUE(archivo->sincronizar());
    EXPECT_EQ(archivo->tamano(), 10u);
    ASSERT_TRUE(archivo->cerrar());
  }
  auto lectura = Archivo::abrir_lectura(ruta);
  ASSERT_TRUE(lectura) << lectura.error();
  ASSERT_TRUE(lectura->posicionar(5));
  std::string destino(16, '\0');
  const auto leidos = lectura->leer(std::as_writable_bytes(std::span(destino)));
  ASSERT_TRUE(leidos);
  EXPECT_EQ(destino.substr(0, *leidos), "mundo");
  EXPECT_EQ(lectura->leer(std::as_writable_bytes(std::span(destino))), 0u);

  // crear empties a file of that name.
  ASSERT_TRUE(Archivo::crear(ruta));
  EXPECT_EQ(leer_archivo(ruta), "");
}

TEST(ArchivoEnWindows, AnexarMientrasOtroLeeYBorra) {
  // The progress file: the helper appends while the window process reads it, and the window process
  // deletes it at the end even if the helper still holds it open.
  prueba::CarpetaTemporal carpeta;
  const auto ruta = carpeta / "progreso.jsonl";
  ASSERT_TRUE(Archivo::crear(ruta));
  auto anexo = Archivo::abrir_anexar_existente(ruta);
  ASSERT_TRUE(anexo) << anexo.error();
  auto lector = Archivo::abrir_lectura(ruta);
  ASSERT_TRUE(lector) << lector.error();
  ASSERT_TRUE(anexo->escribir_todo(bytes("uno\n")));
  // Another writer of the same file moves the end; appends still land after it.
  auto otro = Archivo::abrir_anexar(ruta);
  ASSERT_TRUE(otro);
  ASSERT_TRUE(otro->escribir_todo(bytes("dos\n")));
  ASSERT_TRUE(anexo->escribir_todo(bytes("tres\n")));
  EXPECT_EQ(leer_archivo(ruta), "uno\ndos\ntres\n");
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(ruta, ec)) << ec.message();
}

TEST(ArchivoEnWindows, AnexarExistenteNoCreaYCrearNuevoNoPisa) {
  prueba::CarpetaTemporal carpeta;
  const auto ruta = carpeta / "no-existe.jsonl";
  const auto anexo = Archivo::abrir_anexar_existente(ruta);
  ASSERT_FALSE(anexo);
  EXPECT_EQ(anexo.error(), texto_error(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(ruta));

  ASSERT_TRUE(Archivo::crear_nuevo(ruta));
  const auto otra_vez = Archivo::crear_nuevo(ruta);
  ASSERT_FALSE(otra_vez);
  EXPECT_EQ(otra_vez.error(), texto_error(ERROR_FILE_EXISTS));
}

TEST(ArchivoEnWindows, LecturaSinEnlacesSoloDeUnArchivoComun) {
  prueba::CarpetaTemporal carpeta;
  prueba::escribir_archivo(carpeta / "ca.pem", "certificados");
  std::filesystem::create_directory(carpeta / "carpeta.pem");
  ASSERT_TRUE(::CreateSymbolicLinkW((carpeta / "enlace.pem").c_str(), (carpeta / "ca.pem").c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
      << ::GetLastError();

  auto comun = Archivo::abrir_lectura_sin_enlaces(carpeta / "ca.pem");
  ASSERT_TRUE(comun) << comun.error();
  std::string leido(32, '\0');
  auto n = comun->leer(std::as_writable_bytes(std::span(leido)));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(leido.substr(0, *n), "certificados");

  // The link is refused even though what it points at would be read.
  for (const char* nombre : {"enlace.pem", "carpeta.pem", "falta.pem"}) {
    EXPECT_FALSE(Archivo::abrir_lectura_sin_enlaces(carpeta / nombre)) << nombre;
  }
}

TEST(Sha256EnWindows, VectoresConocidos) {
  struct Caso {
    std::string datos;
    const char* resumen;
  };
  const Caso casos[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& caso : casos) {
    Sha256 calculo;
    // In uneven pieces: the digest does not depend on how the bytes arrive.
    auto resto = bytes(caso.datos);
    for (std::size_t trozo = 1; !resto.empty(); trozo = trozo * 3 + 1) {
      const auto n = std::min(trozo, resto.size());
      calculo.actualizar(resto.first(n));
      resto = resto.subspan(n);
    }
    EXPECT_EQ(calculo.terminar(), caso.resumen);
  }
}

// A source that hands over the image in small, uneven pieces, as a network would.
class FuenteEnTrozos : public FuenteBytes {
 public:
  explicit FuenteEnTrozos(std::string datos) : datos_(std::move(datos)) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    const std::size_t n = std::min({destino.size(), datos_.size() - hecho_, std::size_t{70000}});
    std::memcpy(destino.data(), datos_.data() + hecho_, n);
    hecho_ += n;
    return n;
  }

 private:
  std::string datos_;
  std::size_t hecho_ = 0;
};

TEST(GrabarEnWindows, BloquesPorElManejadorCrudo) {
  // The disk stand-in: a plain file opened exactly as the helper opens \\.\PhysicalDriveN. It must
  // exist beforehand (the open never creates), and holds old bytes that the image overwrites.
  struct Caso {
    const char* nombre;
    std::size_t tamano;
    std::size_t escrito;  // bytes that reach the disk: the image raised to whole sectors
  };
  const Caso casos[] = {
      {"1000 bytes", 1000, 1024},
      {"8 MiB justos", 8u << 20, 8u << 20},
      {"4 MiB y un byte", (4u << 20) + 1, (4u << 20) + 512},
      {"vacía", 0, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    prueba::CarpetaTemporal carpeta;
    const auto disco_ruta = carpeta / "disco.bin";
    const std::string viejo(10u << 20, '\x55');
    prueba::escribir_archivo(disco_ruta, viejo);
    ASSERT_TRUE(Archivo::crear(carpeta / "progreso.jsonl"));
    auto progreso = ArchivoProgreso::abrir(carpeta / "progreso.jsonl");
    ASSERT_TRUE(progreso);

    std::string imagen(caso.tamano, '\0');
    for (std::size_t i = 0; i < imagen.size(); ++i) imagen[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    FuenteEnTrozos fuente(imagen);
    auto disco = windows::abrir_crudo(disco_ruta);
    ASSERT_TRUE(disco) << disco.error();
    Sha256 digest;
    const auto grabado =
        grabar_bloques(fuente, *disco, "descargando-grabando", caso.tamano, *progreso, &digest);
    ASSERT_TRUE(grabado) << grabado.error();
    ASSERT_TRUE(disco->cerrar());

    const std::string resultado = leer_archivo(disco_ruta);
    ASSERT_EQ(resultado.size(), viejo.size());
    EXPECT_EQ(resultado.substr(0, caso.tamano), imagen);
    EXPECT_EQ(resultado.substr(caso.tamano, caso.escrito - caso.tamano),
              std::string(caso.escrito - caso.tamano, '\0'));
    EXPECT_EQ(resultado.substr(caso.escrito), viejo.substr(caso.escrito));

    Sha256 esperado;
    esperado.actualizar(bytes(imagen));
    EXPECT_EQ(digest.terminar(), esperado.terminar());
    EXPECT_TRUE(
        leer_archivo(carpeta / "progreso.jsonl")
            .ends_with(
                "{\"etapa\":\"terminando\",\"texto\":\"Terminando de grabar (no lo desconectes)…\"}\n"));
  }
}

TEST(GrabarEnWindows, ElManejadorCrudoNoCreaNiTrunca) {
  prueba::CarpetaTemporal carpeta;
  const auto falta = windows::abrir_crudo(carpeta / "PhysicalDrive99");
  ASSERT_FALSE(falta);
  EXPECT_EQ(falta.error(), texto_error(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(carpeta / "PhysicalDrive99"));

  prueba::escribir_archivo(carpeta / "disco.bin", "contenido");
  ASSERT_TRUE(windows::abrir_crudo(carpeta / "disco.bin"));
  EXPECT_EQ(leer_archivo(carpeta / "disco.bin"), "contenido");
}

// The capacity probe, the write and the read-back through a plain file opened the way the disk is:
// the probe leaves what it found, and a byte changed behind the handle's back is found on reading back.
TEST(GrabarEnWindows, SondaGrabacionYLecturaDeComprobacion) {
  for (const bool cambiar : {false, true}) {
    SCOPED_TRACE(cambiar);
    prueba::CarpetaTemporal carpeta;
    const auto disco_ruta = carpeta / "disco.bin";
    const std::string viejo(8u << 20, '\x55');
    prueba::escribir_archivo(disco_ruta, viejo);
    ASSERT_TRUE(Archivo::crear(carpeta / "progreso.jsonl"));
    auto progreso = ArchivoProgreso::abrir(carpeta / "progreso.jsonl");
    ASSERT_TRUE(progreso);
    auto disco = windows::abrir_crudo(disco_ruta);
    ASSERT_TRUE(disco) << disco.error();

    const std::string imagen((std::size_t{3} << 20) + 100, '\x21');
    const auto sonda = comprobar_capacidad(*disco, imagen.size(), viejo.size());
    ASSERT_TRUE(sonda) << sonda.error();
    EXPECT_TRUE(leer_archivo(disco_ruta) == viejo);

    FuenteEnTrozos trozos(imagen);
    auto huellas = HuellasPorMiB::reservar(imagen.size()).value();
    FuenteConHuellas fuente(trozos, huellas);
    ASSERT_TRUE(grabar_bloques(fuente, *disco, "escribiendo", imagen.size(), *progreso));
    huellas.terminar();
    if (cambiar) {
      std::fstream otro(disco_ruta, std::ios::in | std::ios::out | std::ios::binary);
      otro.seekp((std::streamoff{2} << 20) + 5);
      otro.put('?');
    }
    const auto verificado = verificar_grabado(*disco, huellas, *progreso);
    if (cambiar) {
      EXPECT_EQ(verificado,
                fallo("El pendrive no guardó bien la imagen: al leerla de nuevo no coincide (primera "
                      "diferencia en el MiB 2). Prueba con otro pendrive."));
    } else {
      EXPECT_TRUE(verificado) << verificado.error();
    }
  }
}

// A read at an offset leaves the handle where it was: the next write goes on from there.
TEST(GrabarEnWindows, LeerDelDispositivoNoMueveLaPosicion) {
  prueba::CarpetaTemporal carpeta;
  const auto disco_ruta = carpeta / "disco.bin";
  prueba::escribir_archivo(disco_ruta, std::string(8192, 'a'));
  auto disco = windows::abrir_crudo(disco_ruta);
  ASSERT_TRUE(disco) << disco.error();
  ASSERT_TRUE(disco->posicionar(512));
  alignas(4096) std::byte bloque[4096];
  EXPECT_EQ(leer_del_dispositivo(*disco, 4096, bloque), 4096u);
  ASSERT_TRUE(disco->escribir_todo(bytes(std::string(512, 'b'))));
  ASSERT_TRUE(disco->cerrar());
  EXPECT_EQ(leer_archivo(disco_ruta), std::string(512, 'a') + std::string(512, 'b') + std::string(7168, 'a'));
}

}  // namespace
}  // namespace vorlane::plataforma
