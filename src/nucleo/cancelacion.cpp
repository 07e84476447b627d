/*
 * Works on the path text alone, without touching the disk: one function derives the request file
 * beside a progress file, the other reads a process id back out of the progress file's name.
 */
#include "nucleo/cancelacion.h"

#include <string_view>

#include "nucleo/texto.h"

namespace vorlane {

std::filesystem::path ruta_cancelacion(const std::filesystem::path& progreso) {
  auto ruta = progreso;
  ruta.replace_extension(".cancelar");
  return ruta;
}

std::optional<unsigned long> pid_de_progreso(const std::filesystem::path& progreso) {
  // Owns the characters that resto, pid and ms only view, so it has to live as long as they do.
  const std::string nombre = progreso.filename().string();
  std::string_view resto = nombre;
  constexpr std::string_view kPrefijo = "vorlane-usb-", kSufijo = ".jsonl";
  if (!resto.starts_with(kPrefijo) || !resto.ends_with(kSufijo)) return std::nullopt;
  resto.remove_prefix(kPrefijo.size());
  resto.remove_suffix(kSufijo.size());
  const auto guion = resto.find('-');
  if (guion == std::string_view::npos) return std::nullopt;
  const std::string_view pid = resto.substr(0, guion), ms = resto.substr(guion + 1);
  const auto solo_digitos = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!solo_digitos(pid) || !solo_digitos(ms)) return std::nullopt;
  const auto valor = leer_u64(pid);
  // "vorlane-usb-4120-17.jsonl" gives 4120. The upper bound keeps the cast from truncating where
  // unsigned long has 32 bits.
  if (!valor || *valor == 0 || *valor > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<unsigned long>(*valor);
}

}  // namespace vorlane
