#include "comandos/comandos.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "comandos/catalogo.h"
#include "comandos/espacio.h"
#include "comandos/lanzamiento.h"
#include "comandos/suma_imagen.h"
#include "comandos/trabajos.h"
#include "descarga/descarga.h"
#include "nucleo/texto.h"
#include "plataforma/discos/listado.h"
#include "plataforma/dispositivo.h"
#include "plataforma/expulsion.h"
#include "plataforma/sistema.h"
#include "servicios/directorio_optico.h"
#include "servicios/pedido.h"
#include "servicios/tipo_imagen.h"

namespace vorlane {

namespace {

using json = nlohmann::json;
// Command tasks only decode, check and hand over (or read one file's metadata), so a few threads
// serve them all; everything that waits on a process, the network or a disk goes to the blocking
// pool, which grows as needed so that waiting work never holds up other calls.
PiscinaHilos& piscina_tareas() {
  static auto* piscina = new PiscinaHilos(std::max(2U, std::thread::hardware_concurrency()));
  return *piscina;
}

PiscinaHilos& piscina_bloqueante() {
  static auto* piscina = new PiscinaHilos(0);
  return *piscina;
}

std::string sin_resultado(std::string_view motivo) {
  std::string texto = "La tarea terminó sin dar un resultado";
  if (!motivo.empty()) texto += ": " + utf8_con_reemplazo(motivo);
  return texto;
}

// The reason an exception carries, when it is a standard one.
std::string motivo_excepcion(std::exception_ptr excepcion) {
  try {
    std::rethrow_exception(std::move(excepcion));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}

// Failure texts may embed paths or system messages; the page only takes valid UTF-8.
Resultado<RespuestaJson> como_texto_valido(Resultado<RespuestaJson> resultado) {
  if (!resultado) return fallo(utf8_con_reemplazo(resultado.error()));
  return resultado;
}

// ---- Argument decoding: exact keys; the first argument that does not decode fails the call. ----

std::string falta(std::string_view comando, std::string_view clave) {
  return "El comando " + std::string(comando) + " necesita el argumento " + std::string(clave) + ".";
}

std::string tipo_erroneo(std::string_view comando, std::string_view clave, std::string_view tipo) {
  return "El argumento " + std::string(clave) + " del comando " + std::string(comando) + " debe ser " +
         std::string(tipo) + ".";
}

const json* buscar(const json& argumentos, const char* clave) {
  if (!argumentos.is_object()) return nullptr;
  const auto it = argumentos.find(clave);
  return it == argumentos.end() ? nullptr : &*it;
}

Resultado<std::string> argumento_texto(const json& argumentos, std::string_view comando, const char* clave) {
  const json* valor = buscar(argumentos, clave);
  if (valor == nullptr) return fallo(falta(comando, clave));
  if (!valor->is_string()) return fallo(tipo_erroneo(comando, clave, "un texto"));
  return valor->get<std::string>();
}

// Null or left out: absent. Any string, even empty: present, unchanged.
Resultado<std::optional<std::string>> argumento_texto_opcional(const json& argumentos,
                                                               std::string_view comando, const char* clave) {
  const json* valor = buscar(argumentos, clave);
  if (valor == nullptr || valor->is_null()) return std::optional<std::string>{};
  if (!valor->is_string()) return fallo(tipo_erroneo(comando, clave, "un texto o null"));
  return std::optional<std::string>(valor->get<std::string>());
}

// A whole JSON number from 0 to 2^64 - 1, written without fraction or exponent. A number written
// with a fraction part (5.0 included), a negative one or one beyond the range arrives as a float or
// a negative integer and is refused, as is a number sent as a string.
Resultado<std::uint64_t> leer_entero(const json& argumentos, std::string_view comando, const char* clave) {
  const json* valor = buscar(argumentos, clave);
  if (valor == nullptr) return fallo(falta(comando, clave));
  if (valor->is_number_unsigned()) return valor->get<std::uint64_t>();
  if (valor->is_number_integer() && valor->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(valor->get<std::int64_t>());
  }
  return fallo(tipo_erroneo(comando, clave, "un número entero de 0 a 18446744073709551615"));
}

// The pendrives of `preparar`: `disco` (one id) or `discos` (one or more ids, in order), never both.
// A list of one is the same run as `disco`.
Resultado<std::vector<std::string>> argumento_discos(const json& argumentos) {
  const json* varios = buscar(argumentos, "discos");
  if (varios == nullptr) {
    auto disco = argumento_texto(argumentos, kComandoPreparar, "disco");
    if (!disco) return fallo(disco.error());
    return std::vector{std::move(*disco)};
  }
  if (buscar(argumentos, "disco") != nullptr)
    return fallo("El comando preparar lleva el argumento disco o el argumento discos, no los dos.");
  if (!varios->is_array() || !std::ranges::all_of(*varios, [](const json& id) { return id.is_string(); }))
    return fallo(tipo_erroneo(kComandoPreparar, "discos", "una lista de textos"));
  if (varios->empty())
    return fallo("El argumento discos del comando preparar necesita al menos un pendrive.");
  std::vector<std::string> discos;
  for (const auto& valor : *varios) discos.push_back(valor.get<std::string>());
  return discos;
}

// ---- The commands. Each runs in its own task, on a thread of the task pool. ----

EnviarProgreso enviar_por(std::shared_ptr<EmisorEventos> emisor) {
  return [emisor = std::move(emisor)](const json& registro) {
    if (!emisor) return;
    try {
      emisor->emitir("progreso", registro);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a failed event changes nothing for the command
    }
  };
}

void en_segundo_plano_y_responder(std::function<Resultado<RespuestaJson>()> trabajo, Responder responder) {
  en_segundo_plano(std::move(trabajo), [responder = std::move(responder)](Resultado<RespuestaJson> r) {
    responder(como_texto_valido(std::move(r)));
  });
}

void comando_catalogo(const json&, const Responder& responder, const std::shared_ptr<EmisorEventos>&) {
  en_segundo_plano_y_responder(
      []() -> Resultado<RespuestaJson> {
        auto documento = catalogo();
        if (!documento) return fallo(documento.error());
        // Its keys, in ascending byte order, keep that order in the answer.
        return RespuestaJson(*documento);
      },
      responder);
}

void comando_listar_discos(const json&, const Responder& responder, const std::shared_ptr<EmisorEventos>&) {
  en_segundo_plano_y_responder(
      []() -> Resultado<RespuestaJson> {
        auto discos = listar_discos();
        if (!discos) return fallo(discos.error());
        auto lista = RespuestaJson::array();
        for (const auto& disco : *discos) lista.push_back(disco_a_json(disco));
        return lista;
      },
      responder);
}

void comando_descargar(const json& argumentos, const Responder& responder,
                       const std::shared_ptr<EmisorEventos>& emisor) {
  auto url = argumento_texto(argumentos, kComandoDescargar, "url");
  if (!url) return responder(fallo(url.error()));
  auto nombre = argumento_texto(argumentos, kComandoDescargar, "nombre");
  if (!nombre) return responder(fallo(nombre.error()));
  auto sha256 = argumento_texto_opcional(argumentos, kComandoDescargar, "sha256");
  if (!sha256) return responder(fallo(sha256.error()));
  // Checked before any folder, file or request: only an address that begins with exactly "https://".
  if (!empieza_con(*url, "https://")) return responder(fallo("Solo se descarga por https"));

  en_segundo_plano_y_responder(
      [url = std::move(*url), nombre = std::move(*nombre), sha256 = std::move(*sha256),
       enviar = enviar_por(emisor)]() -> Resultado<RespuestaJson> {
        // Listed while it runs, so that the page or the closing window can stop it.
        auto parar = std::make_shared<std::atomic<bool>>(false);
        const auto turno = TrabajosEnCurso::del_proceso().empezar([parar] { parar->store(true); });
        auto ruta = descargar(url, nombre, sha256, enviar, [parar] { return parar->load(); });
        if (!ruta) return fallo(ruta.error());
        // The folder comes from the environment, which may hold bytes that are not UTF-8.
        return RespuestaJson(utf8_con_reemplazo(*ruta));
      },
      responder);
}

void comando_hay_espacio(const json& argumentos, const Responder& responder,
                         const std::shared_ptr<EmisorEventos>&) {
  auto tamano = leer_entero(argumentos, kComandoHayEspacio, "tamano");
  if (!tamano) return responder(fallo(tamano.error()));
  auto nombre = argumento_texto_opcional(argumentos, kComandoHayEspacio, "nombre");
  if (!nombre) return responder(fallo(nombre.error()));
  en_segundo_plano_y_responder(
      [tamano = *tamano, nombre = std::move(*nombre)]() -> Resultado<RespuestaJson> {
        return hay_espacio(tamano, nombre);
      },
      responder);
}

void comando_tamano_archivo(const json& argumentos, const Responder& responder,
                            const std::shared_ptr<EmisorEventos>&) {
  auto ruta = argumento_texto(argumentos, kComandoTamanoArchivo, "ruta");
  if (!ruta) return responder(fallo(ruta.error()));
  // One metadata query: it runs right here, in the command's task.
  auto tamano = tamano_archivo(*ruta);
  if (!tamano) return responder(como_texto_valido(fallo(tamano.error())));
  // null: a compressed image whose size is not known before it is written.
  const std::optional<std::uint64_t>& bytes = *tamano;
  responder(bytes ? RespuestaJson(*bytes) : RespuestaJson(nullptr));
}

// What kind of image the chosen file is, from its first bytes: "vacia", "desconocida" or the kind's
// name (servicios/tipo_imagen.h). Reading a few KiB of one file, like the size query, runs in the task.
void comando_tipo_imagen(const json& argumentos, const Responder& responder,
                         const std::shared_ptr<EmisorEventos>&) {
  auto ruta = argumento_texto(argumentos, kComandoTipoImagen, "ruta");
  if (!ruta) return responder(fallo(ruta.error()));
  auto tipo = leer_tipo_imagen(plataforma::ruta_de_texto(*ruta));
  if (!tipo) return responder(como_texto_valido(fallo(tipo.error())));
  responder(RespuestaJson(std::string(nombre_tipo_imagen(*tipo))));
}

// The checksum file of a chosen image: a few small reads and, for a signed one, a signature check,
// on the pool.
void comando_suma_imagen(const json& argumentos, const Responder& responder,
                         const std::shared_ptr<EmisorEventos>&) {
  auto ruta = argumento_texto(argumentos, kComandoSumaImagen, "ruta");
  if (!ruta) return responder(fallo(ruta.error()));
  en_segundo_plano_y_responder(
      [ruta = std::move(*ruta)]() -> Resultado<RespuestaJson> { return consultar_suma_de_imagen(ruta); },
      responder);
}

// Whether the chosen CD/DVD image is a Windows installer (servicios/directorio_optico.h): its directory
// is read on the pool, since a large folder may take a few reads.
void comando_iso_de_windows(const json& argumentos, const Responder& responder,
                            const std::shared_ptr<EmisorEventos>&) {
  auto ruta = argumento_texto(argumentos, kComandoIsoDeWindows, "ruta");
  if (!ruta) return responder(fallo(ruta.error()));
  en_segundo_plano_y_responder(
      [ruta = std::move(*ruta)]() -> Resultado<RespuestaJson> {
        auto windows = es_instalador_windows(plataforma::ruta_de_texto(ruta));
        if (!windows) return fallo(windows.error());
        return RespuestaJson(*windows);
      },
      responder);
}

void comando_preparar(const json& argumentos, const Responder& responder,
                      const std::shared_ptr<EmisorEventos>& emisor) {
  auto modo = argumento_texto(argumentos, kComandoPreparar, "modo");
  if (!modo) return responder(fallo(modo.error()));
  // Giving the pendrive back reads no image, so it may come without `origen`.
  const bool sin_imagen = leer_modo(*modo) == Modo::formatear && buscar(argumentos, "origen") == nullptr;
  auto origen =
      sin_imagen ? Resultado<std::string>() : argumento_texto(argumentos, kComandoPreparar, "origen");
  if (!origen) return responder(fallo(origen.error()));
  auto discos = argumento_discos(argumentos);
  if (!discos) return responder(fallo(discos.error()));
  auto sha256 = argumento_texto_opcional(argumentos, kComandoPreparar, "sha256");
  if (!sha256) return responder(fallo(sha256.error()));
  // Checked before any file or process: no progress file, no helper for another mode.
  const auto modo_leido = leer_modo(*modo);
  if (!modo_leido) return responder(fallo("modo inválido"));
  switch (const auto reparo = revisar_pendrives(*modo_leido, *discos); reparo.reparo) {
    case ReparoPendrives::repetido:
      return responder(fallo("El pendrive " + reparo.id +
                             " está más de una vez en el argumento discos del comando preparar."));
    case ReparoPendrives::formatear_varios:
      return responder(fallo("El modo formatear admite un solo pendrive."));
    case ReparoPendrives::ninguno:
      break;
  }

  en_segundo_plano_y_responder(
      [modo = *modo_leido, origen = std::move(*origen), discos = std::move(*discos),
       sha256 = std::move(*sha256), enviar = enviar_por(emisor)]() -> Resultado<RespuestaJson> {
        auto hecho = preparar(modo, origen, discos, sha256, enviar);
        if (!hecho) return fallo(hecho.error());
        return RespuestaJson(nullptr);
      },
      responder);
}

// Quick: it only sets flags and creates request files, right in the command's task.
void comando_cancelar(const json&, const Responder& responder, const std::shared_ptr<EmisorEventos>&) {
  responder(RespuestaJson(TrabajosEnCurso::del_proceso().cancelar_todo()));
}

// Only a disk id of the listed form reaches the system; a pendrive is not taken away mid-run.
void comando_expulsar(const json& argumentos, const Responder& responder,
                      const std::shared_ptr<EmisorEventos>&) {
  auto disco = argumento_texto(argumentos, kComandoExpulsar, "disco");
  if (!disco) return responder(fallo(disco.error()));
  if (!plataforma::id_disco_valido(*disco))
    return responder(fallo("No se puede expulsar: el pendrive indicado no es válido."));
  if (TrabajosEnCurso::del_proceso().hay_trabajos()) {
    return responder(fallo("No se puede expulsar el pendrive mientras se prepara: espera a que termine."));
  }
  en_segundo_plano_y_responder(
      [disco = std::move(*disco)]() -> Resultado<RespuestaJson> {
        auto hecho = plataforma::expulsar_disco(disco);
        if (!hecho) return fallo(hecho.error());
        return RespuestaJson(nullptr);
      },
      responder);
}

using Comando = void (*)(const json&, const Responder&, const std::shared_ptr<EmisorEventos>&);

struct EntradaComando {
  std::string_view nombre;
  Comando comando;
};

constexpr EntradaComando kComandos[] = {
    {kComandoCatalogo, comando_catalogo},
    {kComandoListarDiscos, comando_listar_discos},
    {kComandoDescargar, comando_descargar},
    {kComandoHayEspacio, comando_hay_espacio},
    {kComandoTamanoArchivo, comando_tamano_archivo},
    {kComandoPreparar, comando_preparar},
    {kComandoCancelar, comando_cancelar},
    {kComandoTipoImagen, comando_tipo_imagen},
    {kComandoExpulsar, comando_expulsar},
    {kComandoSumaImagen, comando_suma_imagen},
    {kComandoIsoDeWindows, comando_iso_de_windows},
};

// Every name the window accepts has its command here, and nothing else does.
constexpr bool tabla_completa() {
  if (std::size(kComandos) != kNombresComandos.size()) return false;
  return std::ranges::all_of(kNombresComandos, [](std::string_view nombre) {
    return std::ranges::any_of(kComandos, [nombre](const EntradaComando& e) { return e.nombre == nombre; });
  });
}
static_assert(tabla_completa());

// Answers at most once: a task that stops on an internal defect after answering must not answer again.
Responder una_sola_vez(Responder responder) {
  auto compartido = std::make_shared<Responder>(std::move(responder));
  auto respondido = std::make_shared<std::atomic<bool>>(false);
  return [compartido, respondido](Resultado<RespuestaJson> resultado) {
    if (respondido->exchange(true)) return;
    (*compartido)(std::move(resultado));
  };
}

}  // namespace

void en_segundo_plano(std::function<Resultado<RespuestaJson>()> trabajo,
                      std::function<void(Resultado<RespuestaJson>)> despues) {
  piscina_bloqueante().enviar([trabajo = std::move(trabajo), despues = std::move(despues)]() {
    Resultado<RespuestaJson> resultado = fallo(sin_resultado(""));
    try {
      resultado = trabajo();
    } catch (...) {
      resultado = fallo(sin_resultado(motivo_excepcion(std::current_exception())));
    }
    despues(std::move(resultado));
  });
}

bool despachar(const std::string& nombre, const json& argumentos, Responder responder,
               std::shared_ptr<EmisorEventos> emisor) {
  for (const auto& entrada : kComandos) {
    if (entrada.nombre != nombre) continue;
    auto responder_una_vez = una_sola_vez(std::move(responder));
    piscina_tareas().enviar(
        [comando = entrada.comando, argumentos, responder_una_vez, emisor = std::move(emisor)]() {
          try {
            comando(argumentos, responder_una_vez, emisor);
          } catch (...) {
            responder_una_vez(fallo(sin_resultado(motivo_excepcion(std::current_exception()))));
          }
        });
    return true;
  }
  return false;
}

}  // namespace vorlane
