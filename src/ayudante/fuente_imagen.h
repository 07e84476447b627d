#pragma once
// The image bytes of a `copia` job: the source itself for a plain image, decoded on the fly when its
// first bytes name a compressed container (.xz, .gz, .bz2, .zst, a .zip holding one image).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ayudante/fuente_bytes.h"
#include "nucleo/contenedor_imagen.h"
#include "plataforma/descompresion.h"

namespace vorlane {

namespace plataforma {
class Sha256;  // plataforma/sha256.h
}

// The first bytes of a source, read ahead to tell its kind and then handed back before the rest.
class FuenteConInicio : public FuenteBytes {
 public:
  explicit FuenteConInicio(FuenteBytes& origen) : origen_(origen) {}
  // One read of at most `maximo` bytes, and more only while fewer than kBytesContenedor came (a file
  // is read exactly as the writer would read it, one call for the whole first block).
  Resultado<void> leer_inicio(std::size_t maximo);
  std::span<const std::byte> inicio() const { return inicio_; }
  Resultado<std::size_t> leer(std::span<std::byte> destino) override;

 private:
  FuenteBytes& origen_;
  std::vector<std::byte> inicio_;
  std::size_t entregados_ = 0;
};

// A compressed source decoded on the fly. It stops with a failure once the image grows past `limite`
// (the pendrive's size), and can count its compressed bytes for progress.
class FuenteDescomprimida : public FuenteBytes {
 public:
  static Resultado<std::unique_ptr<FuenteDescomprimida>> abrir(Contenedor contenedor, FuenteBytes& comprimida,
                                                               std::uint64_t limite);
  Resultado<std::size_t> leer(std::span<std::byte> destino) override;
  std::optional<std::uint64_t> hecho_propio() const override;
  std::optional<std::uint64_t> tamano_anunciado() const { return descompresor_->tamano_anunciado(); }
  void contar_comprimidos(bool si) { contar_comprimidos_ = si; }
  // The failure of a read that the writer should report as it stands, rather than as a cut read.
  const std::optional<std::string>& motivo() const { return motivo_; }

 private:
  FuenteDescomprimida(std::unique_ptr<std::uint64_t> comprimidos, std::uint64_t limite)
      : comprimidos_(std::move(comprimidos)), limite_(limite) {}
  std::unique_ptr<plataforma::Descompresor> descompresor_;
  std::unique_ptr<std::uint64_t> comprimidos_;  // shared with the decoder's reader
  std::uint64_t limite_;
  std::uint64_t producidos_ = 0;
  bool contar_comprimidos_ = false;
  std::optional<std::string> motivo_;
};

// What a job writes: the source to hand to grabar_bloques and the `total` of its count records.
class ImagenAGrabar {
 public:
  // An image file: its container, and for a compressed one the size its metadata announces (a zip
  // holding more than one file or no image fails here, before the disk is touched). `tamano_archivo`
  // is the file's length; `capacidad` the pendrive's size. `digest_archivo`, when given, receives the
  // file's bytes as they are read (for a plain image through `digest()`, which the writer feeds), the
  // rest of a compressed file once terminar_digest() has read it.
  static Resultado<ImagenAGrabar> de_archivo(plataforma::Archivo& archivo, std::uint64_t tamano_archivo,
                                             std::uint64_t capacidad,
                                             plataforma::Sha256* digest_archivo = nullptr);
  // A download: `descargado` is the response body, `total_descarga` its announced length (or 0). The
  // digest, when the image is compressed, is fed here with the downloaded bytes, and `digest()` is then
  // null; for a plain image the writer feeds it.
  static Resultado<ImagenAGrabar> de_red(FuenteBytes& descargado, std::uint64_t total_descarga,
                                         std::uint64_t capacidad, plataforma::Sha256& sha);

  FuenteBytes& fuente();
  std::uint64_t total() const { return total_; }
  // The bytes the image takes on the disk, when known before writing it.
  std::optional<std::uint64_t> tamano_imagen() const { return tamano_imagen_; }
  plataforma::Sha256* digest() const { return digest_; }
  // A compressed file whose decoder stopped before its end (a trailer, a zip's directory): the rest is
  // read into the file's digest, so that it covers the whole file.
  Resultado<void> terminar_digest();
  // The failure text of a write: the decoder's own when the decoding stopped it.
  std::string explicar(const std::string& fallo_grabacion) const;

 private:
  ImagenAGrabar() = default;
  std::unique_ptr<FuenteBytes> propia_;          // the file, or the hashing reader of a compressed download
  std::unique_ptr<FuenteConInicio> inicio_;      // a download, its first bytes handed back
  std::unique_ptr<FuenteDescomprimida> fuente_;  // null for a plain image
  std::unique_ptr<FuenteBytes> con_digest_;      // a compressed file read through its digest
  std::uint64_t total_ = 0;
  std::optional<std::uint64_t> tamano_imagen_;
  plataforma::Sha256* digest_ = nullptr;
};

}  // namespace vorlane
