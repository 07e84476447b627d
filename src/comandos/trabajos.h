#pragma once
// The long jobs of the window that a person may stop: a download and a helper run. Each job is listed
// for as long as it runs, with the way to ask it to stop; the `cancelar` command and closing the
// window ask every listed job.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vorlane {

class TrabajosEnCurso {
 public:
  // The one list of this process.
  static TrabajosEnCurso& del_proceso();

  // A listed job; it leaves the list when this goes away.
  class Turno {
   public:
    Turno(TrabajosEnCurso& lista, std::uint64_t numero) : lista_(&lista), numero_(numero) {}
    Turno(Turno&& otro) noexcept : lista_(otro.lista_), numero_(otro.numero_) { otro.lista_ = nullptr; }
    Turno(const Turno&) = delete;
    Turno& operator=(const Turno&) = delete;
    Turno& operator=(Turno&&) = delete;
    ~Turno();

   private:
    TrabajosEnCurso* lista_;
    std::uint64_t numero_;
  };

  // Lists a job; `detener` asks it to stop (from any thread; it must return at once).
  Turno empezar(std::function<void()> detener);

  // Asks every listed job to stop; whether there was any.
  bool cancelar_todo();

  bool hay_trabajos() const;

 private:
  void terminar(std::uint64_t numero);

  mutable std::mutex cerrojo_;
  std::map<std::uint64_t, std::function<void()>> trabajos_;
  std::uint64_t siguiente_ = 0;
};

}  // namespace vorlane
