// What both systems share of the target volume and the mounted ISO: ownership passes on a move, and
// the last owner cleans up.
#include "plataforma/instalacion.h"

namespace vorlane::plataforma {

namespace fs = std::filesystem;

VolumenDestino::VolumenDestino(fs::path raiz, bool carpeta_propia)
    : raiz_(std::move(raiz)), carpeta_propia_(carpeta_propia) {}

VolumenDestino::VolumenDestino(VolumenDestino&& otro) noexcept
    : raiz_(std::move(otro.raiz_)),
      id_disco_(std::move(otro.id_disco_)),
      confirmar_(std::move(otro.confirmar_)),
      carpeta_propia_(otro.carpeta_propia_),
      montado_(otro.montado_) {
  otro.carpeta_propia_ = false;
  otro.montado_ = false;
}

IsoMontada::IsoMontada(fs::path iso, fs::path raiz, bool carpeta_propia)
    : iso_(std::move(iso)), raiz_(std::move(raiz)), carpeta_propia_(carpeta_propia), montada_(true) {}

IsoMontada::IsoMontada(IsoMontada&& otro) noexcept
    : iso_(std::move(otro.iso_)),
      raiz_(std::move(otro.raiz_)),
      dispositivos_(std::move(otro.dispositivos_)),
      fijada_(std::move(otro.fijada_)),
      carpeta_propia_(otro.carpeta_propia_),
      montada_(otro.montada_) {
  otro.carpeta_propia_ = false;
  otro.montada_ = false;
}

IsoMontada::~IsoMontada() { desmontar(); }

}  // namespace vorlane::plataforma
