#pragma once
// Scripting the world around the Windows code under wine: a temporary folder removed afterwards,
// environment variables set for one test and restored, and stand-in tools (copies of
// vorlane-sustituto.exe) put first in PATH, where a bare name is found, or in the system folder, where
// the tool runner starts the system tools from.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plataforma/proceso.h"
#include "plataforma/windows/texto_ancho.h"

namespace vorlane::prueba {

inline std::string leer_archivo(const std::filesystem::path& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>());
}

inline void escribir_archivo(const std::filesystem::path& ruta, const std::string& contenido) {
  std::ofstream(ruta, std::ios::binary | std::ios::trunc) << contenido;
}

inline std::string hex(const std::string& bytes) {
  static const char cifras[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += cifras[c >> 4];
    h += cifras[c & 15];
  }
  return h;
}

inline std::string desde_hex(const std::string& h) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    static int serie = 0;
    const auto base = std::filesystem::temp_directory_path();
    for (int intento = 0; intento < 1000; ++intento) {
      auto ruta = base / ("vorlane-prueba-" + std::to_string(::GetCurrentProcessId()) + "-" +
                          std::to_string(++serie));
      if (std::filesystem::create_directory(ruta)) {
        ruta_ = ruta;
        return;
      }
    }
    throw std::runtime_error("no se pudo crear una carpeta temporal");
  }
  ~CarpetaTemporal() {
    std::error_code ignorado;
    std::filesystem::remove_all(ruta_, ignorado);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::string& nombre) const {
    return ruta_ / plataforma::windows::a_utf16(nombre);
  }

 private:
  std::filesystem::path ruta_;
};

// Sets (or, with nothing, removes) an environment variable of this process for the guard's
// lifetime, then restores it. Both the system's copy (which child processes inherit) and the C
// runtime's (getenv) are changed.
class VariableEntorno {
 public:
  VariableEntorno(std::wstring nombre, const std::optional<std::wstring>& valor)
      : nombre_(std::move(nombre)) {
    anterior_ = leer(nombre_);
    poner(valor);
  }
  ~VariableEntorno() { poner(anterior_); }
  VariableEntorno(const VariableEntorno&) = delete;
  VariableEntorno& operator=(const VariableEntorno&) = delete;

  static std::optional<std::wstring> leer(const std::wstring& nombre) {
    const DWORD necesario = ::GetEnvironmentVariableW(nombre.c_str(), nullptr, 0);
    if (necesario == 0) return std::nullopt;
    std::wstring valor(necesario, L'\0');
    valor.resize(::GetEnvironmentVariableW(nombre.c_str(), valor.data(), necesario));
    return valor;
  }

 private:
  void poner(const std::optional<std::wstring>& valor) {
    ::SetEnvironmentVariableW(nombre_.c_str(), valor ? valor->c_str() : nullptr);
    ::_wputenv_s(nombre_.c_str(), valor ? valor->c_str() : L"");
  }
  std::wstring nombre_;
  std::optional<std::wstring> anterior_;
};

// A folder of stand-in tools, first in PATH while the object lives, and stand-ins for the system
// tools in the system folder, where the tool runner starts them from. The tests run in a throwaway
// wine prefix, so its system folder is theirs to change; a file that was there is put back when the
// object goes.
class Sustitutos {
 public:
  Sustitutos()
      // Wine has its own builds of some system tools (dism.exe) and runs them in place of a copy put
      // in the system folder unless WINEDLLOVERRIDES says otherwise. It reads that setting when a
      // process starts, from the environment wine itself was started with, not from the Windows
      // environment a test changes; so the tests get it from CTest (CMakeLists.txt here).
      : path_(L"PATH", carpeta_.ruta().wstring() + L";" + VariableEntorno::leer(L"PATH").value_or(L"")) {}
  ~Sustitutos() {
    for (const auto& [nombre, ruta] : de_sistema_) {
      std::error_code ignorado;
      for (const char* extension : {".exe", ".guion", ".llamadas", ".guiones"}) {
        std::filesystem::remove(ruta.wstring() + plataforma::windows::a_utf16(extension), ignorado);
      }
      const std::filesystem::path original = ruta.wstring() + L".exe.original";
      if (std::filesystem::exists(original, ignorado)) {
        std::filesystem::rename(original, ruta.wstring() + L".exe", ignorado);
      }
    }
  }
  Sustitutos(const Sustitutos&) = delete;
  Sustitutos& operator=(const Sustitutos&) = delete;

  // Puts the stand-in `nombre` (with ".exe") answering as `guion` says (see sustituto.cpp).
  void poner(const std::string& nombre, const std::string& guion) {
    std::filesystem::copy_file(VORLANE_SUSTITUTO, carpeta_ / nombre,
                               std::filesystem::copy_options::overwrite_existing);
    escribir_archivo(carpeta_ / (base(nombre) + ".guion"), guion);
  }

  // Puts the stand-in for the system tool `nombre` where plataforma::ruta_herramienta_sistema says.
  void poner_de_sistema(const std::string& nombre, const std::string& guion) {
    auto donde = de_sistema_.find(nombre);
    if (donde == de_sistema_.end()) {
      const auto ruta = plataforma::ruta_herramienta_sistema(nombre);
      if (!ruta) throw std::runtime_error(ruta.error());
      const std::filesystem::path exe = plataforma::windows::a_utf16(*ruta);
      std::filesystem::create_directories(exe.parent_path());
      if (std::filesystem::exists(exe)) std::filesystem::rename(exe, exe.wstring() + L".original");
      std::wstring sin_extension = exe.wstring();
      sin_extension.resize(sin_extension.size() - 4);
      std::filesystem::remove(sin_extension + L".llamadas");
      std::filesystem::remove(sin_extension + L".guiones");
      donde = de_sistema_.emplace(nombre, std::filesystem::path(sin_extension)).first;
    }
    std::filesystem::copy_file(VORLANE_SUSTITUTO, donde->second.wstring() + L".exe",
                               std::filesystem::copy_options::overwrite_existing);
    escribir_archivo(donde->second.wstring() + L".guion", guion);
  }

  // A file that the stand-in `nombre` keeps beside itself, such as "diskpart.guiones".
  std::filesystem::path archivo(const std::string& nombre, const std::string& extension) const {
    const auto donde = de_sistema_.find(nombre);
    if (donde != de_sistema_.end()) {
      return donde->second.wstring() + plataforma::windows::a_utf16(extension);
    }
    return carpeta_ / (base(nombre) + extension);
  }

  // The arguments of every call of the stand-in so far, in order.
  std::vector<std::vector<std::string>> llamadas(const std::string& nombre) const {
    std::vector<std::vector<std::string>> todas;
    std::istringstream registro(leer_archivo(archivo(nombre, ".llamadas")));
    for (std::string linea; std::getline(registro, linea);) {
      std::vector<std::string> argumentos;
      std::istringstream campos(linea);
      for (std::string h; campos >> h;) argumentos.push_back(desde_hex(h.substr(1)));
      todas.push_back(std::move(argumentos));
    }
    return todas;
  }

  const CarpetaTemporal& carpeta() const { return carpeta_; }

 private:
  static std::string base(const std::string& nombre) { return nombre.substr(0, nombre.size() - 4); }
  CarpetaTemporal carpeta_;
  VariableEntorno path_;
  std::map<std::string, std::filesystem::path> de_sistema_;  // name → path without ".exe"
};

}  // namespace vorlane::prueba
