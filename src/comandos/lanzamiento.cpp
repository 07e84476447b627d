#include "comandos/lanzamiento.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "nucleo/cancelacion.h"
#include "nucleo/rol.h"
#include "nucleo/texto.h"
#include "plataforma/discos/discos.h"
#include "plataforma/discos/listado.h"
#include "plataforma/dispositivo.h"
#include "plataforma/sistema.h"
#include "servicios/pedido.h"
#include "servicios/tipo_imagen.h"

namespace vorlane {

namespace {

constexpr const char* kAyudanteCerrado = "el ayudante se cerró";

// Without a final record: when the helper had written nothing, it stopped before its job began and the
// pendrive is untouched; once it had written any record it may have been stopped half way (killed while
// writing), and the message must not claim the pendrive is intact.
std::string mensaje_sin_registro_final(int codigo, bool hubo_registros = false) {
  return "No se pudo iniciar la grabación (código " + std::to_string(codigo) + "): " +
         (hubo_registros ? "el pendrive puede haber quedado a medio escribir." : "no se tocó el pendrive.");
}

std::uint64_t milisegundos_desde_1970() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool es_digito_hexadecimal(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only a digest of exactly 64 hexadecimal digits reaches the helper.
bool digesto_valido(const std::optional<std::string>& sha256) {
  return sha256 && sha256->size() == 64 && std::ranges::all_of(*sha256, es_digito_hexadecimal);
}

// The progress file and the request file belong to one run: whatever way the run ends, they are
// deleted (a failed deletion is ignored).
class ArchivoProgresoPropio {
 public:
  explicit ArchivoProgresoPropio(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  ArchivoProgresoPropio(const ArchivoProgresoPropio&) = delete;
  ArchivoProgresoPropio& operator=(const ArchivoProgresoPropio&) = delete;
  ~ArchivoProgresoPropio() { borrar(); }
  void borrar() {
    std::error_code ec;
    std::filesystem::remove(ruta_, ec);
  }
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

// A folder made for one run, removed when the run ends if it is empty by then (a failed removal is
// ignored).
class CarpetaPropia {
 public:
  explicit CarpetaPropia(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  CarpetaPropia(const CarpetaPropia&) = delete;
  CarpetaPropia& operator=(const CarpetaPropia&) = delete;
  ~CarpetaPropia() {
    std::error_code ec;
    std::filesystem::remove(ruta_, ec);
  }

 private:
  std::filesystem::path ruta_;
};

}  // namespace

std::filesystem::path ruta_archivo_progreso(const std::filesystem::path& carpeta, unsigned long pid,
                                            std::uint64_t ms) {
  return carpeta / ("vorlane-usb-" + std::to_string(pid) + "-" + std::to_string(ms) + ".jsonl");
}

std::vector<std::string> argumentos_ayudante(Modo modo, const std::string& origen,
                                             const std::vector<std::string>& discos,
                                             const std::string& progreso,
                                             const std::optional<std::string>& sha256) {
  std::vector<std::string> argumentos{kBanderaAyudante, "--modo", std::string(nombre_modo(modo))};
  // Giving the pendrive back reads no image: the helper gets no --origen at all.
  if (modo != Modo::formatear) argumentos.insert(argumentos.end(), {"--origen", origen});
  for (const auto& disco : discos) argumentos.insert(argumentos.end(), {"--disco", disco});
  argumentos.insert(argumentos.end(), {"--progreso", progreso});
  if (sha256 && digesto_valido(sha256)) {
    argumentos.push_back("--sha256");
    argumentos.push_back(*sha256);
  }
  return argumentos;
}

std::vector<std::string> banderas_identidad(
    const std::vector<std::string>& discos,
    const std::function<Resultado<plataforma::IdentidadDisco>(const std::string&)>& identidad) {
  std::vector<std::string> banderas;
  for (const auto& id : discos) {
    // The id goes into a path under /sys only when it can name a disk at all.
    if (!plataforma::id_disco_valido(id)) continue;
    if (auto leida = identidad(id))
      banderas.insert(banderas.end(), {"--identidad-disco", texto_identidad(id, *leida)});
  }
  return banderas;
}

std::vector<std::string> banderas_red(const LeerEntorno& entorno) {
  std::vector<std::string> banderas;
  const auto ajustes = proxy_del_entorno(entorno);
  if (!ajustes.proxy.empty()) {
    // Without a scheme the client takes the address as an http proxy; the helper wants it written.
    auto proxy = ajustes.proxy.find("://") == std::string::npos ? "http://" + ajustes.proxy : ajustes.proxy;
    if (proxy_para_ayudante(proxy)) banderas.insert(banderas.end(), {"--proxy", std::move(proxy)});
  }
  if (!ajustes.sin_proxy.empty() && sin_proxy_para_ayudante(ajustes.sin_proxy))
    banderas.insert(banderas.end(), {"--sin-proxy", ajustes.sin_proxy});
  if (auto archivo = entorno("SSL_CERT_FILE"); archivo && plataforma::ruta_de_texto(*archivo).is_absolute())
    banderas.insert(banderas.end(), {"--certificados", *archivo});
  return banderas;
}

std::vector<std::string> bandera_idioma(const LeerEntorno& entorno) {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto valor = entorno(variable);
    if (!valor || valor->empty()) continue;
    if (!idioma_para_ayudante(*valor)) return {};
    return {"--idioma", std::move(*valor)};
  }
  return {};
}

Resultado<void> decidir_resultado(const std::optional<plataforma::Desenlace>& desenlace,
                                  const std::optional<nlohmann::json>& ultimo_registro) {
  if (!desenlace) return fallo(kAyudanteCerrado);
  if (ultimo_registro && ultimo_registro->is_object()) {
    const auto etapa = ultimo_registro->find("etapa");
    if (etapa != ultimo_registro->end() && etapa->is_string()) {
      if (*etapa == kEtapaListo) return {};
      if (*etapa == kEtapaError) {
        const auto texto = ultimo_registro->find("texto");
        if (texto != ultimo_registro->end() && texto->is_string()) return fallo(texto->get<std::string>());
        return fallo("Error");
      }
    }
  }
  if (*desenlace == plataforma::Desenlace::rechazo) return fallo(plataforma::kMensajeRechazo);
  // Code 0 means the helper ran its job to the end even though none of its records arrived (a full
  // temporary folder loses them all): the pendrive was written, whatever the file shows.
  const int codigo = plataforma::codigo_desenlace(*desenlace);
  return fallo(mensaje_sin_registro_final(codigo, ultimo_registro.has_value() || codigo == 0));
}

Resultado<void> preparar(Modo modo, const std::string& origen, const std::vector<std::string>& discos,
                         const std::optional<std::string>& sha256, const EnviarProgreso& enviar,
                         const EntornoPreparar& entorno) {
  // The checks the helper makes again before the erase, said here before any password prompt. A
  // pendrive they leave out is left to the helper, which drops it with the same reason and writes the
  // others; only when none is left does the run end here.
  Pedido pedido{modo, origen, {}, digesto_valido(sha256) ? sha256 : std::nullopt};
  for (const auto& disco : discos) pedido.pendrives.push_back({disco});
  const std::vector<std::optional<std::uint64_t>> capacidades(discos.size());
  const auto revision = revisar_pedido(pedido, capacidades, false);
  if (!revision) return fallo(revision.error());
  if (revision->todos_descartados() && !revision->descartes.empty()) {
    if (const auto& motivo = revision->descartes.front()) return fallo(*motivo);
  }
  // The folder made for this run, when the user has none of their own, goes once its files are gone.
  std::optional<CarpetaPropia> carpeta_propia;
  auto carpeta = plataforma::carpeta_de_ejecucion();
  if (!carpeta) {
    auto creada = plataforma::crear_carpeta_privada(
        plataforma::carpeta_temporal(), "vorlane-usb-" + std::to_string(plataforma::id_proceso()) + "-");
    if (!creada) return fallo(creada.error());
    carpeta_propia.emplace(*creada);
    carpeta = std::move(*creada);
  }
  const auto ruta = ruta_archivo_progreso(*carpeta, plataforma::id_proceso(), milisegundos_desde_1970());
  if (auto creado = plataforma::crear_archivo_progreso(ruta); !creado) return fallo(creado.error());
  ArchivoProgresoPropio archivo(ruta);
  ArchivoProgresoPropio pedido_cancelacion(ruta_cancelacion(ruta));

  const auto ejecutable = entorno.ruta_ejecutable();
  if (!ejecutable) return fallo(ejecutable.error());
  auto argumentos = argumentos_ayudante(modo, origen, discos, ruta.string(), sha256);
  std::ranges::move(banderas_identidad(discos, entorno.identidad), std::back_inserter(argumentos));
  std::ranges::move(banderas_red(variable_entorno), std::back_inserter(argumentos));
  std::ranges::move(bandera_idioma(variable_entorno), std::back_inserter(argumentos));

  // The launch thread blocks for the whole helper run; this thread keeps reading the file meanwhile.
  // Its end is seen through the future, which holds either the outcome or what stopped the thread.
  std::promise<plataforma::Desenlace> promesa;
  auto desenlace_futuro = promesa.get_future();
  std::jthread hilo;
  try {
    hilo = std::jthread([&entorno, &ejecutable, &argumentos, promesa = std::move(promesa)]() mutable {
      try {
        promesa.set_value(entorno.lanzar(*ejecutable, argumentos));
      } catch (...) {
        promesa.set_exception(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    return fallo(mensaje_sin_registro_final(1));
  }

  // Made like the progress file: this user's own regular file, never through a link.
  std::optional<TrabajosEnCurso::Turno> turno;
  if (entorno.trabajos != nullptr) {
    turno.emplace(entorno.trabajos->empezar(
        [ruta = pedido_cancelacion.ruta()] { (void)plataforma::crear_archivo_progreso(ruta); }));
  }

  LectorProgreso lector(ruta);
  const auto entregar = [&enviar](const nlohmann::json& registro) { enviar(registro); };
  do {
    lector.leer_nuevos(entregar);
  } while (desenlace_futuro.wait_for(entorno.intervalo) != std::future_status::ready);
  // The records written last, the final one included, still reach the page before the result.
  lector.leer_nuevos(entregar);
  hilo.join();
  turno.reset();
  archivo.borrar();
  pedido_cancelacion.borrar();

  std::optional<plataforma::Desenlace> desenlace;
  try {
    desenlace = desenlace_futuro.get();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the launch thread stopped without an outcome; none is kept
  }
  return decidir_resultado(desenlace, lector.ultimo_registro());
}

}  // namespace vorlane
