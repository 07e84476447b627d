/*
 * Composes the diskpart, PowerShell and DISM texts for preparing a USB drive from an ISO or
 * formatting it as storage, and reads back the ISO's drive letter; no tool is run here. Both
 * diskpart scripts wipe the selected disk, so the disk number decides what is lost. elegir_letra
 * finds a free letter through the caller's predicate.
 */
#include "plataforma/windows/textos/instalacion_windows.h"

#include "nucleo/texto.h"
#include "plataforma/herramientas.h"
#include "plataforma/instalacion.h"
#include "plataforma/windows/textos/powershell.h"

namespace vorlane::plataforma::windows {

std::string clausula_tamano(std::uint64_t tamano_disco) {
  const auto mib = tamano_particion_mib(tamano_disco);
  return mib ? " size=" + std::to_string(*mib) : std::string();
}

std::string guion_particionar(std::uint32_t numero_disco, std::uint64_t tamano_disco, char letra) {
  // After clean and a single create, partition 1 is the new one. The size clause extends the
  // create line, which is why it brings its own leading blank.
  return "select disk " + std::to_string(numero_disco) + "\nclean\nconvert mbr\ncreate partition primary" +
         clausula_tamano(tamano_disco) +
         "\nselect partition 1\nactive\nformat fs=fat32 quick label=WINUSB\nassign letter=" +
         std::string(1, letra) + "\nexit\n";
}

std::string guion_formatear(std::uint32_t numero_disco, std::uint64_t tamano_disco) {
  const char* sistema = sistema_archivos_pendrive(tamano_disco) == SistemaArchivos::fat32 ? "fat32" : "exfat";
  return "select disk " + std::to_string(numero_disco) +
         "\nclean\nconvert mbr\ncreate partition primary align=1024\nselect partition 1\nformat fs=" +
         sistema + " quick label=" + kEtiquetaPendrive + "\nassign\nexit\n";
}

std::string guion_montar_iso(std::string_view ruta_iso) {
  const std::string iso = citar_ps(ruta_iso);
  // $i holds the image on both paths, found attached or newly mounted (-PassThru returns it), so
  // the last statement can print the letter either way.
  return "$i = Get-DiskImage -ImagePath " + iso +
         "; if (-not $i.Attached) { $i = Mount-DiskImage -ImagePath " + iso +
         " -PassThru }; ($i | Get-Volume).DriveLetter";
}

std::string guion_desmontar_iso(std::string_view ruta_iso) {
  return "Dismount-DiskImage -ImagePath " + citar_ps(ruta_iso) + " | Out-Null";
}

Resultado<char> leer_letra_iso(std::string_view salida) {
  const std::string_view letra = recortar(salida);
  if (letra.empty()) return fallo("No se pudo abrir la ISO");
  return letra.front();
}

std::vector<std::string> argumentos_dism(std::string_view wim, std::string_view swm) {
  return {"/Split-Image", "/ImageFile:" + std::string(wim), "/SWMFile:" + std::string(swm), "/FileSize:3800"};
}

Resultado<char> elegir_letra(const std::function<bool(char)>& raiz_legible) {
  // Counting down to D keeps A, B and C from being chosen and tries at most 23 letters.
  for (char letra = 'Z'; letra >= 'D'; --letra) {
    if (!raiz_legible(letra)) return letra;
  }
  return fallo("No hay letras de unidad libres");
}

}  // namespace vorlane::plataforma::windows
