#pragma once
// The window's work off its own thread: the pools of worker threads that run the commands, and the
// long jobs that a person may stop (a download and a helper run). Each such job is listed for as long
// as it runs, with the way to ask it to stop; the `cancelar` command and closing the window ask every
// listed job.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace vorlane {

// Worker threads that run queued jobs in the order queued. A job that finds no free thread starts a
// new one, up to `maximo` threads (0: no limit), so that a job that waits on a process, the network or
// a disk never holds up the jobs queued after it. Threads are never stopped: a pool is made once and
// lives as long as the process, and closing the window ends the process with whatever jobs still run.
class PiscinaHilos {
 public:
  explicit PiscinaHilos(std::size_t maximo) : maximo_(maximo) {}
  PiscinaHilos(const PiscinaHilos&) = delete;
  PiscinaHilos& operator=(const PiscinaHilos&) = delete;
  ~PiscinaHilos() = delete;  // its threads wait on it for as long as the process runs

  // Queues `tarea` and returns at once, from any thread. When no new thread can be started, the job
  // stays queued and runs on the next thread that is free; it is never dropped nor run twice. A job
  // must not throw: whatever it throws is dropped.
  void enviar(std::function<void()> tarea);

 private:
  void trabajar();

  std::mutex cerrojo_;
  std::condition_variable hay_tarea_;
  std::deque<std::function<void()>> cola_;
  std::size_t hilos_ = 0;
  std::size_t libres_ = 0;
  const std::size_t maximo_;
};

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
