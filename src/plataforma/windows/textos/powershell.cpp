#include "plataforma/windows/textos/powershell.h"

#include <filesystem>
#include <span>

#include "plataforma/archivo.h"
#include "plataforma/herramientas.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {

// The diskpart script file. Its name depends only on the process id, which anyone can guess, and the
// helper writes it with full rights; so an earlier file (or a link planted there) is removed and the
// file is created only if nothing took its place meanwhile, never writing through a link.
class GuionTemporal {
 public:
  explicit GuionTemporal(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  GuionTemporal(const GuionTemporal&) = delete;
  GuionTemporal& operator=(const GuionTemporal&) = delete;
  // Deleted whatever happened; a failed deletion is of no consequence to the caller.
  ~GuionTemporal() {
    if (creado_) {
      std::error_code ignorado;
      std::filesystem::remove(ruta_, ignorado);
    }
  }

  Resultado<void> escribir(std::string_view texto) {
    std::error_code ignorado;
    std::filesystem::remove(ruta_, ignorado);
    auto archivo = plataforma::Archivo::crear_nuevo(ruta_);
    if (!archivo) return fallo(archivo.error());
    creado_ = true;
    if (auto escrito = archivo->escribir_todo(std::as_bytes(std::span(texto))); !escrito) {
      return fallo(escrito.error());
    }
    return archivo->cerrar();
  }

  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
  bool creado_ = false;
};

}  // namespace

Resultado<std::string> ejecutar_powershell(const std::string& guion) {
  return ejecutar("powershell.exe",
                  {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", guion});
}

Resultado<std::string> ejecutar_diskpart(const std::string& guion) {
  GuionTemporal archivo(plataforma::carpeta_temporal() /
                        ("vorlane-usb-" + std::to_string(plataforma::id_proceso()) + ".txt"));
  if (auto escrito = archivo.escribir(guion); !escrito) return fallo(escrito.error());
  return ejecutar("diskpart.exe", {"/s", archivo.ruta().string()});
}

std::string citar_ps(std::string_view texto) {
  // The apostrophe and the typographic quotes U+2018 to U+201B, all of which PowerShell reads as a
  // single quote; each is doubled by repeating that same character.
  static constexpr std::string_view kComillas[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
  std::string literal = "'";
  literal.reserve(texto.size() + 2);
  while (!texto.empty()) {
    std::size_t largo = 1;
    bool comilla = false;
    for (const auto c : kComillas) {
      if (texto.starts_with(c)) {
        largo = c.size();
        comilla = true;
        break;
      }
    }
    const auto trozo = texto.substr(0, largo);
    literal += trozo;
    if (comilla) literal += trozo;
    texto.remove_prefix(largo);
  }
  literal += '\'';
  return literal;
}

}  // namespace vorlane
