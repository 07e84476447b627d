#include "servicios/progreso.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "nucleo/texto.h"

namespace vorlane {

namespace {
// The reader's buffer; a line longer than this is gathered over several reads.
constexpr std::size_t kBufferLectura = 8192;
}  // namespace

nlohmann::json registro_avance(const std::string& etapa, std::uint64_t hecho, std::uint64_t total) {
  return {{"etapa", etapa}, {"hecho", hecho}, {"total", total}};
}

nlohmann::json registro_aviso(const std::string& etapa, const std::string& texto) {
  return {{"etapa", etapa}, {"texto", texto}};
}

std::string linea_registro(const nlohmann::json& registro) {
  // nlohmann::json keeps object keys sorted by bytes; no indent gives compact output, ensure_ascii off
  // keeps non-ASCII text as raw UTF-8, and an ill-formed sequence becomes U+FFFD instead of throwing.
  std::string linea = registro.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  linea.push_back('\n');
  return linea;
}

ArchivoProgreso::ArchivoProgreso(std::shared_ptr<Compartido> compartido, Reloj reloj,
                                 std::optional<std::string> disco)
    : compartido_(std::move(compartido)),
      reloj_(std::move(reloj)),
      disco_(std::move(disco)),
      ultima_escritura_(reloj_()) {}

Resultado<ArchivoProgreso> ArchivoProgreso::abrir(const std::filesystem::path& ruta, Reloj reloj) {
  auto archivo = plataforma::Archivo::abrir_anexar_existente(ruta);
  if (!archivo) return fallo(archivo.error());
  return con_archivo(std::move(*archivo), std::move(reloj));
}

ArchivoProgreso ArchivoProgreso::con_archivo(plataforma::Archivo archivo, Reloj reloj) {
  auto compartido = std::make_shared<Compartido>();
  compartido->archivo = std::move(archivo);
  return ArchivoProgreso(std::move(compartido), std::move(reloj), std::nullopt);
}

ArchivoProgreso ArchivoProgreso::vista(const std::string& disco) const {
  return ArchivoProgreso(compartido_, reloj_, disco);
}

void ArchivoProgreso::avance(const std::string& etapa, std::uint64_t hecho, std::uint64_t total) {
  // The record that reaches the total (and every record without a total) always goes out, so the
  // page never stays behind on the last figure.
  if (hecho < total) {
    const auto transcurrido =
        std::chrono::duration_cast<std::chrono::milliseconds>(reloj_() - ultima_escritura_);
    // Held back for kIntervaloAvance after the previous record of either shape.
    if (transcurrido < kIntervaloAvance) return;
  }
  ultima_escritura_ = reloj_();
  escribir(registro_avance(etapa, hecho, total));
}

void ArchivoProgreso::aviso(const std::string& etapa, const std::string& texto) {
  escribir(registro_aviso(etapa, texto));
  ultima_escritura_ = reloj_();
}

void ArchivoProgreso::escribir(const nlohmann::json& registro) {
  std::string linea;
  if (disco_) {
    nlohmann::json con_disco = registro;
    con_disco["disco"] = *disco_;
    linea = linea_registro(con_disco);
  } else {
    linea = linea_registro(registro);
  }
  const std::scoped_lock cerrojo(compartido_->mutex);
  if (!compartido_->archivo.abierto()) return;
  // A lost record must not stop the job on the pendrive: the failure is dropped.
  (void)compartido_->archivo.escribir_todo(std::as_bytes(std::span(linea)));
}

void ArchivoProgreso::cerrar() {
  const std::scoped_lock cerrojo(compartido_->mutex);
  (void)compartido_->archivo.cerrar();
}

LectorProgreso::LectorProgreso(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}

void LectorProgreso::leer_nuevos(const std::function<void(const nlohmann::json&)>& entregar) {
  auto archivo = plataforma::Archivo::abrir_lectura(ruta_);
  if (!archivo) return;
  if (!archivo->posicionar(desplazamiento_)) return;

  std::array<std::byte, kBufferLectura> buffer;
  std::string linea;  // the line being gathered; may span several reads
  for (;;) {
    auto leidos = archivo->leer(buffer);
    // At the end of the file whatever is in `linea` has no LF yet: the writer is still writing it,
    // and the next pass reads it again from its start.
    if (!leidos || *leidos == 0) return;
    std::string_view trozo(reinterpret_cast<const char*>(buffer.data()), *leidos);
    while (!trozo.empty()) {
      const auto fin = trozo.find('\n');
      if (fin == std::string_view::npos) {
        linea.append(trozo);
        break;
      }
      linea.append(trozo.substr(0, fin + 1));
      trozo.remove_prefix(fin + 1);
      // An ill-formed line stops the pass unconsumed, like an unfinished one.
      if (!utf8_valido(linea)) return;
      desplazamiento_ += linea.size();
      auto valor = nlohmann::json::parse(recortar(linea), nullptr, false);
      linea.clear();
      if (valor.is_discarded()) continue;
      entregar(valor);
      ultimo_registro_ = std::move(valor);
    }
  }
}

}  // namespace vorlane
