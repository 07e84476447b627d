#include "plataforma/sha256.h"

#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "nucleo/texto.h"

namespace vorlane::plataforma {

struct Sha256::Estado {
  BCRYPT_ALG_HANDLE algoritmo = nullptr;
  BCRYPT_HASH_HANDLE calculo = nullptr;
  ~Estado() {
    if (calculo != nullptr) ::BCryptDestroyHash(calculo);
    if (algoritmo != nullptr) ::BCryptCloseAlgorithmProvider(algoritmo, 0);
  }
};

namespace {
bool correcto(NTSTATUS estado) { return estado >= 0; }
}  // namespace

Sha256::Sha256() : estado_(std::make_unique<Estado>()) {
  // Only fails when the system's crypto provider is missing or memory runs out; there is no sound way
  // to carry on without the digest.
  if (!correcto(::BCryptOpenAlgorithmProvider(&estado_->algoritmo, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !correcto(::BCryptCreateHash(estado_->algoritmo, &estado_->calculo, nullptr, 0, nullptr, 0, 0))) {
    std::abort();
  }
}

Sha256::~Sha256() = default;

void Sha256::actualizar(std::span<const std::byte> datos) {
  // BCryptHashData takes a 32-bit length.
  constexpr std::size_t kMaximo = 1u << 30;
  while (!datos.empty()) {
    const std::size_t n = std::min(datos.size(), kMaximo);
    ::BCryptHashData(estado_->calculo, reinterpret_cast<PUCHAR>(const_cast<std::byte*>(datos.data())),
                     static_cast<ULONG>(n), 0);
    datos = datos.subspan(n);
  }
}

std::string Sha256::terminar() {
  std::array<unsigned char, 32> resumen{};
  ::BCryptFinishHash(estado_->calculo, resumen.data(), static_cast<ULONG>(resumen.size()), 0);
  return hexadecimal(std::string_view(reinterpret_cast<const char*>(resumen.data()), resumen.size()));
}

}  // namespace vorlane::plataforma
