#pragma once
// The block buffer of both write paths (the raw image writer and the installer's file copy).
#include <cstddef>
#include <memory>
#include <new>
#include <span>

#include "nucleo/resultado.h"

namespace vorlane {

// Owned memory that starts on a 4096-byte boundary: the raw disk is written with direct I/O, which
// needs the buffer aligned to the device's sectors (4096 covers every sector size in use), and the
// page cache copies to and from a page-aligned buffer markedly faster. Allocation never throws: the
// helper runs as root and must end every job with a final record, so a lack of memory is a failure.
class BuferAlineado {
 public:
  static constexpr std::align_val_t kAlineacion{4096};

  // `tamano` bytes (more than 0), or the system's text for the lack of memory.
  static Resultado<BuferAlineado> reservar(std::size_t tamano);

  std::span<std::byte> bytes() const { return {memoria_.get(), tamano_}; }

 private:
  struct Liberar {
    void operator()(std::byte* p) const { ::operator delete[](p, kAlineacion); }
  };
  BuferAlineado(std::byte* memoria, std::size_t tamano) : memoria_(memoria), tamano_(tamano) {}
  std::unique_ptr<std::byte[], Liberar> memoria_;
  std::size_t tamano_;
};

}  // namespace vorlane
