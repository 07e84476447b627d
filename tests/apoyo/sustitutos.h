#pragma once
// Scripting the world around code that runs system tools: a temporary folder removed afterwards,
// environment variables set for one test and restored, and stand-in tools (small shell scripts) put
// first in PATH, where the code under test finds them by bare name.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "nucleo/resultado.h"

namespace vorlane::prueba {

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "vorlane-prueba-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp: " + plantilla);
    ruta_ = plantilla;
  }
  ~CarpetaTemporal() {
    std::error_code ignorado;
    std::filesystem::remove_all(ruta_, ignorado);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::string& nombre) const { return ruta_ / nombre; }

 private:
  std::filesystem::path ruta_;
};

// Sets an environment variable of this process for the guard's lifetime, then restores it. A test
// makes and drops its guards on its own thread, before it starts and after it has waited for the work
// that reads them.
class VariableEntorno {
 public:
  VariableEntorno(std::string nombre, const std::string& valor) : nombre_(std::move(nombre)) {
    if (const char* v = std::getenv(nombre_.c_str())) anterior_ = v;
    ::setenv(nombre_.c_str(), valor.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): see above
  }
  ~VariableEntorno() {
    if (anterior_) {
      ::setenv(nombre_.c_str(), anterior_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe): see above
    } else {
      ::unsetenv(nombre_.c_str());  // NOLINT(concurrency-mt-unsafe): see above
    }
  }
  VariableEntorno(const VariableEntorno&) = delete;
  VariableEntorno& operator=(const VariableEntorno&) = delete;

 private:
  std::string nombre_;
  std::optional<std::string> anterior_;
};

inline void escribir_archivo(const std::filesystem::path& ruta, const std::string& contenido) {
  std::ofstream(ruta, std::ios::binary | std::ios::trunc) << contenido;
}

inline std::string leer_archivo(const std::filesystem::path& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>());
}

// A folder of stand-in tools, first in PATH while the object lives. With `solo` the PATH holds
// nothing else, so every other tool is missing.
class Sustitutos {
 public:
  explicit Sustitutos(bool solo = false)
      : path_("PATH", solo ? carpeta_.ruta().string() : carpeta_.ruta().string() + ":" + path_actual()) {}

  // Writes the stand-in `nombre`: a /bin/sh script with `cuerpo`, executable.
  void poner(const std::string& nombre, const std::string& cuerpo) const {
    const auto ruta = carpeta_ / nombre;
    escribir_archivo(ruta, "#!/bin/sh\n" + cuerpo + "\n");
    ::chmod(ruta.c_str(), 0755);
  }

  const std::filesystem::path& carpeta() const { return carpeta_.ruta(); }

 private:
  static std::string path_actual() {
    const char* p = std::getenv("PATH");
    return p != nullptr ? p : "/usr/bin:/bin";
  }
  CarpetaTemporal carpeta_;
  VariableEntorno path_;
};

// A result as one text, so that a mismatch shows readably: the value, or "FALLO: " and the failure.
inline std::string describir(const Resultado<std::string>& r) {
  return r.has_value() ? *r : "FALLO: " + r.error();
}

// A result without a value: "ÉXITO", or "FALLO: " and the failure.
inline std::string describir(const Resultado<void>& r) { return r ? "ÉXITO" : "FALLO: " + r.error(); }

}  // namespace vorlane::prueba
