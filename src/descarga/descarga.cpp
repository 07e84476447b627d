#include "descarga/descarga.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "nucleo/texto.h"
#include "plataforma/archivo.h"
#include "plataforma/sha256.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {

constexpr std::size_t kBufferTransferencia = std::size_t{1024} * 1024;
constexpr std::size_t kBufferHash = std::size_t{4} * 1024 * 1024;

const char* const kVuelveAIntentar = "Vuelve a intentarlo: seguirá desde donde iba.";

void borrar_sin_mirar(const std::filesystem::path& ruta) {
  std::error_code ec;
  std::filesystem::remove(ruta, ec);
}

std::string texto_de(const std::error_code& ec) { return plataforma::texto_error(ec); }

// The partial file is renamed to the final name once it matches the digest; a mismatch deletes it.
Resultado<std::string> dar_por_terminada(const std::filesystem::path& parcial,
                                         const std::filesystem::path& final_,
                                         const std::optional<std::string>& sha256,
                                         const EnviarProgreso& enviar, const Reloj& reloj,
                                         const Cancelacion& cancelacion) {
  auto igual = verificar_sha256(sha256, parcial, enviar, reloj, cancelacion);
  if (!igual) return fallo(igual.error());
  if (!*igual) {
    borrar_sin_mirar(parcial);
    return fallo(
        "El archivo descargado no coincide con el original (SHA-256). Se borró; vuelve a intentarlo.");
  }
  std::error_code ec;
  std::filesystem::rename(parcial, final_, ec);
  if (ec) return fallo(texto_de(ec));
  return final_.string();
}

}  // namespace

bool Intervalo::toca() {
  auto ahora = reloj_();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(ahora - desde_) <= kIntervaloAvance) return false;
  desde_ = ahora;
  return true;
}

std::filesystem::path carpeta_descargas() {
  if (auto escritorio = plataforma::carpeta_descargas_del_escritorio()) return *escritorio / "Vorlane USB";
  if (auto personal = plataforma::carpeta_personal()) return *personal / "Downloads" / "Vorlane USB";
  return plataforma::carpeta_temporal() / "Vorlane USB";
}

bool nombre_valido(const std::string& nombre) {
  // An empty name would make the folder itself the final file.
  if (nombre.empty() || nombre.front() == '.') return false;
  return nombre.find_first_of("/\\:") == std::string::npos;
}

Resultado<bool> verificar_sha256(const std::optional<std::string>& esperado,
                                 const std::filesystem::path& ruta, const EnviarProgreso& enviar,
                                 const Reloj& reloj, const Cancelacion& cancelacion) {
  if (!esperado) return true;
  auto archivo = plataforma::Archivo::abrir_lectura(ruta);
  if (!archivo) return fallo(archivo.error());
  auto total = archivo->tamano();
  if (!total) return fallo(total.error());

  Intervalo intervalo(reloj);
  plataforma::Sha256 sha;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kBufferHash);
  std::uint64_t hecho = 0;
  while (true) {
    if (cancelada(cancelacion)) return fallo(std::string(kDescargaCancelada));
    auto n = archivo->leer(std::span(buffer.get(), kBufferHash));
    if (!n) return fallo(n.error());
    if (*n == 0) break;
    sha.actualizar(std::span(buffer.get(), *n));
    hecho += *n;
    if (intervalo.toca()) enviar(registro_avance(kEtapaVerificando, hecho, *total));
  }
  // The closing record is always sent, so the page sees the pass end at its full size.
  enviar(registro_avance(kEtapaVerificando, *total, *total));
  return iguales_sin_mayusculas(*esperado, sha.terminar());
}

Resultado<std::string> descargar(const std::string& url, const std::string& nombre,
                                 const std::optional<std::string>& sha256, const EnviarProgreso& enviar,
                                 const Cancelacion& cancelacion) {
  return descargar(
      url, nombre, sha256, enviar,
      EntornoDescarga{carpeta_descargas(), crear_agente(), std::chrono::steady_clock::now, cancelacion});
}

Resultado<std::string> descargar(const std::string& url, const std::string& nombre,
                                 const std::optional<std::string>& sha256, const EnviarProgreso& enviar,
                                 const EntornoDescarga& entorno) {
  if (!empieza_con(url, "https://")) return fallo("Solo se descarga por https");
  if (!nombre_valido(nombre)) return fallo("nombre de archivo inválido");

  const auto& carpeta = entorno.carpeta;
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);
  if (ec) return fallo(carpeta.string() + ": " + texto_de(ec));
  const auto final_ = carpeta / plataforma::ruta_de_texto(nombre);
  const auto parcial = carpeta / plataforma::ruta_de_texto(nombre + ".parcial");

  // A final file already there is reused when it matches; one that does not is replaced.
  if (std::filesystem::status(final_, ec).type() != std::filesystem::file_type::not_found && !ec) {
    auto igual = verificar_sha256(sha256, final_, enviar, entorno.reloj, entorno.cancelacion);
    if (!igual) return fallo(igual.error());
    if (*igual) return final_.string();
    borrar_sin_mirar(final_);
  }

  std::uint64_t desplazamiento = 0;
  if (auto tamano = std::filesystem::file_size(parcial, ec); !ec) desplazamiento = tamano;

  // The agent of this download: a body that brings no byte for the retry settings' stall limit is lost.
  Agente agente = entorno.agente;
  agente.limite_estancamiento = CuerpoReanudable::estancamiento(agente, entorno.reintento);
  const auto pedir = [&](std::uint64_t desde) {
    plataforma::CabecerasHttp extra;
    if (desde == 0) return agente.obtener(url);
    extra.emplace_back("range", "bytes=" + std::to_string(desde) + "-");
    return agente.obtener(url, extra, {416});
  };
  auto respuesta = pedir(desplazamiento);
  if (!respuesta) return fallo("No se pudo descargar: " + respuesta.error());
  if (desplazamiento > 0) {
    const auto rango = leer_content_range(respuesta->cabecera("content-range").value_or(""));
    bool de_cero = false;
    if (respuesta->estado() == 416) {
      // The server has nothing past the partial file: it is the whole image when it holds exactly the
      // total, and otherwise not a beginning of this image at all.
      if (rango && !rango->inicio && rango->total == desplazamiento)
        return dar_por_terminada(parcial, final_, sha256, enviar, entorno.reloj, entorno.cancelacion);
      de_cero = true;
    } else if (respuesta->estado() == 206) {
      // Bytes that do not continue the partial file exactly would corrupt it.
      de_cero = !rango || rango->inicio != desplazamiento;
    }
    if (de_cero) {
      desplazamiento = 0;
      respuesta = pedir(0);
      if (!respuesta) return fallo("No se pudo descargar: " + respuesta.error());
    }
  }
  // Anything but 206 is the whole file from its first byte.
  if (respuesta->estado() != 206) desplazamiento = 0;
  std::uint64_t largo = 0;
  if (auto valor = respuesta->cabecera("content-length")) largo = leer_content_length(*valor).value_or(0);
  const std::uint64_t total = desplazamiento + largo;

  auto archivo =
      desplazamiento > 0 ? plataforma::Archivo::abrir_anexar(parcial) : plataforma::Archivo::crear(parcial);
  if (!archivo) return fallo(archivo.error());

  CuerpoReanudable cuerpo(
      agente, url, std::move(*respuesta), desplazamiento, entorno.reintento,
      [&](int intento, int intentos) {
        enviar(registro_aviso(kEtapaReintentando, texto_reintento(intento, intentos)));
      },
      entorno.cancelacion);
  std::uint64_t hecho = desplazamiento;
  Intervalo intervalo(entorno.reloj);
  std::vector<std::byte> buffer(kBufferTransferencia);
  bool cancelada_aqui = false;
  std::optional<std::string> perdida;
  while (true) {
    auto n = cuerpo.leer(buffer);
    if (!n) {
      cancelada_aqui = cancelada(entorno.cancelacion);
      if (!cancelada_aqui) perdida = n.error();
      break;
    }
    if (*n == 0) break;
    // What was read is kept before stopping: the next call resumes right after it.
    if (auto r = archivo->escribir_todo(std::span(buffer.data(), *n)); !r)
      return fallo("No se pudo guardar: " + r.error());
    hecho += *n;
    if (intervalo.toca()) enviar(registro_avance(kEtapaDescargando, hecho, total));
    if (cancelada(entorno.cancelacion)) {
      cancelada_aqui = true;
      break;
    }
  }
  if (auto r = archivo->sincronizar(); !r) return fallo(r.error());
  if (auto r = archivo->cerrar(); !r) return fallo(r.error());
  if (cancelada_aqui) return fallo(std::string(kDescargaCancelada));
  if (perdida) {
    // What is there belongs to another file than the one on the server now: the next call starts anew.
    if (cuerpo.corte() == CorteSinArreglo::imagen_cambiada) {
      borrar_sin_mirar(parcial);
      return fallo("Se cortó la descarga: " + *perdida + ". Se borró lo descargado; vuelve a intentarlo.");
    }
    // A server that cannot continue a download sends it whole the next time too.
    if (cuerpo.corte() == CorteSinArreglo::sin_rangos)
      return fallo("Se cortó la descarga: " + *perdida +
                   ". Vuelve a intentarlo: empezará desde el principio.");
    return fallo("Se cortó la descarga: " + *perdida + ". " + kVuelveAIntentar);
  }
  if (total > 0 && hecho < total)
    return fallo(std::string("La descarga quedó incompleta. ") + kVuelveAIntentar);

  return dar_por_terminada(parcial, final_, sha256, enviar, entorno.reloj, entorno.cancelacion);
}

}  // namespace vorlane
