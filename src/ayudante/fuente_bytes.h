#pragma once
// Where the image bytes come from: an open file, the body of an HTTP response, a decoder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane {

// The start of the failure text of a read from the source that failed.
inline constexpr char kLecturaCortada[] = "Se cortó la lectura: ";

class FuenteBytes {
 public:
  virtual ~FuenteBytes() = default;
  // One read of at most destino.size() bytes; 0 at the end of the data; a failure text otherwise.
  virtual Resultado<std::size_t> leer(std::span<std::byte> destino) = 0;
  // The count for progress records when it is not the image bytes read (a compressed image of unknown
  // size counts its compressed bytes against the compressed total).
  virtual std::optional<std::uint64_t> hecho_propio() const { return std::nullopt; }
};

// The bytes of an open file, read as they come.
class FuenteArchivo : public FuenteBytes {
 public:
  explicit FuenteArchivo(plataforma::Archivo& archivo) : archivo_(archivo) {}
  Resultado<std::size_t> leer(std::span<std::byte> destino) override { return archivo_.leer(destino); }

 private:
  plataforma::Archivo& archivo_;
};

}  // namespace vorlane
