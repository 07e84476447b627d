#pragma once
// A throwaway OpenPGP key made by a test: its own GNUPGHOME in a temporary folder (the user's keyring is
// never touched), its public key exported into a folder of its own that the code under test is told to
// trust, and files signed with it in each published form.
#include <filesystem>
#include <string>

#include "apoyo/bucle.h"
#include "apoyo/sustitutos.h"

namespace vorlane::prueba {

class ClavePrueba {
 public:
  explicit ClavePrueba(std::string identidad) : identidad_(std::move(identidad)) {
    std::filesystem::create_directory(hogar(), ignorado_);
    std::filesystem::permissions(hogar(), std::filesystem::perms::owner_all, ignorado_);
    std::filesystem::create_directory(anillos(), ignorado_);
    gpg({"--passphrase", "", "--quick-gen-key", identidad_, "ed25519", "sign", "never"});
    gpg({"--output", (anillos() / "prueba.gpg").string(), "--export", identidad_});
  }
  ~ClavePrueba() {
    // The agent that made the key lives in the temporary home: it goes with it.
    (void)plataforma::lanzar_y_esperar("gpgconf", {"--homedir", hogar().string(), "--kill", "all"});
  }
  ClavePrueba(const ClavePrueba&) = delete;
  ClavePrueba& operator=(const ClavePrueba&) = delete;

  const std::string& identidad() const { return identidad_; }
  // The folder holding the public key alone, as a keyring folder.
  std::filesystem::path anillos() const { return carpeta_ / "anillos"; }

  // A detached signature of `archivo` at `firma`: binary, or ASCII-armoured with `armadura`.
  void firmar_separada(const std::filesystem::path& archivo, const std::filesystem::path& firma,
                       bool armadura = false) const {
    std::vector<std::string> argumentos{"--output", firma.string(), "--detach-sign"};
    if (armadura) argumentos.insert(argumentos.begin(), "--armor");
    argumentos.push_back(archivo.string());
    gpg(argumentos);
  }
  // `archivo` clear-signed into `salida`.
  void firmar_en_linea(const std::filesystem::path& archivo, const std::filesystem::path& salida) const {
    gpg({"--output", salida.string(), "--clearsign", archivo.string()});
  }

 private:
  std::filesystem::path hogar() const { return carpeta_ / "gpg"; }
  void gpg(std::vector<std::string> argumentos) const {
    const std::vector<std::string> comunes{"--batch",         "--quiet",  "--homedir",    hogar().string(),
                                           "--pinentry-mode", "loopback", "--local-user", identidad_};
    argumentos.insert(argumentos.begin(), comunes.begin(), comunes.end());
    ejecutar_o_lanzar("gpg", argumentos);
  }

  CarpetaTemporal carpeta_;
  std::string identidad_;
  std::error_code ignorado_;
};

}  // namespace vorlane::prueba
