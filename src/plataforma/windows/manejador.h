#pragma once
// A move-only owner of a Windows HANDLE (process, thread, pipe end), closed by its destructor.
#include <windows.h>

namespace vorlane::plataforma::windows {

class Manejador {
 public:
  Manejador() = default;
  explicit Manejador(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Manejador(Manejador&& otro) noexcept : h_(otro.h_) { otro.h_ = nullptr; }
  Manejador& operator=(Manejador&& otro) noexcept {
    if (this != &otro) {
      cerrar();
      h_ = otro.h_;
      otro.h_ = nullptr;
    }
    return *this;
  }
  Manejador(const Manejador&) = delete;
  Manejador& operator=(const Manejador&) = delete;
  ~Manejador() { cerrar(); }

  void cerrar() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vorlane::plataforma::windows
