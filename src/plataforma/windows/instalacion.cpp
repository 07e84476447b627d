#include "plataforma/instalacion.h"

#include <windows.h>
#include <winioctl.h>

#include <string>
#include <system_error>

#include "plataforma/discos/windows/textos/disco_windows.h"
#include "plataforma/dispositivo.h"
#include "plataforma/herramientas.h"
#include "plataforma/sistema.h"
#include "plataforma/windows/textos/instalacion_windows.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma {

namespace fs = std::filesystem;

namespace {

fs::path raiz_de(char letra) { return fs::path(std::wstring{static_cast<wchar_t>(letra), L':', L'\\'}); }

// A letter is in use when the file system can tell anything about its root.
bool raiz_legible(char letra) {
  std::error_code ec;
  static_cast<void>(fs::status(raiz_de(letra), ec));
  return !ec;
}

}  // namespace

// ---- A pendrive given back as plain storage: diskpart partitions, formats and gives it a letter.

Resultado<void> particionar_y_formatear(const std::string& id_disco, std::uint64_t tamano_disco,
                                        const ConfirmarDisco& confirmar) {
  const auto numero = windows::numero_disco(id_disco);
  if (!numero) return fallo("disco inválido");
  if (confirmar) {
    if (auto confirmado = confirmar(); !confirmado) return confirmado;
  }
  auto resultado = ejecutar_diskpart(windows::guion_formatear(*numero, tamano_disco));
  if (!resultado) return fallo(resultado.error());
  return {};
}

// ---- VolumenDestino: a free drive letter, which diskpart gives the new volume.

// The volume keeps its letter after the job: the pendrive is meant to be seen in Explorer.
VolumenDestino::~VolumenDestino() = default;

Resultado<VolumenDestino> VolumenDestino::reservar() {
  auto letra = windows::elegir_letra(raiz_legible);
  if (!letra) return fallo(letra.error());
  return VolumenDestino(raiz_de(*letra), false);
}

Resultado<void> VolumenDestino::crear(const std::string& id_disco, std::uint64_t tamano_disco,
                                      ConfirmarDisco confirmar) {
  const auto numero = windows::numero_disco(id_disco);
  if (!numero) return fallo("disco inválido");
  confirmar_ = std::move(confirmar);
  if (confirmar_) {
    if (auto confirmado = confirmar_(); !confirmado) return confirmado;
  }
  const char letra = static_cast<char>(raiz_.native().front());
  id_disco_ = id_disco;
  auto resultado = ejecutar_diskpart(windows::guion_particionar(*numero, tamano_disco, letra));
  if (!resultado) return fallo(resultado.error());
  montado_ = true;
  return {};
}

Resultado<void> VolumenDestino::soltar() {
  // Windows writes a removable FAT32 volume through; the final flush is sincronizar_escrituras().
  montado_ = false;
  return {};
}

Resultado<void> VolumenDestino::montar_para_leer() {
  // A dismounted volume loses everything the system kept cached of it; the next open of a file under
  // its letter mounts it again and reads from the pendrive. The lock is taken when nothing else has
  // files open on it; the dismount is forced otherwise.
  const std::wstring volumen = std::wstring(L"\\\\.\\") + raiz_.native().front() + L':';
  const HANDLE h = ::CreateFileW(volumen.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fallo(ultimo_error());
  DWORD devueltos = 0;
  static_cast<void>(::DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &devueltos, nullptr));
  const bool desmontado =
      ::DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &devueltos, nullptr) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(h);
  if (!desmontado) return fallo(texto_error(static_cast<int>(error)));
  montado_ = true;
  return {};
}

// ---- IsoMontada: PowerShell's storage cmdlets attach the ISO and name its drive letter.

namespace {
// The path opened again for reading, sharing reading only: while this handle is open nobody can
// rename, delete or write the file, so the path keeps naming it.
Resultado<Archivo> fijar(const fs::path& ruta, const Archivo& iso) {
  const HANDLE h =
      ::CreateFileW(ruta.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fallo("No se pudo abrir la ISO: " + ultimo_error());
  Archivo fijada(reinterpret_cast<Archivo::Descriptor>(h));
  BY_HANDLE_FILE_INFORMATION suya{};
  BY_HANDLE_FILE_INFORMATION abierta{};
  if (!::GetFileInformationByHandle(h, &suya) ||
      !::GetFileInformationByHandle(reinterpret_cast<HANDLE>(iso.descriptor()), &abierta))
    return fallo("No se pudo abrir la ISO: " + ultimo_error());
  if (suya.dwVolumeSerialNumber != abierta.dwVolumeSerialNumber ||
      suya.nFileIndexHigh != abierta.nFileIndexHigh || suya.nFileIndexLow != abierta.nFileIndexLow)
    return fallo(kIsoCambiada);
  return fijada;
}
}  // namespace

Resultado<IsoMontada> IsoMontada::montar(const Archivo& iso, const fs::path& ruta) {
  // Mount-DiskImage takes nothing but a path: the path is pinned to the file the helper checked first.
  auto fijada = fijar(ruta, iso);
  if (!fijada) return fallo(fijada.error());
  auto salida = ejecutar_powershell(windows::guion_montar_iso(texto_de_ruta(ruta)));
  if (!salida) return fallo("No se pudo abrir la ISO: " + salida.error());
  auto letra = windows::leer_letra_iso(*salida);
  if (!letra) return fallo(letra.error());
  IsoMontada montada(ruta, raiz_de(*letra), false);
  montada.fijada_ = std::move(*fijada);
  return montada;
}

void IsoMontada::desmontar() {
  if (!montada_) return;
  montada_ = false;
  static_cast<void>(ejecutar_powershell(windows::guion_desmontar_iso(texto_de_ruta(iso_))));
  static_cast<void>(fijada_.cerrar());
}

Resultado<void> dividir_wim(const fs::path& wim, const fs::path& swm) {
  auto resultado = ejecutar("dism.exe", windows::argumentos_dism(texto_de_ruta(wim), texto_de_ruta(swm)));
  if (!resultado) return fallo(resultado.error());
  return {};
}

void sincronizar_escrituras() {
  // Every file copied was flushed with FlushFileBuffers when it was closed.
}

}  // namespace vorlane::plataforma
