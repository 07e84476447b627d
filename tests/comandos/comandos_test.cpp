// The command surface without a window: a recording application handle stands in for the page.
#include "comandos/comandos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "apoyo/bucle.h"
#include "apoyo/sustitutos.h"
#include "comandos/trabajos.h"

namespace vorlane {
namespace {

using nlohmann::json;
using prueba::CarpetaTemporal;
using prueba::Sustitutos;
using prueba::VariableEntorno;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Evento {
  std::string nombre;
  json datos;
};

// Keeps a copy of what is emitted, in order of arrival. The mutex is needed because a command
// works on another thread than the test, so an event may arrive while the list is being read.
class EmisorGrabador : public EmisorEventos {
 public:
  void emitir(const std::string& evento, const json& datos) override {
    std::lock_guard cerrojo(mutex_);
    eventos_.push_back({evento, datos});
  }
  // Returns a copy made under the lock, so the caller can walk it while later events are still
  // being added.
  std::vector<Evento> eventos() const {
    std::lock_guard cerrojo(mutex_);
    return eventos_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Evento> eventos_;
};

// Throws on any event, as a handle whose page is gone might; a command given this one must still
// reach its normal answer.
class EmisorQueFalla : public EmisorEventos {
 public:
  void emitir(const std::string&, const json&) override { throw std::runtime_error("página cerrada"); }
};

// One page call: its answer, the thread that gave it, the events sent before it, and whether it was
// answered more than once.
struct Respuesta {
  Resultado<RespuestaJson> valor;
  std::thread::id hilo;
  std::vector<Evento> eventos_antes;
};

// One dispatched call and what came back from it. The callback and this object share the state
// through shared pointers, so an answer that arrives after this object is destroyed still writes
// to live memory.
class Llamada {
 public:
  explicit Llamada(std::shared_ptr<EmisorGrabador> aplicacion = std::make_shared<EmisorGrabador>())
      : aplicacion_(std::move(aplicacion)) {}

  // Returns what the real dispatcher returns: whether the name was a known command. When it is
  // false no answer is to be expected, and waiting for one would block.
  bool despachar(const std::string& nombre, const json& argumentos) {
    auto estado = estado_;
    auto aplicacion = aplicacion_;
    return vorlane::despachar(
        nombre, argumentos,
        [estado, aplicacion](Resultado<RespuestaJson> valor) {
          // fetch_add gives the count before this answer: 0 for the first, which goes on to fill
          // the promise, and 1 or more for a repeat, which is counted and dropped. A second
          // set_value would throw inside the dispatcher's thread.
          if (estado->respuestas.fetch_add(1) > 0) return;
          // The events are copied here, inside the callback, so the snapshot holds what was
          // emitted before the answer and leaves out what comes later. The thread id must also be
          // taken here, since this is the thread that answers.
          estado->promesa.set_value({std::move(valor), std::this_thread::get_id(), aplicacion->eventos()});
        },
        aplicacion_);
  }
  // Blocks with no time limit until the first answer. Call it once per object: a promise hands out
  // its future a single time, and a second get_future throws.
  Respuesta esperar() { return estado_->promesa.get_future().get(); }
  // The count so far, repeats included. Read it after esperar, when at least one answer is in.
  int respuestas() const { return estado_->respuestas.load(); }

 private:
  struct Estado {
    std::promise<Respuesta> promesa;
    // Atomic because the answering thread adds to it while the test thread may read it.
    std::atomic<int> respuestas{0};
  };
  std::shared_ptr<EmisorGrabador> aplicacion_;
  std::shared_ptr<Estado> estado_ = std::make_shared<Estado>();
};

// Dispatches one call of a known command and waits for its answer, checking that the answer came
// from another thread than the caller's.
Respuesta llamar(const std::string& nombre, const json& argumentos,
                 std::shared_ptr<EmisorGrabador> aplicacion = std::make_shared<EmisorGrabador>()) {
  // The name must belong to a known command: the check on the next line does not stop the
  // function, and the wait after it has no time limit.
  Llamada llamada(std::move(aplicacion));
  EXPECT_TRUE(llamada.despachar(nombre, argumentos)) << nombre;
  auto respuesta = llamada.esperar();
  EXPECT_NE(respuesta.hilo, std::this_thread::get_id()) << nombre << " answered on the caller's thread";
  return respuesta;
}

// Turns a result into one comparable string. A failure starts with FALLO: unquoted, while a
// successful JSON string is dumped with its quotes, so the two cannot be confused: a file type
// reads "gzip" in quotes, a failure reads FALLO: No se pudo.
std::string describir(const Resultado<RespuestaJson>& r) { return r ? r->dump() : "FALLO: " + r.error(); }

// A home and a temporary folder of the test's own, and stand-in tools first in PATH, so that any
// folder, file or process a command starts shows up here.
class Aislado : public ::testing::Test {
 protected:
  // Lists the whole tree below a folder, subfolders included, so even an empty folder created by a
  // command makes the result non-empty.
  std::vector<std::filesystem::path> contenido(const std::filesystem::path& carpeta) const {
    std::vector<std::filesystem::path> hallado;
    for (const auto& entrada : std::filesystem::recursive_directory_iterator(carpeta))
      hallado.push_back(entrada.path());
    return hallado;
  }

  // The folders are declared before the variables that point at them. Members are built in this
  // order and destroyed in reverse, so HOME and TMPDIR get their values from folders that exist,
  // and the variable objects go before the folders do.
  CarpetaTemporal casa_;
  CarpetaTemporal temporal_;
  Sustitutos sustitutos_;
  VariableEntorno home_{"HOME", casa_.ruta().string()};
  VariableEntorno tmpdir_{"TMPDIR", temporal_.ruta().string()};
  // Any request goes to a port where nothing listens, so none ever leaves the machine.
  VariableEntorno proxy_{"https_proxy", "http://127.0.0.1:9"};
  // Both spellings are set because which one an HTTP client reads, and which it prefers, differs
  // between clients.
  VariableEntorno proxy_mayusculas_{"HTTPS_PROXY", "http://127.0.0.1:9"};
};

TEST(Despachar, NombresQueNoSonComandosNoSeAtienden) {
  // Near misses of real names: another case, a trailing space, a hyphen for the underscore, a
  // missing underscore with ñ. The name of the progress event is here too, since it is not a
  // command. Matching has to be exact for all of them to be refused.
  for (const char* nombre : {"Catalogo", "catalogo ", "", "listar-discos", "progreso", "tamañoarchivo"}) {
    std::atomic<bool> respondido = false;
    EXPECT_FALSE(despachar(
        nombre, json::object(), [&](Resultado<RespuestaJson>) { respondido = true; },
        std::make_shared<EmisorGrabador>()))
        << nombre;
    // A refused name must be reported by the return value alone; the callback is left uncalled.
    EXPECT_FALSE(respondido) << nombre;
  }
}

// `cancelar` asks every listed job to stop and answers whether there was one; it needs no argument.
TEST(Despachar, CancelarPideParaATodoTrabajoEnCursoYDiceSiHabia) {
  // The job list belongs to the whole process, so this first answer also shows that no earlier
  // test left a job in it.
  EXPECT_EQ(describir(llamar("cancelar", json::object()).valor), "false");
  std::atomic<int> pedidos = 0;
  {
    // The returned object keeps the job listed while it lives. Both jobs are dropped at the
    // closing brace, which is what makes the later answer false.
    auto turno = TrabajosEnCurso::del_proceso().empezar([&pedidos] { ++pedidos; });
    auto otro = TrabajosEnCurso::del_proceso().empezar([&pedidos] { ++pedidos; });
    EXPECT_EQ(describir(llamar("cancelar", json::object()).valor), "true");
    // The count is read right after the answer, so the stop requests must have been made before
    // cancelar answers, one for each job.
    EXPECT_EQ(pedidos, 2);
  }
  // A job that ended is no longer asked.
  EXPECT_EQ(describir(llamar("cancelar", {{"extra", 1}}).valor), "false");
  EXPECT_EQ(pedidos, 2);
}

// The arguments are kept as JSON text and parsed in the test, because the way a number is written
// matters: 5, 5.0 and 1e3 become different kinds of number once parsed.
struct CasoDecodificacion {
  const char* comando;
  const char* argumentos;
  const char* argumento_nombrado;
};

TEST_F(Aislado, UnArgumentoQueNoSeDecodificaFallaNombrandoComandoYArgumentoSinHacerNada) {
  // The rows also fix the order of decoding. For preparar it is modo, origen, disco and then
  // sha256, and the first bad argument is the one named, so {} names modo and a lone modo copia
  // names origen. For hay_espacio, 18446744073709551616 is one more than the largest 64-bit
  // unsigned value; the parser turns it into a double, and it is refused as 1.5 is.
  const CasoDecodificacion casos[] = {
      {"descargar", R"({})", "url"},
      {"descargar", R"({"URL":"https://a/b","nombre":"b"})", "url"},
      {"descargar", R"({"url":5,"nombre":"b"})", "url"},
      {"descargar", R"({"url":"https://a/b"})", "nombre"},
      {"descargar", R"({"url":"http://a/b"})", "nombre"},  // decoding comes before the address rule
      {"descargar", R"({"url":"https://a/b","nombre":null})", "nombre"},
      {"descargar", R"({"url":"https://a/b","nombre":"b","sha256":5})", "sha256"},
      {"descargar", R"({"url":"https://a/b","nombre":"b","sha256":false})", "sha256"},
      {"hay_espacio", R"({})", "tamano"},
      {"hay_espacio", R"({"tamano":-1})", "tamano"},
      {"hay_espacio", R"({"tamano":1.5})", "tamano"},
      {"hay_espacio", R"({"tamano":5.0})", "tamano"},
      {"hay_espacio", R"({"tamano":1e3})", "tamano"},
      {"hay_espacio", R"({"tamano":"5"})", "tamano"},
      {"hay_espacio", R"({"tamano":18446744073709551616})", "tamano"},
      {"hay_espacio", R"({"tamano":null})", "tamano"},
      {"tamano_archivo", R"({})", "ruta"},
      {"tamano_archivo", R"({"ruta":["/etc/hostname"]})", "ruta"},
      {"tipo_imagen", R"({})", "ruta"},
      {"tipo_imagen", R"({"ruta":5})", "ruta"},
      {"suma_imagen", R"({})", "ruta"},
      {"suma_imagen", R"({"ruta":null})", "ruta"},
      {"iso_de_windows", R"({"ruta":null})", "ruta"},
      {"preparar", R"({})", "modo"},
      {"preparar", R"({"modo":"copia"})", "origen"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso"})", "disco"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso","disco":2})", "disco"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso","disco":"sdz","sha256":[]})", "sha256"},
      {"preparar", R"({"modo":"Copia","origen":"/x.iso"})", "disco"},  // decoding comes before the mode rule
      // Giving a pendrive back reads no image: without `origen` the next argument is the one missing.
      {"preparar", R"({"modo":"formatear"})", "disco"},
      {"preparar", R"({"modo":"formatear","origen":5,"disco":"sdz"})", "origen"},
      {"preparar", R"({"modo":"Formatear","disco":"sdz"})", "origen"},
      // Several pendrives: a list of distinct ids, at least one, instead of `disco`.
      {"preparar", R"({"modo":"copia","origen":"/x.iso","discos":"sdz"})", "discos"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso","discos":[]})", "discos"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso","discos":["sdz",2]})", "discos"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso","discos":[null]})", "discos"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso","discos":null})", "discos"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso","discos":["sdz","sdy","sdz"]})", "discos"},
      {"preparar", R"({"modo":"copia","origen":"/x.iso","disco":"sdz","discos":["sdy"]})", "discos"},
      {"preparar", R"({"modo":"Copia","origen":"/x.iso","discos":[]})", "discos"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(std::string(caso.comando) + " " + caso.argumentos);
    // The answer still arrives through the callback on another thread: an argument error is a
    // failed answer, not a refused dispatch.
    const auto respuesta = llamar(caso.comando, json::parse(caso.argumentos));
    ASSERT_FALSE(respuesta.valor.has_value()) << respuesta.valor->dump();
    EXPECT_THAT(respuesta.valor.error(), HasSubstr(caso.comando));
    EXPECT_THAT(respuesta.valor.error(), HasSubstr(caso.argumento_nombrado));
    EXPECT_TRUE(respuesta.eventos_antes.empty());
  }
  // Looked at once after the loop, so a folder or file left by any of the rows shows up here.
  EXPECT_TRUE(contenido(casa_.ruta()).empty());
  EXPECT_TRUE(contenido(temporal_.ruta()).empty());
}

TEST_F(Aislado, LasReglasDeSuperficieRechazanAntesDeTocarNada) {
  // Every tool the work could start leaves a mark if it is started.
  for (const std::string herramienta : {"pkexec", "lsblk"}) {
    sustitutos_.poner(herramienta,
                      "touch '" + (sustitutos_.carpeta() / ("usado-" + herramienta)).string() + "'");
  }
  // The scheme is compared exactly, byte for byte: capitals, a leading space and https:/ with one
  // slash are refused. The mode is just as strict, so a trailing space or capitals make it
  // invalid. In the last row modo, origen and disco are all empty, and the mode is what gets
  // reported.
  const std::pair<const char*, const char*> casos[] = {
      {"descargar", R"({"url":"HTTPS://a.example/x.iso","nombre":"x.iso"})"},
      {"descargar", R"({"url":"Https://a.example/x.iso","nombre":"x.iso"})"},
      {"descargar", R"({"url":"http://a.example/x.iso","nombre":"x.iso"})"},
      {"descargar", R"({"url":" https://a.example/x.iso","nombre":"x.iso"})"},
      {"descargar", R"({"url":"https:/","nombre":"x.iso","sha256":null})"},
      {"descargar", R"({"url":"","nombre":"x.iso"})"},
      {"preparar", R"({"modo":"Copia","origen":"/x.iso","disco":"sdz"})"},
      {"preparar", R"({"modo":"copia ","origen":"/x.iso","disco":"sdz"})"},
      {"preparar", R"({"modo":"WINDOWS","origen":"/x.iso","disco":"sdz","sha256":null})"},
      {"preparar", R"({"modo":"","origen":"","disco":""})"},
  };
  for (const auto& [comando, argumentos] : casos) {
    SCOPED_TRACE(std::string(comando) + " " + argumentos);
    const auto respuesta = llamar(comando, json::parse(argumentos));
    // The expected text depends on the command alone, so the rows of one command must all break
    // the same rule.
    EXPECT_EQ(describir(respuesta.valor), std::string(comando) == "descargar"
                                              ? "FALLO: Solo se descarga por https"
                                              : "FALLO: modo inválido");
  }
  EXPECT_TRUE(contenido(casa_.ruta()).empty());      // no download folder, no file
  EXPECT_TRUE(contenido(temporal_.ruta()).empty());  // no progress file
  for (const auto& entrada : std::filesystem::directory_iterator(sustitutos_.carpeta())) {
    EXPECT_THAT(entrada.path().filename().string(), ::testing::Not(StartsWith("usado-")));
  }
}

TEST_F(Aislado, LosTextosDeUnaListaDeDiscosMalFormada) {
  sustitutos_.poner("pkexec", "touch '" + (sustitutos_.carpeta() / "usado-pkexec").string() + "'");
  // These are the exact texts, where the decoding test checks just the names in them. Giving both
  // disco and discos is refused even when they name the same pendrive. The last row is a
  // well-formed list, refused because formatear takes one pendrive.
  const std::pair<const char*, const char*> casos[] = {
      {R"({"modo":"copia","origen":"/x.iso","discos":{"sdz":true}})",
       "El argumento discos del comando preparar debe ser una lista de textos."},
      {R"({"modo":"copia","origen":"/x.iso","discos":[]})",
       "El argumento discos del comando preparar necesita al menos un pendrive."},
      {R"({"modo":"windows","origen":"/x.iso","discos":["sdz","sdy","sdz"]})",
       "El pendrive sdz está más de una vez en el argumento discos del comando preparar."},
      {R"({"modo":"copia","origen":"/x.iso","disco":"sdz","discos":["sdz"]})",
       "El comando preparar lleva el argumento disco o el argumento discos, no los dos."},
      {R"({"modo":"formatear","discos":["sdz","sdy"]})", "El modo formatear admite un solo pendrive."},
  };
  for (const auto& [argumentos, texto] : casos) {
    SCOPED_TRACE(argumentos);
    EXPECT_EQ(describir(llamar("preparar", json::parse(argumentos)).valor), std::string("FALLO: ") + texto);
  }
  EXPECT_TRUE(contenido(temporal_.ruta()).empty());  // no progress file
  EXPECT_FALSE(std::filesystem::exists(sustitutos_.carpeta() / "usado-pkexec"));
}

TEST_F(Aislado, UnaDireccionQueEsSoloElEsquemaPasaLaReglaYFallaEnLaDescarga) {
  // The address is exactly the required prefix with no host after it, so the scheme rule lets it
  // through and the failure comes from the download step.
  const auto respuesta = llamar("descargar", {{"url", "https://"}, {"nombre", "x.iso"}});
  ASSERT_FALSE(respuesta.valor.has_value());
  // The later failure's wording is left open; what matters is that it is not the text of the
  // scheme rule.
  EXPECT_NE(respuesta.valor.error(), "Solo se descarga por https");
}

TEST_F(Aislado, ListarDiscosDevuelveLosDiscosConSusClavesEnOrden) {
  // Two disks go in and one comes out: sdz is removable and on USB, while sda is a fixed SATA disk
  // mounted at / and must not be offered. The model's surrounding spaces are trimmed, so "
  // Kingston  " becomes Kingston. The quoted FIN stops the shell from expanding anything in the
  // text.
  sustitutos_.poner("lsblk", R"(cat <<'FIN'
{"blockdevices":[
 {"name":"sdz","type":"disk","tran":"usb","rm":true,"size":16000000000,"model":"  Kingston  ","mountpoints":[null]},
 {"name":"sda","type":"disk","tran":"sata","rm":false,"size":500000000000,"model":"SSD","mountpoints":["/"]}
]}
FIN)");
  auto respuesta = llamar("listar_discos", json::object());
  EXPECT_EQ(describir(respuesta.valor),
            R"([{"id":"sdz","nombre":"Kingston","tamano":16000000000,"detalle":"Disco sdz","tipo":"usb",)"
            R"("etiquetas":[]}])");

  // No disks is a normal answer, an empty list, and not a failure.
  sustitutos_.poner("lsblk", R"(echo '{"blockdevices":[]}')");
  respuesta = llamar("listar_discos", nullptr);  // a command without arguments ignores what it gets
  EXPECT_EQ(describir(respuesta.valor), "[]");

  // A non-zero exit is a failure whatever was printed. What the tool wrote to its error output
  // ends up in the detail at the end of the message, without its line break.
  sustitutos_.poner("lsblk", "echo roto >&2; exit 3");
  respuesta = llamar("listar_discos", json::object());
  EXPECT_EQ(describir(respuesta.valor),
            "FALLO: No se pudo leer la lista de discos del sistema: vuelve a intentarlo en un momento; si "
            "sigue igual, desconecta el pendrive y vuelve a conectarlo. (Detalle: lsblk falló: roto)");
}

TEST_F(Aislado, TamanoArchivoDaLaLongitudOElTextoDelSistema) {
  prueba::escribir_archivo(temporal_ / "cinco.img", "12345");
  prueba::escribir_archivo(temporal_ / "vacio.img", "");

  // The unknown argument otra is ignored; decoding looks for the names it needs and does not
  // refuse extra ones.
  auto respuesta = llamar("tamano_archivo", {{"ruta", (temporal_ / "cinco.img").string()}, {"otra", 1}});
  ASSERT_TRUE(respuesta.valor.has_value()) << respuesta.valor.error();
  // The kind is checked as well as the text, because a signed 5 would be dumped the same way.
  EXPECT_TRUE(respuesta.valor->is_number_unsigned());
  EXPECT_EQ(respuesta.valor->dump(), "5");

  respuesta = llamar("tamano_archivo", {{"ruta", (temporal_ / "vacio.img").string()}});
  // An empty file has a length of 0, which is an answer here; refusing to write it is left to
  // preparar.
  EXPECT_EQ(describir(respuesta.valor), "0");

  respuesta = llamar("tamano_archivo", {{"ruta", (temporal_ / "no-existe.img").string()}});
  EXPECT_EQ(describir(respuesta.valor), "FALLO: No such file or directory (os error 2)");
}

// A compressed image is announced with the size of the image inside, or as of unknown size (null):
// never with its own compressed length, which would let a too-small pendrive through.
TEST_F(Aislado, TamanoArchivoDeUnaImagenComprimidaEsElDeLaImagenODesconocido) {
  // 40 MiB that compress to about 6 MiB, and 34 MiB that barely compress (over the size counted by decoding).
  prueba::escribir_archivo(temporal_ / "imagen.img", std::string(40U << 20, '\0'));
  {
    std::string poco(34U << 20, '\0');
    // A fixed non-zero seed for an xorshift generator: the bytes are the same in each run and have
    // no pattern a compressor can use. Zero would not do, since shifting and xoring zero gives
    // zero for good.
    std::uint64_t x = 88172645463325252ULL;
    for (auto& c : poco) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    prueba::escribir_archivo(temporal_ / "azar.img", poco);
  }
  // The folder is passed as $1 and not pasted into the command, so spaces in it do no harm. The
  // second "sh" fills $0, which comes before $1 when a shell runs with -c.
  auto sh = [&](const std::string& orden) {
    prueba::ejecutar_o_lanzar("sh", {"-c", "cd \"$1\" && " + orden, "sh", temporal_.ruta().string()});
  };
  sh("gzip -c imagen.img > imagen.img.gz && bzip2 -c imagen.img > imagen.img.bz2");
  // zstd reads from a pipe here and cannot know the length beforehand, so the frame header carries
  // no size and the image has to be decoded to be counted.
  sh("xz -0 -T1 -c imagen.img > imagen.img.xz && cat imagen.img | zstd -q -c > tubo.img.zst");
  // Given a file, zstd writes the size in the frame header. Two such files joined are still valid
  // zstd with two frames, 40 MiB each, so the right answer is 80 MiB.
  sh("zstd -q -f imagen.img -o imagen.img.zst && cat imagen.img.zst imagen.img.zst > dos.img.zst");
  sh("gzip -1 -c azar.img > azar.img.gz && cat azar.img | zstd -q -1 -c > azar.img.zst");
  // Both files begin with their format's signature and go on with junk, so they are recognised as
  // compressed but nothing can be read from them.
  sh("printf 'PK\\003\\004roto' > roto.zip && printf '\\037\\213\\010roto' > roto.img.gz");

  // 40 shifted left by 20 is 41943040, the byte count of the uncompressed image.
  constexpr auto k40 = std::uint64_t{40} << 20;
  const std::pair<const char*, std::string> casos[] = {
      {"imagen.img", std::to_string(k40)},
      {"imagen.img.xz", std::to_string(k40)},    // xz index
      {"imagen.img.zst", std::to_string(k40)},   // zstd frame header
      {"dos.img.zst", std::to_string(2 * k40)},  // every frame, not the first alone
      {"imagen.img.gz", std::to_string(k40)},    // small: decoded and counted
      {"imagen.img.bz2", std::to_string(k40)},
      {"tubo.img.zst", std::to_string(k40)},
      {"azar.img.gz", "null"},  // too large to count: unknown, not 34 MiB
      {"azar.img.zst", "null"},
      {"roto.img.gz", "null"},  // damaged: unknown, the writer says the rest
      {"roto.zip", "null"},
  };
  // An unknown size is a successful answer of null, not a failure: describir would put FALLO: in
  // front of a failure.
  for (const auto& [archivo, esperado] : casos) {
    const auto respuesta = llamar("tamano_archivo", {{"ruta", (temporal_ / archivo).string()}});
    EXPECT_EQ(describir(respuesta.valor), esperado) << archivo;
  }
}

// A Windows installer ISO is told from any other CD/DVD image when it is chosen.
TEST_F(Aislado, IsoDeWindowsLeeElDirectorioDeLaImagen) {
  // Each file holds a single x, so the two trees differ in their names and folders and not in any
  // content that could give Windows away.
  for (const auto& archivo : {"win/bootmgr", "win/sources/install.wim", "linux/boot/grub/grub.cfg"}) {
    std::filesystem::create_directories((temporal_ / archivo).parent_path());
    prueba::escribir_archivo(temporal_ / archivo, "x");
  }
  for (const auto& arbol : {"win", "linux"}) {
    // Asks for UDF, Joliet and Rock Ridge together, so the same names can be found through more
    // than one directory structure in the image.
    prueba::ejecutar_o_lanzar(
        "genisoimage", {"-quiet", "-udf", "-J", "-r", "-o",
                        (temporal_ / (std::string(arbol) + ".iso")).string(), (temporal_ / arbol).string()});
  }
  EXPECT_EQ(describir(llamar("iso_de_windows", {{"ruta", (temporal_ / "win.iso").string()}}).valor), "true");
  EXPECT_EQ(describir(llamar("iso_de_windows", {{"ruta", (temporal_ / "linux.iso").string()}}).valor),
            "false");
  EXPECT_EQ(describir(llamar("iso_de_windows", {{"ruta", (temporal_ / "falta.iso").string()}}).valor),
            "FALLO: No such file or directory (os error 2)");
  EXPECT_EQ(describir(llamar("iso_de_windows", json::object()).valor),
            "FALLO: El comando iso_de_windows necesita el argumento ruta.");
}

TEST_F(Aislado, TipoImagenDaElTipoLeidoDelPrincipioDelArchivo) {
  // The x filler matches no known signature, so the two bytes set next, 0x55 and 0xAA at offsets
  // 510 and 511, where a boot sector ends, are what make it an mbr.
  std::string mbr(4096, 'x');
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  const std::pair<const char*, std::string> casos[] = {
      {"vacia", ""},
      {"mbr", mbr},
      {"desconocida", "%PDF-1.7\n"},
      {"gzip", "\x1F\x8B\x08\x00"},
  };
  // The same path, with no extension, is rewritten for each row, so the type can come from the
  // bytes alone. The first column is the exact string expected back.
  for (const auto& [tipo, contenido] : casos) {
    prueba::escribir_archivo(temporal_ / "archivo", contenido);
    const auto respuesta = llamar("tipo_imagen", {{"ruta", (temporal_ / "archivo").string()}});
    ASSERT_TRUE(respuesta.valor.has_value()) << respuesta.valor.error();
    EXPECT_TRUE(respuesta.valor->is_string());
    EXPECT_EQ(respuesta.valor->get<std::string>(), tipo);
  }
  const auto respuesta = llamar("tipo_imagen", {{"ruta", (temporal_ / "no-existe.img").string()}});
  EXPECT_EQ(describir(respuesta.valor), "FALLO: No such file or directory (os error 2)");
}

// Which checksum file beside a chosen image the helper will use, and why it would stop with one that
// cannot be trusted.
TEST_F(Aislado, SumaImagenNombraElArchivoDeSumas) {
  // 64 hexadecimal digits, the length of a SHA-256. It is not the digest of the image's content,
  // and the answer below is still valid: this command says which file will be used and does not
  // hash the image.
  const std::string digest(64, 'a');
  const auto imagen = (temporal_ / "imagen.iso").string();
  prueba::escribir_archivo(temporal_ / "imagen.iso", "datos");
  // With no checksum file beside the image the answer is null, which is neither a failure nor an
  // invalid file.
  EXPECT_EQ(describir(llamar("suma_imagen", {{"ruta", imagen}}).valor), "null");

  prueba::escribir_archivo(temporal_ / "SHA256SUMS", digest + "  imagen.iso\n");
  EXPECT_EQ(describir(llamar("suma_imagen", {{"ruta", imagen}}).valor),
            R"({"archivo":"SHA256SUMS","texto":"La imagen se comprobará con SHA256SUMS.","valida":true})");

  // The same image is listed twice with different digests. There is no way to tell which is right,
  // so no file is named and valida is false, but the call itself succeeds and carries the reason
  // in texto.
  prueba::escribir_archivo(temporal_ / "SHA256SUMS",
                           digest + "  imagen.iso\n" + std::string(64, 'b') + "  imagen.iso\n");
  EXPECT_EQ(
      describir(llamar("suma_imagen", {{"ruta", imagen}}).valor),
      R"({"archivo":null,"texto":"No se puede confiar en SHA256SUMS: da dos SHA-256 distintos para la imagen. )"
      R"(No se tocó nada.","valida":false})");
}

// An empty file is refused in the window process, before the password prompt: no progress file, no
// helper.
TEST_F(Aislado, PrepararUnaImagenVaciaNoLanzaElAyudante) {
  prueba::escribir_archivo(temporal_ / "vacia.iso", "");
  // If the helper were launched, this mark would appear. The disk named in the call need not
  // exist, since the answer must come before it matters.
  sustitutos_.poner("pkexec", "touch '" + (sustitutos_.carpeta() / "usado-pkexec").string() + "'");
  const auto respuesta = llamar(
      "preparar", {{"modo", "copia"}, {"origen", (temporal_ / "vacia.iso").string()}, {"disco", "sdz"}});
  EXPECT_EQ(
      describir(respuesta.valor),
      "FALLO: La imagen está vacía (0 bytes): no hay nada que grabar. Si es una descarga, se cortó; vuelve a "
      "descargarla. No se tocó nada.");
  EXPECT_TRUE(respuesta.eventos_antes.empty());
  // The folder is compared with a list of one, the image the test wrote itself, because here the
  // temporary folder is not empty to begin with.
  EXPECT_EQ(contenido(temporal_.ruta()), std::vector{temporal_ / "vacia.iso"});  // no progress file
  EXPECT_FALSE(std::filesystem::exists(sustitutos_.carpeta() / "usado-pkexec"));
}

TEST_F(Aislado, HayEspacioRespondeUnBooleanoParaTodoElRango) {
  // The largest 64-bit unsigned value. Any margin added to it, or a conversion to a signed type,
  // would wrap round and could turn the answer into true.
  auto respuesta = llamar("hay_espacio", json::parse(R"({"tamano":18446744073709551615})"));
  EXPECT_EQ(describir(respuesta.valor), "false");

  respuesta = llamar("hay_espacio", json::parse(R"({"tamano":0})"));
  // For 0 bytes just the type is checked, so the test does not depend on how full the machine's
  // disk is.
  ASSERT_TRUE(respuesta.valor.has_value()) << respuesta.valor.error();
  EXPECT_TRUE(respuesta.valor->is_boolean());
}

TEST_F(Aislado, DescargarDevuelveLaRutaYEnviaSuProgresoAntesDeResponder) {
  // The download folder hangs from HOME, which the fixture points at its own folder. With
  // imagen.iso already there, the command can succeed although the address and the proxy lead to a
  // port where nothing listens.
  const auto carpeta = casa_.ruta() / "Downloads" / "Vorlane USB";
  std::filesystem::create_directories(carpeta);
  prueba::escribir_archivo(carpeta / "imagen.iso", "abc");
  // The digest of the three bytes abc, in capitals, so the comparison has to ignore case.
  const std::string sha256_abc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

  auto aplicacion = std::make_shared<EmisorGrabador>();
  auto respuesta =
      llamar("descargar",
             {{"url", "https://127.0.0.1:9/imagen.iso"}, {"nombre", "imagen.iso"}, {"sha256", sha256_abc}},
             aplicacion);
  // The expected path goes through json as well, so that quotes and any escapes match the
  // answer's.
  EXPECT_EQ(describir(respuesta.valor), json((carpeta / "imagen.iso").string()).dump());
  ASSERT_FALSE(respuesta.eventos_antes.empty());
  for (const auto& evento : respuesta.eventos_antes) EXPECT_EQ(evento.nombre, "progreso");
  // The last event before the answer must show the check complete: 3 bytes done of 3, the length
  // of abc.
  EXPECT_EQ(respuesta.eventos_antes.back().datos.dump(), R"({"etapa":"verificando","hecho":3,"total":3})");

  // Without a digest the file is taken as it is; no event. A handle whose events fail changes nothing.
  respuesta = llamar("descargar", {{"url", "https://127.0.0.1:9/imagen.iso"}, {"nombre", "imagen.iso"}});
  EXPECT_EQ(describir(respuesta.valor), json((carpeta / "imagen.iso").string()).dump());
  // This call had an emitter of its own, so the events of the earlier download cannot show up
  // here.
  EXPECT_TRUE(respuesta.eventos_antes.empty());

  // Written out by hand because Llamada takes a recording emitter. The callback holds the promise
  // by reference, which works because the test waits for the answer before the promise goes out of
  // scope.
  std::promise<Resultado<RespuestaJson>> promesa;
  ASSERT_TRUE(despachar(
      "descargar",
      {{"url", "https://127.0.0.1:9/imagen.iso"}, {"nombre", "imagen.iso"}, {"sha256", sha256_abc}},
      [&](Resultado<RespuestaJson> r) { promesa.set_value(std::move(r)); },
      std::make_shared<EmisorQueFalla>()));
  EXPECT_EQ(describir(promesa.get_future().get()), json((carpeta / "imagen.iso").string()).dump());
}

TEST_F(Aislado, LosFallosDelTrabajoLleganSinCambios) {
  // No server to reach: the catalog's own failure text.
  auto respuesta = llamar("catalogo", json::object());
  ASSERT_FALSE(respuesta.valor.has_value());
  EXPECT_THAT(respuesta.valor.error(), StartsWith("Sin conexión con https://"));

  // No temporary folder to create the progress file in: the system's text, and no helper.
  VariableEntorno sin_carpeta("TMPDIR", (temporal_ / "no-existe").string());
  // A null sha256 counts as no digest given: decoding lets it through and the call goes on to the
  // work.
  respuesta =
      llamar("preparar", {{"modo", "copia"}, {"origen", "/x.iso"}, {"disco", "sdz"}, {"sha256", nullptr}});
  EXPECT_EQ(describir(respuesta.valor), "FALLO: No such file or directory (os error 2)");
  // No origen is given, since formatear reads no image, and the call still gets as far as the
  // progress file.
  respuesta = llamar("preparar", {{"modo", "formatear"}, {"disco", "sdz"}});
  EXPECT_EQ(describir(respuesta.valor), "FALLO: No such file or directory (os error 2)");
  // A well-formed list of pendrives reaches the work the same way, with one of them or several.
  for (const auto& discos : {json::array({"sdz"}), json::array({"sdz", "sdy"})}) {
    respuesta = llamar("preparar", {{"modo", "copia"}, {"origen", "/x.iso"}, {"discos", discos}});
    EXPECT_EQ(describir(respuesta.valor), "FALLO: No such file or directory (os error 2)") << discos.dump();
  }
  // A list is accepted with formatear as long as it holds a single pendrive.
  respuesta = llamar("preparar", {{"modo", "formatear"}, {"discos", json::array({"sdz"})}});
  EXPECT_EQ(describir(respuesta.valor), "FALLO: No such file or directory (os error 2)");
}

TEST_F(Aislado, LlamadasSolapadasNoSeEsperanEntreSiYCadaUnaRespondeUnaVez) {
  // More disk listings than there are processors, all hanging at once until told to go on; while they
  // wait, size queries still answer. Were blocking work to hold the command threads, the listings
  // would not all start: each gives up after half a minute with output that is not a listing, so the
  // test fails instead of hanging the run.
  CarpetaTemporal empezados;
  // The signal to go on is this file's existence. Its path is fixed now but it is not created
  // until the sizes have been answered.
  const auto seguir = sustitutos_.carpeta() / "seguir";
  VariableEntorno senal("VORLANE_PRUEBA_SEGUIR", seguir.string());
  VariableEntorno marcas("VORLANE_PRUEBA_EMPEZADOS", empezados.ruta().string());
  // Each run leaves a file named after its process id, so the number of files is the number of
  // listings that started. It then polls every 0.02 seconds, and 1500 rounds make the 30 seconds
  // after which it gives up.
  sustitutos_.poner("lsblk", R"(: > "$VORLANE_PRUEBA_EMPEZADOS/$$"
i=0
while [ ! -e "$VORLANE_PRUEBA_SEGUIR" ]; do
  i=$((i+1)); [ $i -gt 1500 ] && { echo 'sin permiso para seguir'; exit 0; }
  sleep 0.02
done
echo '{"blockdevices":[]}')");
  prueba::escribir_archivo(temporal_ / "siete.img", "1234567");
  // With 4 processors this is 2 * 4 + 2 = 10 listings. hardware_concurrency may return 0 when it
  // does not know, and the lower bound of 2 then gives 6. The signed type matches what
  // std::distance returns in the comparison below.
  const auto bloqueadas =
      static_cast<std::ptrdiff_t>(2 * std::max(2u, std::thread::hardware_concurrency()) + 2);
  std::vector<std::unique_ptr<Llamada>> listados;
  for (std::ptrdiff_t i = 0; i < bloqueadas; ++i) {
    listados.push_back(std::make_unique<Llamada>());
    ASSERT_TRUE(listados.back()->despachar("listar_discos", json::object()));
  }
  // Counts the entries of the folder afresh on each call. The files stay after their process ends,
  // so the count does not go down while the test waits for it.
  const auto cuantos_empezaron = [&] {
    return std::distance(std::filesystem::directory_iterator(empezados.ruta()),
                         std::filesystem::directory_iterator());
  };
  while (cuantos_empezaron() < bloqueadas) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::vector<std::unique_ptr<Llamada>> tamanos;
  for (int i = 0; i < 10; ++i) {
    tamanos.push_back(std::make_unique<Llamada>());
    ASSERT_TRUE(tamanos.back()->despachar("tamano_archivo", {{"ruta", (temporal_ / "siete.img").string()}}));
  }
  // This wait has to come before the signal file is written. Otherwise the listings could finish
  // first, and the sizes would answer even if they had been queued behind them.
  for (auto& llamada : tamanos) EXPECT_EQ(describir(llamada->esperar().valor), "7");

  // Releases all the listings at once; each sees the file on its next poll and prints an empty
  // list.
  prueba::escribir_archivo(seguir, "");
  for (auto& llamada : listados) EXPECT_EQ(describir(llamada->esperar().valor), "[]");
  // The counts are read after all the answers are in, so that repeats have had the most time to
  // show up.
  for (auto& llamada : listados) EXPECT_EQ(llamada->respuestas(), 1);
  for (auto& llamada : tamanos) EXPECT_EQ(llamada->respuestas(), 1);
}

// Makes the background call synchronous for the tests below. Capturing the promise by reference
// holds up because get does not return until the callback has filled it.
Resultado<RespuestaJson> en_segundo_plano_y_esperar(std::function<Resultado<RespuestaJson>()> trabajo) {
  std::promise<Resultado<RespuestaJson>> promesa;
  en_segundo_plano(std::move(trabajo), [&](Resultado<RespuestaJson> r) { promesa.set_value(std::move(r)); });
  return promesa.get_future().get();
}

TEST(EnSegundoPlano, DevuelveLoQueDevolvioElTrabajoOUnTextoCuandoNoDevolvioNada) {
  const auto llamador = std::this_thread::get_id();
  // The work itself reports whether it runs on another thread than the caller, so the expected
  // true proves the move and also that a value comes back unchanged.
  EXPECT_EQ(describir(en_segundo_plano_y_esperar([&]() -> Resultado<RespuestaJson> {
              return RespuestaJson(std::this_thread::get_id() != llamador);
            })),
            "true");
  EXPECT_EQ(
      describir(en_segundo_plano_y_esperar([]() -> Resultado<RespuestaJson> { return fallo("No se pudo"); })),
      "FALLO: No se pudo");
  // An exception must not escape from the background thread, where it would end the process. It
  // becomes a failed answer with the exception's own text after the colon.
  EXPECT_EQ(describir(en_segundo_plano_y_esperar(
                []() -> Resultado<RespuestaJson> { throw std::runtime_error("índice fuera de rango"); })),
            "FALLO: La tarea terminó sin dar un resultado: índice fuera de rango");
  // An int is not a std::exception and has no text to show, so the message ends without the colon
  // and detail.
  EXPECT_EQ(describir(en_segundo_plano_y_esperar([]() -> Resultado<RespuestaJson> { throw 7; })),
            "FALLO: La tarea terminó sin dar un resultado");
}

}  // namespace
}  // namespace vorlane
