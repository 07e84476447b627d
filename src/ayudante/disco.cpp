#include "ayudante/disco.h"

#include <thread>

#include "plataforma/dispositivo.h"

namespace vorlane {

namespace {
constexpr int kIntentosBorrado = 4;
constexpr std::chrono::seconds kPausaEntreIntentos{3};
// Time for the system to settle after the erase before the whole disk is opened.
constexpr std::chrono::seconds kPausaAntesDeAbrir{2};

void esperar(const Esperar& esperar_inyectado, std::chrono::milliseconds duracion) {
  if (esperar_inyectado) {
    esperar_inyectado(duracion);
  } else {
    std::this_thread::sleep_for(duracion);
  }
}
}  // namespace

Resultado<plataforma::Archivo> borrar_disco(const std::string& id,
                                            const plataforma::IdentidadDisco& identidad,
                                            const Esperar& esperar_) {
  std::string ultimo_fallo;
  for (int intento = 0; intento < kIntentosBorrado; ++intento) {
    // Something that still holds the disk (a file manager, an indexer) usually lets go within seconds.
    if (intento > 0) esperar(esperar_, kPausaEntreIntentos);
    // A volume that stays mounted keeps the hold from being granted, so it counts as the disk being
    // in use; the next attempt tries to release it again.
    (void)plataforma::liberar_volumenes(id);
    auto retenido = plataforma::retener_disco(id, identidad);
    if (!retenido) {
      if (retenido.error().motivo == plataforma::MotivoRetencion::otro_disco) return fallo(kDiscoNoListado);
      ultimo_fallo = std::move(retenido.error().texto);
      continue;
    }
    auto borrado = plataforma::borrar_firmas(id, *retenido);
    if (borrado) return std::move(*retenido);
    ultimo_fallo = std::move(borrado.error());
  }
  return fallo("No se pudo borrar el pendrive (¿hay una ventana o programa usándolo?). " + ultimo_fallo);
}

Resultado<plataforma::Archivo> borrar_y_abrir_disco(const std::string& id,
                                                    const plataforma::IdentidadDisco& identidad,
                                                    const Esperar& esperar_) {
  auto retenido = borrar_disco(id, identidad, esperar_);
  if (!retenido) return fallo(retenido.error());
  esperar(esperar_, kPausaAntesDeAbrir);
  auto disco = plataforma::abrir_disco_crudo(id, std::move(*retenido));
  if (!disco) return fallo("No se pudo abrir el pendrive: " + disco.error());
  return disco;
}

Resultado<void> confirmar_disco(const std::string& id, const plataforma::IdentidadDisco& identidad) {
  const auto actual = plataforma::identidad_disco(id);
  if (!actual || *actual != identidad) return fallo(kDiscoCambiado);
  return {};
}

plataforma::ConfirmarDisco confirmacion_de(const std::string& id,
                                           const plataforma::IdentidadDisco& identidad) {
  return [id, identidad] { return confirmar_disco(id, identidad); };
}

void reescanear_discos(const std::string& id) { plataforma::reescanear(id); }

}  // namespace vorlane
