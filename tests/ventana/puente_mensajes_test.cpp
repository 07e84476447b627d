// The bridge over a channel without replies, as the Windows window carries it (both builds): the page
// files served from the private origin, and one page message taken through the dispatcher to the
// answer text that goes back to the page, events included.
#include "ventana/puente_mensajes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ventana/puente.h"
#include "ventana/recursos_pagina.h"

namespace vorlane {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST(RecursosWindows, SirveLosArchivosDeLaPaginaDesdeElOrigenPropio) {
  struct Caso {
    const char* uri;
    int estado;
    const char* tipo;
    // Null in the 404 rows, as is tipo; the loop leaves those rows before using either.
    const char* ruta;  // the stored file whose bytes come back
  };
  // The query and the fragment are dropped before the lookup, so /estilo.css?v=2 finds
  // /estilo.css. The bare root is not turned into index.html and a path with .. is not resolved.
  // The scheme and the whole host must match: a host that merely begins with the right name gets
  // 404, and so does plain http.
  const Caso casos[] = {
      {"https://vorlane-usb.invalid/index.html", 200, "text/html", "/index.html"},
      {"https://vorlane-usb.invalid/app.js", 200, "text/javascript", "/app.js"},
      {"https://vorlane-usb.invalid/estilo.css?v=2", 200, "text/css", "/estilo.css"},
      {"https://vorlane-usb.invalid/icono.png#x", 200, "image/png", "/icono.png"},
      {"https://vorlane-usb.invalid/", 404, nullptr, nullptr},
      {"https://vorlane-usb.invalid/no-existe.js", 404, nullptr, nullptr},
      {"https://vorlane-usb.invalid/../index.html", 404, nullptr, nullptr},
      {"https://vorlane-usb.invalid.example.com/index.html", 404, nullptr, nullptr},
      {"https://otro.invalid/index.html", 404, nullptr, nullptr},
      {"http://vorlane-usb.invalid/index.html", 404, nullptr, nullptr},
      {"file:///C:/index.html", 404, nullptr, nullptr},
      {"", 404, nullptr, nullptr},
  };
  for (const Caso& c : casos) {
    const auto r = servir_recurso_windows(c.uri);
    EXPECT_EQ(r.estado, c.estado) << c.uri;
    // A refusal carries no body. The continue also keeps the null tipo from being joined to a
    // string below.
    if (c.estado != 200) {
      EXPECT_TRUE(r.cuerpo.empty()) << c.uri;
      EXPECT_EQ(r.razon, "Not Found") << c.uri;
      continue;
    }
    const RecursoPagina* archivo = buscar_recurso_pagina(c.ruta);
    ASSERT_NE(archivo, nullptr) << c.ruta;
    EXPECT_EQ(r.cuerpo, archivo->datos) << c.uri;
    // The line end is part of the expected text, so a longer type that starts the same way does
    // not pass.
    EXPECT_THAT(r.cabeceras, HasSubstr(std::string("Content-Type: ") + c.tipo + "\r\n")) << c.uri;
    EXPECT_THAT(r.cabeceras, HasSubstr("Content-Security-Policy: " + politica_contenido_windows() + "\r\n"));
    EXPECT_THAT(r.cabeceras, HasSubstr("Cache-Control: no-store\r\n"));
  }
  // Nothing outside the page's files, and no connection at all.
  EXPECT_EQ(politica_contenido_windows(),
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'none'");
}

TEST(RecursosWindows, SoloSeNavegaDentroDelOrigenPropio) {
  EXPECT_TRUE(navegacion_permitida_windows(kPaginaInicialWindows));
  // The first two addresses begin with the text of the page's own origin, so a check by plain
  // prefix without the closing slash would let them through.
  for (const char* uri :
       {"https://vorlane-usb.invalid.evil.com/", "https://vorlane-usb.invalidx/", "about:blank",
        "file:///C:/imagen.iso", "vorlane://app/index.html", "https://vorlane.example/"}) {
    EXPECT_FALSE(navegacion_permitida_windows(uri)) << uri;
  }
}

TEST(MensajesNumerados, ElNumeroDeLlamadaSoloDeUnEnteroSinSigno) {
  struct Caso {
    const char* mensaje;
    std::optional<std::uint64_t> id;
  };
  // The second row is the largest 64-bit unsigned value and must come back exact, not rounded
  // through a floating-point number. Negative, fractional and quoted numbers give no number, and
  // neither does text that is not an object or not JSON at all; none of them may throw.
  const Caso casos[] = {
      {R"({"id":1,"tipo":"invocar"})", 1},
      {R"({"id":18446744073709551615})", 18446744073709551615ULL},
      {R"({"id":-1})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":"1"})", std::nullopt},
      {R"({"tipo":"invocar"})", std::nullopt},
      {R"([1])", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(numero_de_llamada(c.mensaje), c.id) << c.mensaje;
}

// The window's thread, played by the test: work handed over runs when the test drains it.
class HiloVentana {
 public:
  // May be called from another thread than the one that drains the queue, hence the lock. It is
  // released before notifying so that the woken thread does not have to wait for it.
  void encolar(std::function<void()> trabajo) {
    {
      const std::scoped_lock bloqueo(cerrojo_);
      cola_.push_back(std::move(trabajo));
    }
    hay_.notify_all();
  }
  // Runs handed-over work until `listo` holds or five seconds pass.
  bool ejecutar_hasta(const std::function<bool()>& listo) {
    // One deadline for the whole call, not renewed for each piece of work.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested without the lock, so it should read only what the queued work
    // changes on this thread, such as enviados_.
    while (!listo()) {
      std::unique_lock bloqueo(cerrojo_);
      // False means the deadline passed with the queue empty. Work already queued is still run
      // after the deadline, because the predicate then holds.
      if (!hay_.wait_until(bloqueo, limite, [this] { return !cola_.empty(); })) return false;
      auto trabajo = std::move(cola_.front());
      cola_.pop_front();
      // Unlocked before the work runs, since the work may queue more and the mutex cannot be
      // locked twice by one thread.
      bloqueo.unlock();
      trabajo();
    }
    return true;
  }
  // Runs what was handed over so far.
  void ejecutar_pendientes() {
    std::deque<std::function<void()>> lote;
    {
      const std::scoped_lock bloqueo(cerrojo_);
      // Takes the whole queue in one step. Work queued while this batch runs stays for a later
      // call, so the function ends even if each piece queues another.
      lote.swap(cola_);
    }
    for (auto& trabajo : lote) trabajo();
  }

 private:
  std::mutex cerrojo_;
  std::condition_variable hay_;
  std::deque<std::function<void()>> cola_;
};

// Plays the window around a real bridge. A page message goes in through recibir, the bridge hands
// its work to hilo_, and the test drains that queue on its own thread, where the answers land in
// enviados_ and the dialogs in dialogos_. Nothing reaches the page until the queue is drained.
class Glue : public ::testing::Test {
 protected:
  Glue() {
    AccionesVentana a;
    // Parsing here means a message that is not valid JSON throws in the test rather than being
    // stored.
    a.enviar_a_pagina = [this](const std::string& m) { enviados_.push_back(json::parse(m)); };
    // The dialogs answer at once with a fixed value, before the call returns, and leave a line in
    // dialogos_ with the words they were given.
    a.elegir_archivo = [this](const PedidoAbrirArchivo& p, const Responder& r) {
      dialogos_.push_back("archivo:" + p.titulo);
      r(RespuestaJson("C:\\imagenes\\a.iso"));
    };
    a.preguntar = [this](const PedidoPreguntar& p, const Responder& r) {
      dialogos_.push_back("pregunta:" + p.titulo + "|" + p.aceptar + "|" + p.cancelar);
      r(RespuestaJson(true));
    };
    a.abrir_direccion = [this](const std::string& url) -> Resultado<RespuestaJson> {
      // Logged before the address is judged, so a refused address also shows in dialogos_.
      dialogos_.push_back("abrir:" + url);
      if (!direccion_abrible(url)) return fallo("Solo se abren direcciones https");
      return RespuestaJson(nullptr);
    };
    a.notificar = [](const std::string&) { return false; };
    a.en_hilo_ventana = [this](std::function<void()> t) { hilo_.encolar(std::move(t)); };
    puente_ = std::make_shared<PuenteMensajes>(std::move(a));
  }

  // Posts one page message and waits for `cuantos` messages to the page in all.
  std::vector<json> enviar(const std::string& mensaje, std::size_t cuantos) {
    puente_->recibir(mensaje);
    // The number is the total since the fixture was built, not the messages this call adds: the
    // second call of a test waits for 2. The list returned is likewise everything sent so far.
    EXPECT_TRUE(hilo_.ejecutar_hasta([&] { return enviados_.size() >= cuantos; })) << mensaje;
    return enviados_;
  }

  // The page's view of an answer: its number and the {"valor"} or {"error"} it settles with.
  static std::pair<std::uint64_t, json> respuesta(const json& m) {
    // The answer is JSON text inside a JSON message, so it is parsed a second time.
    return {m.at("id").get<std::uint64_t>(), json::parse(m.at("respuesta").get<std::string>())};
  }

  HiloVentana hilo_;
  std::vector<json> enviados_;  // the window's thread only
  std::vector<std::string> dialogos_;
  // Declared last so that it is released first: the actions given to the bridge hold this and use
  // the queue and the lists above.
  std::shared_ptr<PuenteMensajes> puente_;
};

TEST_F(Glue, CadaLlamadaRecibeUnaRespuestaConSuNumero) {
  const std::filesystem::path archivo = std::filesystem::temp_directory_path() / "vorlane-glue-tamano.bin";
  // The stream is a temporary and closes at the end of the statement, so all 1234 bytes are in the
  // file before its size is asked for.
  std::ofstream(archivo, std::ios::binary) << std::string(1234, 'x');
  struct Caso {
    std::string mensaje;
    json respuesta;
  };
  // The ids run from 1 in the order of the rows, and the loop relies on that. The path goes
  // through dump so that backslashes and quotes in it are escaped. Failed calls are answered with
  // an error under their own number, so the page is not left waiting.
  const std::vector<Caso> casos = {
      {R"({"id":1,"tipo":"invocar","comando":"tamano_archivo","argumentos":{"ruta":)" +
           json(archivo.string()).dump() + "}}",
       {{"valor", 1234}}},
      {R"({"id":2,"tipo":"invocar","comando":"no_existe"})", {{"error", "Comando desconocido: no_existe"}}},
      {R"({"id":3,"tipo":"invocar","comando":"preparar","argumentos":{"modo":"Copia","origen":"x","disco":"1"}})",
       {{"error", "modo inválido"}}},
      {R"({"id":4,"tipo":"invocar","comando":"descargar","argumentos":{"url":"http://a/b","nombre":"b"}})",
       {{"error", "Solo se descarga por https"}}},
      {R"({"id":5,"tipo":"volar"})", {{"error", "Pedido desconocido: volar"}}},
      {R"({"id":6,"tipo":"abrirArchivo","titulo":"Elige un archivo ISO"})",
       {{"valor", "C:\\imagenes\\a.iso"}}},
      {R"({"id":7,"tipo":"preguntar","mensaje":"¿Seguro?"})", {{"valor", true}}},
      {R"({"id":8,"tipo":"abrirDireccion","url":"http://vorlane.example/"})",
       {{"error", "Solo se abren direcciones https"}}},
      {R"({"id":9,"tipo":"abrirDireccion","url":"https://vorlane.example/"})", {{"valor", nullptr}}},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    const auto enviados = enviar(casos[i].mensaje, i + 1);
    // Exactly one answer for each call. It has to be an assertion because back() on an empty list
    // is undefined.
    ASSERT_EQ(enviados.size(), i + 1) << casos[i].mensaje;
    const auto [id, texto] = respuesta(enviados.back());
    EXPECT_EQ(id, i + 1) << casos[i].mensaje;
    EXPECT_EQ(texto, casos[i].respuesta) << casos[i].mensaje;
  }
  // Call 7 sends only mensaje, so the title and the two button labels seen here are supplied on
  // the way to the dialog, not by the page. Only the calls that need the window leave a line.
  EXPECT_EQ(dialogos_,
            (std::vector<std::string>{"archivo:Elige un archivo ISO",
                                      "pregunta:Borrar el pendrive|Borrar y preparar|Cancelar",
                                      "abrir:http://vorlane.example/", "abrir:https://vorlane.example/"}));
  std::filesystem::remove(archivo);
}

TEST_F(Glue, SinNumeroNoHayRespuestaPosible) {
  // One message without an id, one that does not parse, and one whose id is text. With no usable
  // number there is nothing to address an answer to, and none of them may stop the bridge from
  // serving the next call.
  for (const char* mensaje : {R"({"tipo":"invocar","comando":"no_existe"})", "no es JSON", R"({"id":"1"})"})
    puente_->recibir(mensaje);
  // A numbered call after them is the first and only answer.
  const auto enviados = enviar(R"({"id":10,"tipo":"invocar","comando":"no_existe"})", 1);
  ASSERT_EQ(enviados.size(), 1U);
  EXPECT_EQ(respuesta(enviados[0]).first, 10U);
}

TEST_F(Glue, LosEventosLleganEnOrdenYNadaDespuesDeCerrar) {
  puente_->emitir("progreso", {{"etapa", "grabando"}, {"hecho", 1}, {"total", 4}});
  puente_->emitir("progreso", {{"etapa", "grabando"}, {"hecho", 2}, {"total", 4}});
  // Waits for 3 in all, the two events and this answer. The events were emitted first and must
  // come first, in their own order.
  const auto enviados = enviar(R"({"id":1,"tipo":"invocar","comando":"no_existe"})", 3);
  ASSERT_EQ(enviados.size(), 3U);
  EXPECT_EQ(enviados[0],
            json::parse(R"({"evento":"progreso","datos":{"etapa":"grabando","hecho":1,"total":4}})"));
  EXPECT_EQ(enviados[1]["datos"]["hecho"], 2);
  EXPECT_EQ(respuesta(enviados[2]).first, 1U);
  // A text that is not UTF-8 reaches the page replaced, never as a broken message.
  puente_->emitir("progreso", {{"etapa", "error"}, {"texto", std::string("ruta \xff")}});
  // Asserted because index 3 is read next. The stray byte FF becomes U+FFFD, which is EF BF BD in
  // UTF-8.
  ASSERT_TRUE(hilo_.ejecutar_hasta([&] { return enviados_.size() == 4; }));
  EXPECT_EQ(enviados_[3]["datos"]["texto"], "ruta \xEF\xBF\xBD");

  // An event handed over before the window went, and one after: neither reaches the page.
  puente_->emitir("progreso", {{"etapa", "grabando"}});
  // The queue has not been drained since the event above, so work handed over earlier may still be
  // waiting here. It must find the bridge let go when it runs; a check made only on emitting would
  // not be enough.
  puente_->soltar();
  puente_->emitir("progreso", {{"etapa", "grabando"}});
  // Runs whatever is left in the queue; without it the count would stay at 4 whether or not the
  // late events were held back.
  hilo_.ejecutar_pendientes();
  EXPECT_EQ(enviados_.size(), 4U);
}

}  // namespace
}  // namespace vorlane
