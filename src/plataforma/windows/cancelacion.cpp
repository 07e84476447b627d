#include "plataforma/cancelacion.h"

#include <windows.h>

#include <atomic>

#include "nucleo/cancelacion.h"

namespace vorlane::plataforma {

namespace {

// The window's process, held from vigilar_ventana on; its end is the signal. Never closed: the
// helper watches it until it exits.
HANDLE ventana_abierta = nullptr;
std::atomic<bool> perdida{false};

}  // namespace

void vigilar_ventana(std::optional<unsigned long> ventana) {
  if (!ventana) return;
  ventana_abierta = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(*ventana));
  if (ventana_abierta == nullptr) perdida.store(true);
}

bool ventana_perdida() {
  if (!perdida.load() && ventana_abierta != nullptr &&
      ::WaitForSingleObject(ventana_abierta, 0) == WAIT_OBJECT_0) {
    perdida.store(true);
  }
  return perdida.load();
}

// The temporary folder is the user's own, which other users cannot write; the request counts when
// it is a plain file there, not a reparse point.
PedidoCancelacion::PedidoCancelacion(const std::filesystem::path& progreso)
    : nombre_(ruta_cancelacion(progreso)) {}

PedidoCancelacion::~PedidoCancelacion() = default;

bool PedidoCancelacion::pedido() const {
  const DWORD atributos = ::GetFileAttributesW(nombre_.c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES) return false;
  return (atributos & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace vorlane::plataforma
