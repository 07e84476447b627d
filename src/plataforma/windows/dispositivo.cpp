#include "plataforma/dispositivo.h"

#include "nucleo/herramientas.h"
#include "plataforma/windows/crudo.h"
#include "plataforma/windows/textos/disco_windows.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma {

using windows::numero_disco;

bool id_disco_valido(const std::string& id) { return numero_disco(id).has_value(); }

void liberar_volumenes(const std::string& id) {
  // Best effort: a disk without volumes, or a PowerShell that fails here, does not stop the erase.
  if (const auto numero = numero_disco(id)) {
    static_cast<void>(ejecutar_powershell(windows::guion_liberar_volumenes(*numero)));
  }
}

Resultado<void> borrar_firmas(const std::string& id) {
  const auto numero = numero_disco(id);
  if (!numero) return fallo("disco inválido");
  auto resultado = ejecutar_diskpart(windows::guion_borrar_disco(*numero));
  if (!resultado) return fallo(resultado.error());
  return {};
}

void reescanear(const std::string& /*id*/) {
  // diskpart's rescan looks at every disk; its result does not matter to the caller.
  static_cast<void>(ejecutar_diskpart(windows::guion_reescanear()));
}

Resultado<Archivo> abrir_disco_crudo(const std::string& id) {
  const auto numero = numero_disco(id);
  if (!numero) return fallo("disco inválido");
  // Shared with other handles, as Windows itself and open windows may still look at the disk; the
  // volumes were dismounted before the erase.
  return windows::abrir_crudo(windows::nombre_dispositivo(*numero));
}

}  // namespace vorlane::plataforma
