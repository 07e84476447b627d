#pragma once
// SHA-256 (FIPS 180-4): OpenSSL's EVP interface on Linux, BCrypt on Windows.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace vorlane::plataforma {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void actualizar(std::span<const std::byte> datos);
  // The digest as 64 lowercase hexadecimal digits; the state is spent afterwards.
  std::string terminar();

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

}  // namespace vorlane::plataforma
