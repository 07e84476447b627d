// The written image read back from the device, and the probe of a pendrive's claimed capacity, on loop
// devices: plain ones whose backing file the test changes between the write and the check, and ones
// over a FUSE file that lies about its size.
#include "ayudante/verificacion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "apoyo/bucle.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/pendrive_falso.h"
#include "apoyo/sustitutos.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::imagen_de;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr char kPrevio = '\x5A';

// Hands out the image in reads of 64 KiB.
class FuenteMemoria : public FuenteBytes {
 public:
  explicit FuenteMemoria(std::string datos) : datos_(std::move(datos)) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    const std::size_t n = std::min({destino.size(), std::size_t{65536}, datos_.size() - posicion_});
    std::copy_n(reinterpret_cast<const std::byte*>(datos_.data() + posicion_), n, destino.data());
    posicion_ += n;
    return n;
  }

 private:
  std::string datos_;
  std::size_t posicion_ = 0;
};

std::string no_coincide(int mib) {
  return "El pendrive no guardó bien la imagen: al leerla de nuevo no coincide (primera diferencia en el "
         "MiB " +
         std::to_string(mib) + "). Prueba con otro pendrive.";
}

// Puts `datos` into the backing file at `desplazamiento`, behind the loop device's back.
void cambiar_respaldo(const std::filesystem::path& respaldo, std::uint64_t desplazamiento,
                      const std::string& datos) {
  const int fd = ::open(respaldo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, datos.data(), datos.size(), static_cast<off_t>(desplazamiento)),
            static_cast<ssize_t>(datos.size()));
  ::close(fd);
}

// The digest of each MiB does not depend on how the stream is cut into pieces, and bytes past the room
// reserved are never taken for compared.
TEST(HuellasPorMiB, CadaMiBTieneSuHuellaComoSeaQueLlegue) {
  const std::string imagen = imagen_de(3 * kMiB + 1000);
  const auto bytes = std::as_bytes(std::span(imagen));
  struct Caso {
    const char* nombre;
    std::size_t pieza;
    std::uint64_t tope;
    bool completa;
  };
  const Caso casos[] = {
      {"de a 4 MiB", 4 * kMiB, imagen.size(), true},
      {"de a un MiB", kMiB, imagen.size(), true},
      {"en piezas que no caen en el borde", 65537, imagen.size(), true},
      {"de a un byte al final", 7, imagen.size(), true},
      {"más de lo reservado", kMiB, 2 * kMiB, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto huellas = HuellasPorMiB::reservar(caso.tope);
    ASSERT_TRUE(huellas.has_value()) << huellas.error();
    for (std::size_t desde = 0; desde < bytes.size(); desde += caso.pieza)
      huellas->agregar(bytes.subspan(desde, std::min(caso.pieza, bytes.size() - desde)));
    huellas->terminar();
    EXPECT_EQ(huellas->completa(), caso.completa);
    if (!caso.completa) continue;
    EXPECT_EQ(huellas->bytes(), imagen.size());
    ASSERT_EQ(huellas->huellas().size(), 4U);
    for (std::size_t i = 0; i < 4; ++i) {
      const auto tramo = bytes.subspan(i * kMiB, std::min<std::size_t>(kMiB, bytes.size() - i * kMiB));
      EXPECT_EQ(huellas->huellas()[i], huella_de(tramo)) << i;
    }
    // A changed byte changes its MiB's digest.
    std::string otra = imagen;
    otra[2 * kMiB + 5] ^= 1;
    EXPECT_NE(huella_de(std::as_bytes(std::span(otra)).subspan(2 * kMiB, kMiB)), huellas->huellas()[2]);
  }
}

class VerificacionSobreBucle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para crear dispositivos de bucle";
    prueba::escribir_archivo(ruta_progreso_, "");
  }

  // Writes `imagen` through the page cache, as a disk with large sectors is written, so that the
  // cache holds what was written: only a read from the device itself sees what `entre` changes.
  Resultado<void> grabar_y_verificar(const prueba::DispositivoBucle& bucle, const std::string& imagen,
                                     const std::function<void()>& entre,
                                     const Cancelacion& cancelacion = {}) {
    plataforma::Archivo disco(::open(bucle.ruta().c_str(), O_RDWR | O_SYNC | O_CLOEXEC));
    EXPECT_TRUE(disco.abierto());
    auto progreso = ArchivoProgreso::abrir(ruta_progreso_, [this] { return ahora_ += 1s; }).value();
    FuenteMemoria memoria(imagen);
    auto huellas = HuellasPorMiB::reservar(imagen.size()).value();
    FuenteConHuellas fuente(memoria, huellas);
    auto grabado = grabar_bloques(fuente, disco, kEtapaEscribiendo, imagen.size(), progreso);
    EXPECT_TRUE(grabado.has_value()) << grabado.error();
    huellas.terminar();
    entre();
    return verificar_grabado(disco, huellas, progreso, cancelacion);
  }
  nlohmann::json ultimo_registro() const {
    std::istringstream lineas(prueba::leer_archivo(ruta_progreso_));
    std::string linea, ultima;
    while (std::getline(lineas, linea)) ultima = linea;
    return nlohmann::json::parse(ultima);
  }

  CarpetaTemporal carpeta_;
  std::filesystem::path respaldo_ = carpeta_ / "disco.img";
  std::filesystem::path ruta_progreso_ = carpeta_ / "progreso.jsonl";
  std::chrono::steady_clock::time_point ahora_{};
};

TEST_F(VerificacionSobreBucle, EncuentraElPrimerMiBQueElPendriveNoGuardo) {
  const std::uint64_t tamano = 5 * kMiB + 100;
  struct Caso {
    const char* nombre;
    // Put into the backing file after the write.
    std::vector<std::pair<std::uint64_t, std::string>> cambios;
    std::optional<int> mib;
  };
  const Caso casos[] = {
      {"nada cambió", {}, std::nullopt},
      {"un byte cambiado", {{3 * kMiB + 777, "\x01"}}, 3},
      {"una escritura que no llegó: queda lo de antes", {{2 * kMiB - 4096, std::string(65536, kPrevio)}}, 1},
      {"dos cambios: se nombra el primero", {{4 * kMiB + kMiB / 2, "z"}, {4 * kMiB, "xy"}}, 4},
      {"el último tramo, más corto", {{5 * kMiB + 99, "!"}}, 5},
      {"los ceros de relleno tras la imagen no son de ella", {{tamano + 3, "!"}}, std::nullopt},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    prueba::DispositivoBucle bucle(respaldo_, 16 * kMiB, kPrevio);
    const auto resultado = grabar_y_verificar(bucle, imagen_de(tamano), [&] {
      for (const auto& [desde, datos] : caso.cambios) cambiar_respaldo(respaldo_, desde, datos);
    });
    if (caso.mib) {
      EXPECT_EQ(resultado, fallo(no_coincide(*caso.mib)));
    } else {
      EXPECT_TRUE(resultado.has_value()) << resultado.error();
      EXPECT_EQ(ultimo_registro(), registro_avance(kEtapaVerificando, tamano, tamano));
    }
  }
}

// Sectors of 4096 bytes: the tail of a 1000-byte image is read as one whole sector.
// Asked to stop while reading back, the pass ends as a stopped write does.
TEST_F(VerificacionSobreBucle, SeDetieneComoLaGrabacionSiSeCancela) {
  prueba::DispositivoBucle bucle(respaldo_, 16 * kMiB, kPrevio);
  bool cancelar = false;
  const auto resultado = grabar_y_verificar(
      bucle, imagen_de(5 * kMiB), [&] { cancelar = true; }, [&] { return cancelar; });
  EXPECT_EQ(resultado, fallo(std::string(kGrabacionCancelada)));
}

TEST_F(VerificacionSobreBucle, DiscoDeSectoresGrandes) {
  for (const bool cambiar : {false, true}) {
    SCOPED_TRACE(cambiar);
    prueba::DispositivoBucle bucle(respaldo_, 16 * kMiB, kPrevio, 4096);
    const auto resultado = grabar_y_verificar(bucle, imagen_de(1000), [&] {
      if (cambiar) cambiar_respaldo(respaldo_, 999, "?");
    });
    EXPECT_EQ(resultado.has_value(), !cambiar);
    if (cambiar) {
      EXPECT_EQ(resultado, fallo(no_coincide(0)));
    }
  }
}

class CapacidadFalsa : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::PendriveFalso::disponible()) GTEST_SKIP() << "hace falta root, /dev/fuse y python3-fusepy";
  }
  CarpetaTemporal carpeta_;
};

TEST_F(CapacidadFalsa, UnPendriveQueDaLaVueltaSeDescubreAntesDeGrabar) {
  constexpr std::uint64_t kDice = 64 * kMiB;
  struct Caso {
    const char* nombre;
    std::vector<std::string> opciones;
    std::uint64_t alcance;
    std::string mensaje;  // empty: passes
  };
  const std::string falso24 =
      "Este pendrive dice tener 64 MB pero no guarda datos más allá de 24 MB: parece falsificado.";
  const Caso casos[] = {
      {"honesto", {}, kDice, ""},
      {"guarda 24 MiB y da la vuelta", {"--real", std::to_string(24 * kMiB)}, kDice, falso24},
      {"la imagen cabe en lo que de verdad guarda", {"--real", std::to_string(24 * kMiB)}, 8 * kMiB, ""},
      {"solo le falta el último sector",
       {"--real", std::to_string(kDice - 4096)},
       kDice,
       "Este pendrive dice tener 64 MB pero no guarda datos más allá de 63 MB: parece falsificado."},
      {"una imagen que no acaba en 4 KiB",
       {"--real", std::to_string(24 * kMiB)},
       30 * kMiB + 1000,
       "Este pendrive dice tener 64 MB pero no guarda datos más allá de 24 MB: parece falsificado."},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    CarpetaTemporal carpeta;
    prueba::PendriveFalso pendrive(carpeta.ruta(), kDice, caso.opciones);
    plataforma::Archivo disco(::open(pendrive.ruta().c_str(), O_RDWR | O_SYNC | O_DIRECT | O_CLOEXEC));
    ASSERT_TRUE(disco.abierto());
    const auto resultado = comprobar_capacidad(disco, caso.alcance, kDice);
    if (caso.mensaje.empty()) {
      EXPECT_TRUE(resultado.has_value()) << resultado.error();
      // What lay under the marks is back in its place.
      EXPECT_EQ(pendrive.respaldo(), std::string(kDice, '\0'));
    } else {
      EXPECT_EQ(resultado, fallo(caso.mensaje));
    }
  }
}

}  // namespace
}  // namespace vorlane
