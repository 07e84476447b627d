/*
 * Exercises both ends of the progress file: ArchivoProgreso appends one JSON record per line, and
 * LectorProgreso delivers the new lines from the offset where its last pass stopped. The writer
 * tests move an injected clock by hand, so the spacing of count records is checked to the
 * millisecond without sleeping. The reader tests put cut, broken or overlong lines in the file and
 * check both what is delivered and how far the offset advances. The file must exist before the
 * writer opens it, whereas the reader accepts its absence.
 */
#include "servicios/progreso.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/sustitutos.h"

namespace vorlane {
namespace {

using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using namespace std::chrono_literals;
using json = nlohmann::json;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next reading pass.
void anexar(const std::filesystem::path& ruta, const std::string& texto) {
  std::ofstream(ruta, std::ios::binary | std::ios::app) << texto;
}

TEST(LineaRegistro, CompactaConClavesOrdenadasYUtf8Crudo) {
  struct Caso {
    json registro;
    std::string linea;
  };
  // The counts are unsigned 64-bit numbers, and the largest one must come out digit for digit.
  // Text outside ASCII stays as raw UTF-8, and each record ends in a line feed.
  const Caso casos[] = {
      {registro_avance("escribiendo", 4194304, 7516192768),
       "{\"etapa\":\"escribiendo\",\"hecho\":4194304,\"total\":7516192768}\n"},
      {registro_avance("copiando", 18446744073709551615ull, 0),
       "{\"etapa\":\"copiando\",\"hecho\":18446744073709551615,\"total\":0}\n"},
      {registro_aviso("listo", ""), "{\"etapa\":\"listo\",\"texto\":\"\"}\n"},
      {registro_aviso("terminando", "Terminando de grabar (no lo desconectes)…"),
       "{\"etapa\":\"terminando\",\"texto\":\"Terminando de grabar (no lo desconectes)…\"}\n"},
      // Quotes, backslashes and control characters take the JSON escapes; nothing else does.
      {registro_aviso("error", "C:\\a \"b\"\n\t\x01 ó"),
       "{\"etapa\":\"error\",\"texto\":\"C:\\\\a \\\"b\\\"\\n\\t\\u0001 ó\"}\n"},
      // An ill-formed byte in a message becomes U+FFFD instead of losing the record.
      {registro_aviso("error", "mal \xff fin"), "{\"etapa\":\"error\",\"texto\":\"mal \xEF\xBF\xBD fin\"}\n"},
  };
  for (const auto& caso : casos) EXPECT_EQ(linea_registro(caso.registro), caso.linea);
}

// Shares one file path and one hand-moved clock between the writer tests.
class ArchivoProgresoTest : public ::testing::Test {
 protected:
  // Each call empties the file, creating it if needed because the writer will not. The clock
  // lambda reads ahora_ through this, so changes made after opening are seen, and the writer must
  // not outlive the fixture.
  ArchivoProgreso abrir() {
    escribir_archivo(ruta_, "");
    auto progreso = ArchivoProgreso::abrir(ruta_, [this] { return ahora_; });
    EXPECT_TRUE(progreso.has_value()) << progreso.error();
    return std::move(*progreso);
  }
  // getline drops the line feed, so the expected lines are written without it.
  std::vector<std::string> lineas() {
    std::vector<std::string> resultado;
    std::ifstream entrada(ruta_);
    for (std::string linea; std::getline(entrada, linea);) resultado.push_back(linea);
    return resultado;
  }

  // Must stay declared before ruta_, whose initialiser uses it; members are initialised in
  // declaration order.
  CarpetaTemporal carpeta_;
  std::filesystem::path ruta_ = carpeta_ / "progreso.jsonl";
  // The tests only use differences from this start. It is not reset between cases, since each
  // opening counts from the current value.
  std::chrono::steady_clock::time_point ahora_{std::chrono::hours(1)};
};

// A count below its total is written only when 250 ms or more have passed since the last record
// written, or since opening if there is none. Counts that reach the total, counts with total 0 and
// messages are written at once.
TEST_F(ArchivoProgresoTest, LimitaLosAvancesIntermediosACadaCuartoDeSegundo) {
  struct Paso {
    std::chrono::milliseconds despues;  // time since the previous step (the first: since opening)
    std::uint64_t hecho;                // a count record ...
    std::uint64_t total;
    bool es_aviso = false;  // ... or a message record
  };
  struct Caso {
    const char* nombre;
    std::vector<Paso> pasos;
    std::vector<std::string> escritos;
  };
  const std::string aviso = R"({"etapa":"preparando","texto":"x"})";
  // Uses dump instead of linea_registro because the lines read back have no line feed.
  auto sin_lf = [](std::uint64_t hecho, std::uint64_t total) {
    return registro_avance("escribiendo", hecho, total).dump();
  };
  // In the last row the records fall at 300, 500 and 550 ms. The one at 500 is dropped, and 550 is
  // 250 ms after the one written at 300, so it goes out; had the dropped record restarted the
  // wait, only 50 ms would have passed. In the row that counts from opening, 100 ms is too early
  // and 100 + 150 = 250 ms is just enough.
  const Caso casos[] = {
      {"el que llega al total sale siempre",
       {{300ms, 1, 10}, {1ms, 10, 10}},
       {sin_lf(1, 10), sin_lf(10, 10)}},
      {"sin total salen todos",
       {{0ms, 1, 0}, {0ms, 2, 0}, {1ms, 3, 0}},
       {sin_lf(1, 0), sin_lf(2, 0), sin_lf(3, 0)}},
      {"100 ms después se descarta", {{300ms, 1, 10}, {100ms, 2, 10}}, {sin_lf(1, 10)}},
      {"250 ms después sale", {{300ms, 1, 10}, {250ms, 2, 10}}, {sin_lf(1, 10), sin_lf(2, 10)}},
      {"249 ms después se descarta", {{300ms, 1, 10}, {249ms, 2, 10}}, {sin_lf(1, 10)}},
      {"se cuenta desde la apertura", {{100ms, 1, 10}, {150ms, 2, 10}}, {sin_lf(2, 10)}},
      {"un aviso retiene el avance siguiente", {{300ms, 0, 0, true}, {50ms, 1, 10}}, {aviso}},
      {"un aviso nunca se retiene", {{0ms, 0, 0, true}, {0ms, 0, 0, true}}, {aviso, aviso}},
      {"un descartado no corre el plazo",
       {{300ms, 1, 10}, {200ms, 2, 10}, {50ms, 3, 10}},
       {sin_lf(1, 10), sin_lf(3, 10)}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    auto progreso = abrir();
    for (const auto& paso : caso.pasos) {
      // The clock moves before the record is handed over, so the first step's time is measured
      // from opening.
      ahora_ += paso.despues;
      if (paso.es_aviso) {
        progreso.aviso("preparando", "x");
      } else {
        progreso.avance("escribiendo", paso.hecho, paso.total);
      }
    }
    progreso.cerrar();
    EXPECT_EQ(lineas(), caso.escritos);
  }
}

// With several pendrives each has a view: its records carry "disco" (keys still in byte order) and its
// intermediate counts are thinned out apart from the other pendrives' records; the writer it came from
// goes on writing records without "disco".
TEST_F(ArchivoProgresoTest, CadaPendriveTieneSuVistaYSuPropioPlazo) {
  auto progreso = abrir();
  auto b = progreso.vista("sdb");
  auto c = progreso.vista("sdc");
  // Past the first 250 ms from opening, so that neither view is held back by it.
  ahora_ += 300ms;
  b.avance("escribiendo", 1, 10);
  c.avance("escribiendo", 2, 10);  // not held back by sdb's record
  // Only 100 ms after sdb's last record. The message sent for sdc at the same instant goes out
  // because messages do not wait.
  ahora_ += 100ms;
  b.avance("escribiendo", 3, 10);  // held back by its own record
  c.aviso("error", "sin lugar");
  progreso.aviso("listo", "1 de 2 pendrives listos");
  progreso.cerrar();
  EXPECT_EQ(lineas(), (std::vector<std::string>{
                          R"({"disco":"sdb","etapa":"escribiendo","hecho":1,"total":10})",
                          R"({"disco":"sdc","etapa":"escribiendo","hecho":2,"total":10})",
                          R"({"disco":"sdc","etapa":"error","texto":"sin lugar"})",
                          R"({"etapa":"listo","texto":"1 de 2 pendrives listos"})",
                      }));
}

// Views written from several threads at once give whole lines, none mixed with another.
TEST_F(ArchivoProgresoTest, LasVistasEscribenLineasEnterasDesdeVariosHilos) {
  auto progreso = abrir();
  constexpr int kHilos = 4;
  constexpr int kAvisos = 200;
  {
    // The inner block ends by destroying the jthreads, which joins them, so every line is written
    // before the file is closed and read.
    std::vector<std::jthread> hilos;
    for (int h = 0; h < kHilos; ++h) {
      // h is copied because the loop changes it while the threads run; the writer is shared by
      // reference on purpose.
      hilos.emplace_back([&progreso, h] {
        auto vista = progreso.vista("loop" + std::to_string(h));
        for (int i = 0; i < kAvisos; ++i)
          vista.aviso("copiando", std::string(300, static_cast<char>('a' + h)));
      });
    }
  }
  progreso.cerrar();
  const auto escritas = lineas();
  // Four threads with 200 messages each must give 800 lines; a lost or broken one changes the
  // count or fails to parse below.
  ASSERT_EQ(escritas.size(), std::size_t{kHilos} * kAvisos);
  for (const auto& linea : escritas) {
    const auto registro = json::parse(linea);
    // Recovers the thread's letter from the disk name: "loop2" gives 2 and then 'c'. The text must
    // be 300 times that letter, so a piece of another thread's message would show.
    const char letra = static_cast<char>('a' + std::stoi(registro["disco"].get<std::string>().substr(4)));
    EXPECT_EQ(registro["texto"], std::string(300, letra));
  }
}

TEST_F(ArchivoProgresoTest, AnexaSinBorrarLoQueHabia) {
  escribir_archivo(ruta_, "previo\n");
  // Opened directly because the fixture's abrir would empty the file first. Without a clock
  // argument the writer uses its default.
  auto progreso = ArchivoProgreso::abrir(ruta_);
  ASSERT_TRUE(progreso.has_value()) << progreso.error();
  progreso->aviso("listo", "");
  progreso->cerrar();
  EXPECT_EQ(leer_archivo(ruta_), "previo\n{\"etapa\":\"listo\",\"texto\":\"\"}\n");
}

TEST_F(ArchivoProgresoTest, NoCreaElArchivoNiSigueEnlaces) {
  // The fixture's abrir would create the file, so the writer is opened directly on a path that
  // does not exist yet.
  const auto falta = ArchivoProgreso::abrir(ruta_);
  ASSERT_FALSE(falta.has_value());
  EXPECT_EQ(falta.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(ruta_));

  // A link planted where the progress file should be must not redirect the privileged writer.
  const auto victima = carpeta_ / "victima";
  escribir_archivo(victima, "intacto");
  std::filesystem::create_symlink(victima, ruta_);
  const auto enlace = ArchivoProgreso::abrir(ruta_);
  ASSERT_FALSE(enlace.has_value());
  // This is the error open gives on Linux for a symbolic link when told not to follow it.
  EXPECT_EQ(enlace.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(leer_archivo(victima), "intacto");

  // Nor may a FIFO in its place hold the helper at the open until someone reads it, nor take its
  // records when someone does.
  std::filesystem::remove(ruta_);
  ASSERT_EQ(::mkfifo(ruta_.c_str(), 0600), 0);
  const auto sin_lector = ArchivoProgreso::abrir(ruta_);
  ASSERT_FALSE(sin_lector.has_value());
  // Opening a FIFO for writing without blocking fails this way when nobody has it open for
  // reading.
  EXPECT_EQ(sin_lector.error(), "No such device or address (os error 6)");
  // O_NONBLOCK lets the reading end open with no writer present. With a reader there, the FIFO no
  // longer fails for want of one, so the refusal below has a different error.
  const int lector = ::open(ruta_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(lector, 0);
  const auto con_lector = ArchivoProgreso::abrir(ruta_);
  ::close(lector);
  ASSERT_FALSE(con_lector.has_value());
  EXPECT_EQ(con_lector.error(), "Invalid argument (os error 22)");
}

// Keeps one reader across passes, so a second pass in a test continues where the first one
// stopped.
class LectorProgresoTest : public ::testing::Test {
 protected:
  // Runs a single pass and returns the records in the order they were delivered.
  std::vector<json> pasada() {
    std::vector<json> entregados;
    lector_.leer_nuevos([&](const json& registro) { entregados.push_back(registro); });
    return entregados;
  }

  CarpetaTemporal carpeta_;
  std::filesystem::path ruta_ = carpeta_ / "progreso.jsonl";
  LectorProgreso lector_{ruta_};
};

// A line without its line feed is left unread: the offset stays at 0 and the next pass reads it
// again from its start. That is why a cut inside a character does no harm.
TEST_F(LectorProgresoTest, UnaLineaACaballoDeDosPasadasSeEntregaUnaVez) {
  const std::string linea = "{\"etapa\":\"preparando\",\"texto\":\"Preparando el pendrive…\"}\n";
  // The position is in bytes, and the ellipsis takes three in UTF-8, so adding 1 or 2 cuts inside
  // it.
  const auto tres_puntos = linea.find("…");
  struct Caso {
    const char* nombre;
    std::size_t corte;
  };
  const Caso casos[] = {
      {"primeros 15 bytes", 15},
      {"sin el LF", linea.size() - 1},
      {"dentro de los puntos suspensivos (1 byte)", tres_puntos + 1},
      {"dentro de los puntos suspensivos (2 bytes)", tres_puntos + 2},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    escribir_archivo(ruta_, linea.substr(0, caso.corte));
    // A new reader for each case, since the fixture's would keep the offset of the previous one.
    LectorProgreso lector(ruta_);
    int entregas = 0;
    lector.leer_nuevos([&](const json&) { ++entregas; });
    EXPECT_EQ(entregas, 0);
    EXPECT_EQ(lector.desplazamiento(), 0u);

    anexar(ruta_, linea.substr(caso.corte));
    lector.leer_nuevos([&](const json& r) {
      ++entregas;
      EXPECT_EQ(r, registro_aviso("preparando", "Preparando el pendrive…"));
    });
    // The counter also covers the first pass, so 1 means neither lost nor delivered twice.
    EXPECT_EQ(entregas, 1);
    EXPECT_EQ(lector.desplazamiento(), linea.size());
  }
}

TEST_F(LectorProgresoTest, SaltaLineasVaciasOQueNoSonJson) {
  // Blanks around a record and a carriage return before the line feed are tolerated. The last line
  // is broken JSON but complete, so it is skipped instead of being kept for a later pass.
  const std::string texto =
      "{\"etapa\":\"escribiendo\",\"hecho\":1,\"total\":2}\n"
      "\n"
      "esto no es json\n"
      "  {\"etapa\":\"escribiendo\",\"hecho\":2,\"total\":2}\r\n"
      "{\"etapa\":\"listo\",\"texto\":\"\"}\n"
      "{roto\n";
  escribir_archivo(ruta_, texto);
  EXPECT_EQ(pasada(), (std::vector<json>{registro_avance("escribiendo", 1, 2),
                                         registro_avance("escribiendo", 2, 2), registro_aviso("listo", "")}));
  // Skipped lines count as read; otherwise they would be tried again on each pass.
  EXPECT_EQ(lector_.desplazamiento(), texto.size());
  // The last valid record is kept, not the last line, which was not JSON.
  EXPECT_EQ(lector_.ultimo_registro(), registro_aviso("listo", ""));

  // Only what is added later is read again.
  anexar(ruta_, "{\"etapa\":\"error\",\"texto\":\"x\"}\n");
  EXPECT_EQ(pasada(), std::vector<json>{registro_aviso("error", "x")});
  EXPECT_TRUE(pasada().empty());
}

// Unlike broken JSON, a byte that is not UTF-8 halts the reader: the offset stays at the start of
// that line, and the good line after it is not delivered.
TEST_F(LectorProgresoTest, SeDetieneEnUnaLineaQueNoEsUtf8) {
  const std::string buena = "{\"etapa\":\"a\",\"texto\":\"\"}\n";
  escribir_archivo(ruta_, buena + "{\"etapa\":\"b\xff\"}\n" + buena);
  EXPECT_EQ(pasada().size(), 1u);
  EXPECT_EQ(lector_.desplazamiento(), buena.size());
  EXPECT_EQ(pasada().size(), 0u);  // the same line stops every later pass
}

TEST_F(LectorProgresoTest, UnaLineaMasLargaQueElBufferLlegaEntera) {
  const std::string texto(20000, 'x');
  escribir_archivo(
      ruta_, linea_registro(registro_aviso("error", texto)) + linea_registro(registro_aviso("listo", "")));
  // The short record after the long one shows that the reader finds the next line's start
  // correctly.
  EXPECT_EQ(pasada(), (std::vector<json>{registro_aviso("error", texto), registro_aviso("listo", "")}));
}

// A missing file counts as having nothing new: no record, no movement of the offset and no last
// record.
TEST_F(LectorProgresoTest, SinArchivoNoHaceNada) {
  EXPECT_TRUE(pasada().empty());
  EXPECT_EQ(lector_.desplazamiento(), 0u);
  EXPECT_FALSE(lector_.ultimo_registro().has_value());
}

}  // namespace
}  // namespace vorlane
