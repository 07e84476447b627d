#include "plataforma/dispositivo.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "plataforma/discos/windows/textos/disco_windows.h"
#include "plataforma/herramientas.h"
#include "plataforma/sistema.h"
#include "plataforma/windows/crudo.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma {

using windows::numero_disco;

bool id_disco_valido(const std::string& id) { return numero_disco(id).has_value(); }

Resultado<IdentidadDisco> identidad_disco(const std::string& id) {
  const auto numero = numero_disco(id);
  if (!numero) return fallo("disco inválido");
  auto salida = ejecutar_powershell(windows::guion_identidad_disco(*numero));
  if (!salida) return fallo(salida.error());
  const auto leida = windows::leer_identidad_disco(*salida);
  if (!leida) return fallo("sin disco " + id);
  IdentidadDisco identidad;
  identidad.tamano = leida->tamano;
  identidad.serie = leida->serie;
  return identidad;
}

std::expected<Archivo, FalloRetencion> retener_disco(const std::string& id, const IdentidadDisco& identidad) {
  // Windows grants no exclusive hold that diskpart would still get through; the size and the serial
  // are compared right before the erase instead.
  auto actual = identidad_disco(id);
  if (!actual || *actual != identidad) {
    return std::unexpected(FalloRetencion{MotivoRetencion::otro_disco, actual ? "" : actual.error()});
  }
  return Archivo();
}

Resultado<void> liberar_volumenes(const std::string& id) {
  // A disk without volumes, or a PowerShell that fails here, does not stop the erase: diskpart's own
  // failure tells whether something still holds the disk.
  if (const auto numero = numero_disco(id)) {
    static_cast<void>(ejecutar_powershell(windows::guion_liberar_volumenes(*numero)));
  }
  return {};
}

Resultado<void> borrar_firmas(const std::string& id, Archivo& /*retenido*/) {
  const auto numero = numero_disco(id);
  if (!numero) return fallo("disco inválido");
  auto resultado = ejecutar_diskpart(windows::guion_borrar_disco(*numero));
  if (!resultado) return fallo(resultado.error());
  return {};
}

Resultado<void> vaciar_cache(const std::string& /*id*/) {
  // The raw disk is read without the system's cache; a volume's cache goes with the volume's dismount
  // (VolumenDestino::montar_para_leer).
  return {};
}

void reescanear(const std::string& /*id*/) {
  // diskpart's rescan looks at every disk; its result does not matter to the caller.
  static_cast<void>(ejecutar_diskpart(windows::guion_reescanear()));
}

Resultado<Archivo> abrir_disco_crudo(const std::string& id, Archivo /*retenido*/) {
  const auto numero = numero_disco(id);
  if (!numero) return fallo("disco inválido");
  // Shared with other handles, as Windows itself and open windows may still look at the disk; the
  // volumes were dismounted before the erase.
  return windows::abrir_crudo(windows::nombre_dispositivo(*numero));
}

Resultado<std::size_t> leer_del_dispositivo(Archivo& disco, std::uint64_t desplazamiento,
                                            std::span<std::byte> destino) {
  // The physical drive is not behind the file system's cache: what comes back is what the disk
  // returns. A read at an offset of its own still moves a synchronous handle's position, so the
  // position is put back afterwards.
  const auto h = reinterpret_cast<HANDLE>(disco.descriptor());
  // Reads of one handle from several threads keep its position whole: one at a time. The lock is
  // picked by the handle, so that several pendrives read back at once do not wait for each other.
  static std::array<std::mutex, 16> cerrojos;
  const std::scoped_lock cerrojo(cerrojos[(reinterpret_cast<std::uintptr_t>(h) >> 2) % cerrojos.size()]);
  LARGE_INTEGER cero{};
  LARGE_INTEGER antes{};
  if (!::SetFilePointerEx(h, cero, &antes, FILE_CURRENT)) return fallo(ultimo_error());
  OVERLAPPED posicion{};
  posicion.Offset = static_cast<DWORD>(desplazamiento & 0xFFFFFFFFu);
  posicion.OffsetHigh = static_cast<DWORD>(desplazamiento >> 32);
  const auto pedir = static_cast<DWORD>(std::min<std::size_t>(destino.size(), std::size_t{1} << 30));
  DWORD leidos = 0;
  const bool leido = ::ReadFile(h, destino.data(), pedir, &leidos, &posicion) != 0;
  const DWORD error = leido ? 0 : ::GetLastError();
  (void)::SetFilePointerEx(h, antes, nullptr, FILE_BEGIN);
  if (!leido) {
    if (error == ERROR_HANDLE_EOF) return 0;
    return fallo(texto_error(static_cast<int>(error)));
  }
  return static_cast<std::size_t>(leidos);
}

// The physical drive is not behind the file system's cache: every read already reaches the disk.
LecturaDirecta::LecturaDirecta(Archivo& disco) : disco_(disco) {}
LecturaDirecta::~LecturaDirecta() = default;

}  // namespace vorlane::plataforma
