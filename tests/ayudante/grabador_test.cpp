#include "ayudante/grabador.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "apoyo/datos_prueba.h"
#include "apoyo/registros.h"
#include "apoyo/sustitutos.h"
#include "plataforma/sha256.h"

namespace vorlane {
namespace {

using namespace std::chrono_literals;
using prueba::CarpetaTemporal;
using prueba::leer_archivo;
using prueba::registros_de;
using json = nlohmann::json;
using prueba::sha256_de;

constexpr std::size_t kMiB = 1 << 20;

// Image bytes handed out in reads of a fixed size, like a file system or a network would, and a
// failure once `fallar_tras` bytes have been handed out.
class FuenteMemoria : public FuenteBytes {
 public:
  FuenteMemoria(std::string datos, std::size_t trozo, std::optional<std::size_t> fallar_tras = std::nullopt)
      : datos_(std::move(datos)), trozo_(trozo), fallar_tras_(fallar_tras) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    ++lecturas_;
    if (fallar_tras_ && posicion_ >= *fallar_tras_) return fallo("conexión perdida");
    const std::size_t n = std::min({destino.size(), trozo_, datos_.size() - posicion_});
    std::copy_n(reinterpret_cast<const std::byte*>(datos_.data() + posicion_), n, destino.data());
    posicion_ += n;
    return n;
  }
  int lecturas() const { return lecturas_; }

 private:
  std::string datos_;
  std::size_t trozo_;
  int lecturas_ = 0;
  std::optional<std::size_t> fallar_tras_;
  std::size_t posicion_ = 0;
};

std::string imagen_de(std::size_t tamano) {
  std::string imagen(tamano, '\0');
  for (std::size_t i = 0; i < tamano; ++i) imagen[i] = static_cast<char>('a' + i % 23);
  return imagen;
}

// What a write stopped half way leaves: its first MiB still zeros.
std::string sin_primer_mib(std::string escrito) {
  std::fill_n(escrito.begin(), std::min(escrito.size(), kMiB), '\0');
  return escrito;
}

class GrabarBloquesTest : public ::testing::Test {
 protected:
  // Each record is stamped a second after the previous one, so none is held back by the throttle. The
  // clock is shared by the writers' threads, hence a count of its own.
  ArchivoProgreso abrir_progreso() {
    prueba::escribir_archivo(ruta_progreso_, "");
    // value() throws on a failure, which fails the test.
    return ArchivoProgreso::abrir(ruta_progreso_,
                                  [this] { return ahora_ + std::chrono::seconds(++segundos_); })
        .value();
  }
  std::vector<json> registros() const { return registros_de(ruta_progreso_); }
  plataforma::Archivo crear_disco() { return plataforma::Archivo::crear(ruta_disco_).value(); }

  CarpetaTemporal carpeta_;
  std::filesystem::path ruta_progreso_ = carpeta_ / "progreso.jsonl";
  std::filesystem::path ruta_disco_ = carpeta_ / "disco";
  std::chrono::steady_clock::time_point ahora_{};
  std::atomic<std::int64_t> segundos_{0};
};

TEST_F(GrabarBloquesTest, EscribeBloquesEnterosYRellenaElUltimoSector) {
  const json terminando = registro_aviso("terminando", "Terminando de grabar (no lo desconectes)…");
  struct Caso {
    std::size_t tamano;
    std::size_t trozo;  // size of the source's reads
    std::size_t relleno;
    std::vector<std::uint64_t> cuentas;  // `hecho` of each count record
  };
  const Caso casos[] = {
      {1000, 1000, 24, {1000}},
      {1000, 7, 24, {1000}},
      {8 * kMiB, 3 * kMiB, 0, {4 * kMiB, 8 * kMiB}},
      {4 * kMiB + 1, 65536, 511, {4 * kMiB, 4 * kMiB + 1}},
      {512, 512, 0, {512}},
      {0, 512, 0, {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(testing::Message() << caso.tamano << " bytes en lecturas de " << caso.trozo);
    const std::string imagen = imagen_de(caso.tamano);
    FuenteMemoria fuente(imagen, caso.trozo);
    auto disco = crear_disco();
    auto progreso = abrir_progreso();
    plataforma::Sha256 digest;

    const auto resultado = grabar_bloques(fuente, disco, "escribiendo", caso.tamano, progreso, &digest);
    ASSERT_TRUE(resultado.has_value()) << resultado.error();
    EXPECT_EQ(leer_archivo(ruta_disco_), imagen + std::string(caso.relleno, '\0'));
    std::vector<json> esperados;
    esperados.reserve(caso.cuentas.size() + 1);
    for (auto hecho : caso.cuentas) esperados.push_back(registro_avance("escribiendo", hecho, caso.tamano));
    esperados.push_back(terminando);
    EXPECT_EQ(registros(), esperados);
    // The digest covers the image, never the zeros that fill its last sector.
    EXPECT_EQ(digest.terminar(), sha256_de(imagen));
  }
}

TEST_F(GrabarBloquesTest, SinTotalCadaBloqueDaSuCuenta) {
  FuenteMemoria fuente(imagen_de(9 * kMiB), kMiB);
  auto disco = crear_disco();
  ArchivoProgreso progreso = [this] {
    prueba::escribir_archivo(ruta_progreso_, "");
    return std::move(*ArchivoProgreso::abrir(ruta_progreso_, [this] { return ahora_; }));  // a frozen clock
  }();
  ASSERT_TRUE(grabar_bloques(fuente, disco, "descargando-grabando", 0, progreso).has_value());
  const std::vector<json> esperados = {
      registro_avance("descargando-grabando", 4 * kMiB, 0),
      registro_avance("descargando-grabando", 8 * kMiB, 0),
      registro_avance("descargando-grabando", 9 * kMiB, 0),
      registro_aviso("terminando", "Terminando de grabar (no lo desconectes)…")};
  EXPECT_EQ(registros(), esperados);
}

TEST_F(GrabarBloquesTest, LosFallosParanConSuMensaje) {
  // A source that breaks during the second block: the first block stays written but for its first MiB,
  // which is still zeros; nothing else.
  {
    FuenteMemoria fuente(imagen_de(6 * kMiB), kMiB, 5 * kMiB);
    auto disco = crear_disco();
    auto progreso = abrir_progreso();
    EXPECT_EQ(grabar_bloques(fuente, disco, "escribiendo", 6 * kMiB, progreso),
              fallo("Se cortó la lectura: conexión perdida"));
    EXPECT_EQ(leer_archivo(ruta_disco_), sin_primer_mib(imagen_de(4 * kMiB)));
    EXPECT_EQ(registros(), std::vector<json>{registro_avance("escribiendo", 4 * kMiB, 6 * kMiB)});
  }
  // A disk that refuses writes.
  {
    FuenteMemoria fuente(imagen_de(1000), 1000);
    prueba::escribir_archivo(ruta_disco_, "");
    auto disco = plataforma::Archivo::abrir_lectura(ruta_disco_);
    ASSERT_TRUE(disco.has_value());
    auto progreso = abrir_progreso();
    EXPECT_EQ(grabar_bloques(fuente, *disco, "escribiendo", 1000, progreso),
              fallo("Error al escribir en el pendrive: Bad file descriptor (os error 9)"));
    EXPECT_TRUE(registros().empty());
  }
  // A disk whose final flush fails (a character device such as /dev/null cannot be flushed): everything
  // was written first.
  {
    FuenteMemoria fuente(imagen_de(1000), 1000);
    plataforma::Archivo disco(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(disco.abierto());
    auto progreso = abrir_progreso();
    EXPECT_EQ(grabar_bloques(fuente, disco, "escribiendo", 1000, progreso),
              fallo("Error al terminar de grabar: Invalid argument (os error 22)"));
    EXPECT_EQ(registros().back(), registro_aviso("terminando", "Terminando de grabar (no lo desconectes)…"));
  }
}

// A request to stop lands after a given number of reads: the blocks already whole stay written and
// flushed (the first MiB still zeros), the block being filled is dropped, and no "terminando" record
// claims the write ended.
TEST_F(GrabarBloquesTest, CanceladaParaEnElBordeDeUnBloque) {
  struct Caso {
    int lecturas;         // reads answered before the request counts
    std::size_t escrito;  // bytes on the disk afterwards
  };
  const Caso casos[] = {{1, 0}, {4, 0}, {5, 4 * kMiB}, {9, 8 * kMiB}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(testing::Message() << caso.lecturas << " lecturas");
    FuenteMemoria fuente(imagen_de(10 * kMiB), kMiB);
    auto disco = crear_disco();
    auto progreso = abrir_progreso();
    const Cancelacion cancelacion = [&] { return fuente.lecturas() >= caso.lecturas; };
    EXPECT_EQ(grabar_bloques(fuente, disco, "escribiendo", 10 * kMiB, progreso, nullptr, cancelacion),
              fallo(std::string(kGrabacionCancelada)));
    EXPECT_EQ(leer_archivo(ruta_disco_), sin_primer_mib(imagen_de(caso.escrito)));
    for (const auto& registro : registros()) EXPECT_EQ(registro["etapa"], "escribiendo") << registro;
  }
}

// Whatever stops a write half way, the pendrive's first MiB holds zeros, not the start of the image:
// a half-written pendrive never starts a computer. Two pendrives over files that held a bootable
// image before; the second one may be too small for the new image.
TEST_F(GrabarBloquesTest, AMediasElPrimerMiBQuedaEnCeros) {
  constexpr std::size_t kImagen = 10 * kMiB;
  constexpr std::size_t kDisco = 12 * kMiB;
  const std::string antes(kDisco, 'B');
  const std::string imagen = imagen_de(kImagen);
  const auto completo = imagen + antes.substr(kImagen);
  struct Caso {
    const char* nombre;
    std::optional<std::size_t> fallar_tras;  // bytes the source gives before it fails
    std::optional<int> cancelar_tras;        // reads before the cancel request
    std::uint64_t capacidad_segundo;
    bool primero_completo;
    bool segundo_completo;
  };
  const Caso casos[] = {
      {"completa", std::nullopt, std::nullopt, kDisco, true, true},
      {"la lectura se corta", 6 * kMiB, std::nullopt, kDisco, false, false},
      {"cancelada", std::nullopt, 6, kDisco, false, false},
      {"el segundo es más chico que la imagen", std::nullopt, std::nullopt, 6 * kMiB, true, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const std::filesystem::path rutas[] = {carpeta_ / "uno", carpeta_ / "dos"};
    std::vector<plataforma::Archivo> discos;
    for (const auto& ruta : rutas) {
      prueba::escribir_archivo(ruta, antes);
      discos.emplace_back(::open(ruta.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_TRUE(discos.back().abierto());
    }
    auto progreso = abrir_progreso();
    const DestinoGrabacion destinos[] = {{discos[0], progreso, kDisco},
                                         {discos[1], progreso, caso.capacidad_segundo}};
    FuenteMemoria fuente(imagen, kMiB, caso.fallar_tras);
    const Cancelacion cancelacion = [&] {
      return caso.cancelar_tras && fuente.lecturas() >= *caso.cancelar_tras;
    };

    const auto resultados = grabar(fuente, destinos, "escribiendo", kImagen, nullptr, cancelacion);

    ASSERT_EQ(resultados.size(), 2U);
    const bool completos[] = {caso.primero_completo, caso.segundo_completo};
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(rutas[i].filename().string());
      const std::string disco = leer_archivo(rutas[i]);
      ASSERT_EQ(disco.size(), kDisco);
      EXPECT_EQ(resultados[i].has_value(), completos[i]);
      if (completos[i]) {
        EXPECT_TRUE(disco == completo);
      } else {
        EXPECT_TRUE(disco.compare(0, kMiB, std::string(kMiB, '\0')) == 0)
            << "el primer MiB no quedó en ceros";
      }
    }
  }
}

// A pendrive that takes no data (a write blocked in the kernel: a pipe nobody reads) is dropped with its
// own reason while the other is written, and a cancel ends the write while it is stuck; the write
// never waits for the blocked call to return, and the stuck pendrive gets no record after that.
TEST_F(GrabarBloquesTest, UnPendriveQueNoTomaDatosNoDetieneAlOtro) {
  constexpr std::size_t kImagen = 40 * kMiB;
  const std::string imagen = imagen_de(kImagen);
  struct Caso {
    const char* nombre;
    std::optional<int> cancelar_tras;  // reads before the cancel request
    Plazos plazos;
    Resultado<void> sano;
    Resultado<void> atascado;
  };
  const Resultado<void> cancelada = fallo(std::string(kGrabacionCancelada));
  const Caso casos[] = {
      {"deja de tomar datos", std::nullopt, {300ms, 1h}, {}, fallo(texto_atasco(300ms))},
      {"se cancela mientras está atascado", 12, {1h, 200ms}, cancelada, cancelada},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto disco = crear_disco();
    int extremos[2];
    ASSERT_EQ(::pipe(extremos), 0);
    plataforma::Archivo lectura(extremos[0]);
    plataforma::Archivo tubo(extremos[1]);
    auto progreso = abrir_progreso();
    const auto ruta_atascado = carpeta_ / "atascado.jsonl";
    prueba::escribir_archivo(ruta_atascado, "");
    auto progreso_atascado = ArchivoProgreso::abrir(ruta_atascado).value();
    const DestinoGrabacion destinos[] = {{disco, progreso}, {tubo, progreso_atascado}};
    FuenteMemoria fuente(imagen, kMiB);
    const Cancelacion cancelacion = [&] {
      return caso.cancelar_tras && fuente.lecturas() >= *caso.cancelar_tras;
    };

    auto corrida = std::async(std::launch::async, [&] {
      return grabar(fuente, destinos, "escribiendo", kImagen, nullptr, cancelacion, {}, caso.plazos);
    });
    // A guard against a write that never ends, not a measure of time.
    const bool termino = corrida.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(termino) << "la grabación esperó al pendrive atascado";
    // Whatever is blocked on the pipe is let go: it reads until the left-behind writer lets go of it.
    std::thread vaciar([&lectura] {
      std::string pieza(65536, '\0');
      while (lectura.leer(std::as_writable_bytes(std::span(pieza))).value_or(0) > 0) {
      }
    });
    const auto resultados = corrida.get();
    ASSERT_EQ(resultados.size(), 2U);
    EXPECT_EQ(resultados[0], caso.sano);
    EXPECT_EQ(resultados[1], caso.atascado);
    EXPECT_FALSE(tubo.abierto()) << "el descriptor del pendrive atascado tenía que quedar con su hilo";
    if (caso.sano) {
      EXPECT_TRUE(leer_archivo(ruta_disco_) == imagen);
    }
    vaciar.join();
    EXPECT_EQ(leer_archivo(ruta_atascado), "");
  }
}

// The checks that come before the erase leave the disk alone: a stand-in wipefs records any call.
TEST(GrabarArchivo, LoQueFallaAntesDeBorrarNoTocaElDisco) {
  prueba::Sustitutos sustitutos;
  const auto llamadas = sustitutos.carpeta() / "llamadas";
  sustitutos.poner("wipefs", "echo \"$*\" >> '" + llamadas.string() + "'");
  CarpetaTemporal carpeta;
  const auto ruta_progreso = carpeta / "progreso.jsonl";
  prueba::escribir_archivo(ruta_progreso, "");
  auto progreso = ArchivoProgreso::abrir(ruta_progreso);
  ASSERT_TRUE(progreso.has_value());
  const auto imagen = carpeta / "imagen.iso";
  prueba::escribir_archivo(imagen, imagen_de(1001));
  const Disco disco{"vorlaneprueba0", "Pendrive", 1000, "Disco vorlaneprueba0"};

  struct Caso {
    std::filesystem::path origen;
    std::uint64_t tamano;
    std::string mensaje;
  };
  const Caso casos[] = {
      {imagen, 1001, "El pendrive es más chico que la ISO."},
      {carpeta / "no-existe.iso", 10, "No se puede leer la ISO: No such file or directory (os error 2)"},
  };
  for (const auto& caso : casos) {
    // The size check belongs to the checks of the order; the job itself meets an unreadable file.
    Encargo encargo;
    encargo.pedido = {Modo::copia, caso.origen.string(), {{disco.id}}};
    const std::optional<std::uint64_t> capacidad = disco.tamano;
    auto revision = revisar_pedido(encargo.pedido, std::span(&capacidad, 1), true);
    Resultado<void> hecho;
    if (!revision) {
      hecho = fallo(revision.error());
    } else if (revision->descartes.front()) {
      hecho = fallo(*revision->descartes.front());
    } else {
      std::vector<PendriveEnCurso> pendrives;
      pendrives.push_back({disco.id, *progreso, disco});
      hecho = grabar_archivo(encargo, pendrives, caso.tamano, {});
    }
    EXPECT_EQ(hecho, fallo(caso.mensaje));
  }
  EXPECT_FALSE(std::filesystem::exists(llamadas));
  EXPECT_EQ(leer_archivo(ruta_progreso), "");
}

}  // namespace
}  // namespace vorlane
