#pragma once
// Reading small system files whole (sysfs attributes, the mount table), for the Linux side only.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorlane::plataforma {

// The whole file as bytes; empty when it cannot be read, which callers treat as "nothing there".
inline std::string leer_archivo_texto(const std::filesystem::path& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

}  // namespace vorlane::plataforma
