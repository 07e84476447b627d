#include "plataforma/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <string_view>

#include "nucleo/texto.h"

namespace vorlane::plataforma {

struct Sha256::Estado {
  EVP_MD_CTX* ctx = nullptr;
  ~Estado() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : estado_(std::make_unique<Estado>()) {
  estado_->ctx = EVP_MD_CTX_new();
  // Only fails when memory runs out; there is no sound way to carry on without the digest.
  if (estado_->ctx == nullptr || EVP_DigestInit_ex(estado_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() = default;

void Sha256::actualizar(std::span<const std::byte> datos) {
  if (!datos.empty()) EVP_DigestUpdate(estado_->ctx, datos.data(), datos.size());
}

std::string Sha256::terminar() {
  unsigned char resumen[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  EVP_DigestFinal_ex(estado_->ctx, resumen, &largo);
  return hexadecimal(std::string_view(reinterpret_cast<const char*>(resumen), largo));
}

}  // namespace vorlane::plataforma
