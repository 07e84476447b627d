#include "ayudante/fuente_imagen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plataforma/sha256.h"
#include "servicios/pedido.h"
#include "servicios/tamano_registrado.h"

namespace vorlane {

namespace {
// The writer's block: a file's first block is read ahead whole.
constexpr std::size_t kBloqueInicio = std::size_t{4} * 1024 * 1024;

// The downloaded bytes of a compressed image on their way to the decoder, hashed as they pass: the
// catalog's digest is of the file as served.
class FuenteConDigesto : public FuenteBytes {
 public:
  FuenteConDigesto(FuenteBytes& origen, plataforma::Sha256& sha) : origen_(origen), sha_(sha) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override {
    auto leidos = origen_.leer(destino);
    if (leidos) sha_.actualizar(destino.first(std::min(*leidos, destino.size())));
    return leidos;
  }

 private:
  FuenteBytes& origen_;
  plataforma::Sha256& sha_;
};
}  // namespace

Resultado<void> FuenteConInicio::leer_inicio(std::size_t maximo) {
  inicio_.resize(std::max(maximo, kBytesContenedor));
  std::size_t llenos = 0;
  do {
    auto leidos = origen_.leer(std::span(inicio_).subspan(llenos));
    if (!leidos) return fallo(leidos.error());
    if (*leidos == 0) break;
    llenos += std::min(*leidos, inicio_.size() - llenos);
  } while (llenos < kBytesContenedor);
  inicio_.resize(llenos);
  return {};
}

Resultado<std::size_t> FuenteConInicio::leer(std::span<std::byte> destino) {
  if (entregados_ < inicio_.size()) {
    const std::size_t n = std::min(destino.size(), inicio_.size() - entregados_);
    std::memcpy(destino.data(), inicio_.data() + entregados_, n);
    entregados_ += n;
    if (entregados_ == inicio_.size()) {
      inicio_ = {};  // a first block read ahead is not kept for the whole job
      entregados_ = 0;
    }
    return n;
  }
  return origen_.leer(destino);
}

Resultado<std::unique_ptr<FuenteDescomprimida>> FuenteDescomprimida::abrir(Contenedor contenedor,
                                                                           FuenteBytes& comprimida,
                                                                           std::uint64_t limite) {
  std::unique_ptr<FuenteDescomprimida> fuente(
      new FuenteDescomprimida(std::make_unique<std::uint64_t>(0), limite));
  std::uint64_t* comprimidos = fuente->comprimidos_.get();
  auto descompresor = plataforma::crear_descompresor(
      contenedor, [&comprimida, comprimidos](std::span<std::byte> destino) -> Resultado<std::size_t> {
        auto leidos = comprimida.leer(destino);
        if (leidos) *comprimidos += *leidos;
        return leidos;
      });
  if (!descompresor) return fallo(descompresor.error());
  fuente->descompresor_ = std::move(*descompresor);
  return fuente;
}

Resultado<std::size_t> FuenteDescomprimida::leer(std::span<std::byte> destino) {
  auto leidos = descompresor_->leer(destino);
  if (!leidos) {
    // A cut connection or file stays a cut read; damaged data says so in its own words.
    if (!descompresor_->fallo_al_leer()) motivo_ = leidos.error();
    return leidos;
  }
  producidos_ += *leidos;
  if (producidos_ > limite_) {
    motivo_ = kPendriveMasChico;
    return fallo(kPendriveMasChico);
  }
  return leidos;
}

std::optional<std::uint64_t> FuenteDescomprimida::hecho_propio() const {
  if (!contar_comprimidos_) return std::nullopt;
  return *comprimidos_;
}

Resultado<ImagenAGrabar> ImagenAGrabar::de_archivo(plataforma::Archivo& archivo, std::uint64_t tamano_archivo,
                                                   std::uint64_t capacidad,
                                                   plataforma::Sha256* digest_archivo) {
  ImagenAGrabar imagen;
  imagen.propia_ = std::make_unique<FuenteArchivo>(archivo);
  imagen.total_ = tamano_archivo;
  imagen.tamano_imagen_ = tamano_archivo;

  // The first block is read here, in the one read the writer would make, and handed back to it: a
  // plain image is read exactly as before.
  imagen.inicio_ = std::make_unique<FuenteConInicio>(*imagen.propia_);
  if (auto inicio = imagen.inicio_->leer_inicio(kBloqueInicio); !inicio)
    return fallo("No se puede leer la ISO: " + inicio.error());
  const Contenedor contenedor = detectar_contenedor(imagen.inicio_->inicio());
  if (contenedor != Contenedor::ninguno) {
    imagen.inicio_.reset();
    auto tamano = tamano_registrado(archivo, contenedor, tamano_archivo);
    if (!tamano) return fallo(tamano.error());
    if (tamano->value_or(0) > capacidad) return fallo(kPendriveMasChico);
    if (auto inicio = archivo.posicionar(0); !inicio)
      return fallo("No se puede leer la ISO: " + inicio.error());
    FuenteBytes* comprimida = imagen.propia_.get();
    if (digest_archivo != nullptr) {
      imagen.con_digest_ = std::make_unique<FuenteConDigesto>(*imagen.propia_, *digest_archivo);
      comprimida = imagen.con_digest_.get();
    }
    auto fuente = FuenteDescomprimida::abrir(contenedor, *comprimida, capacidad);
    if (!fuente) return fallo(fuente.error());
    // Without a size in the metadata, progress counts the compressed bytes against the file's length.
    if (*tamano) imagen.total_ = **tamano;
    imagen.tamano_imagen_ = *tamano;
    (*fuente)->contar_comprimidos(!tamano->has_value());
    imagen.fuente_ = std::move(*fuente);
    return imagen;
  }
  imagen.digest_ = digest_archivo;
  return imagen;
}

Resultado<void> ImagenAGrabar::terminar_digest() {
  if (con_digest_ == nullptr) return {};
  std::array<std::byte, 65536> pieza{};
  while (true) {
    auto leidos = con_digest_->leer(pieza);
    if (!leidos) return fallo("No se puede leer la ISO: " + leidos.error());
    if (*leidos == 0) return {};
  }
}

Resultado<ImagenAGrabar> ImagenAGrabar::de_red(FuenteBytes& descargado, std::uint64_t total_descarga,
                                               std::uint64_t capacidad, plataforma::Sha256& sha) {
  ImagenAGrabar imagen;
  imagen.total_ = total_descarga;
  if (total_descarga > 0) imagen.tamano_imagen_ = total_descarga;
  imagen.inicio_ = std::make_unique<FuenteConInicio>(descargado);
  if (auto inicio = imagen.inicio_->leer_inicio(kBytesContenedor); !inicio)
    return fallo("Se cortó la lectura: " + inicio.error());
  const Contenedor contenedor = detectar_contenedor(imagen.inicio_->inicio());
  if (contenedor == Contenedor::ninguno) {
    imagen.digest_ = &sha;
    return imagen;
  }
  imagen.propia_ = std::make_unique<FuenteConDigesto>(*imagen.inicio_, sha);
  auto fuente = FuenteDescomprimida::abrir(contenedor, *imagen.propia_, capacidad);
  if (!fuente) return fallo(fuente.error());
  // A size in the stream's own header is checked before the disk is touched. A zip entry's is the
  // image's; a zstd frame's is only where the image begins, since more frames may follow, so with it
  // progress counts the downloaded bytes against the announced length, as without any size.
  const auto anunciado = (*fuente)->tamano_anunciado();
  if (anunciado && *anunciado > capacidad) return fallo(kPendriveMasChico);
  if (anunciado && contenedor != Contenedor::zstd) {
    imagen.total_ = *anunciado;
    imagen.tamano_imagen_ = anunciado;
  } else {
    imagen.tamano_imagen_.reset();
    (*fuente)->contar_comprimidos(true);
  }
  imagen.fuente_ = std::move(*fuente);
  return imagen;
}

FuenteBytes& ImagenAGrabar::fuente() {
  if (fuente_ != nullptr) return *fuente_;
  if (inicio_ != nullptr) return *inicio_;
  return *propia_;
}

std::string ImagenAGrabar::explicar(const std::string& fallo_grabacion) const {
  // Only a failed read has the decoder's reason behind it: the decoder reads ahead of the disk, so it
  // may have stopped on its own after a write had already failed.
  if (fuente_ == nullptr || !fallo_grabacion.starts_with(kLecturaCortada)) return fallo_grabacion;
  return fuente_->motivo().value_or(fallo_grabacion);
}

}  // namespace vorlane
