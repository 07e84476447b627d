#include "plataforma/proceso.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <thread>

#include "plataforma/archivo.h"
#include "plataforma/linux/sin_interrupciones.h"
#include "plataforma/sistema.h"

extern char** environ;

namespace vorlane::plataforma {

namespace {

using Reloj = std::chrono::steady_clock;

// How long a program ended on its deadline is waited for before it is left behind (a process stuck in
// the kernel does not die until the kernel lets it go).
constexpr auto kEsperaTrasMatar = std::chrono::seconds(2);
constexpr auto kPasoEspera = std::chrono::milliseconds(10);

// A pipe whose two ends are closed when it goes out of scope. Both ends are close-on-exec from the
// start, so a child started by another thread at the same moment never inherits them.
struct Tubo {
  Archivo lectura;
  Archivo escritura;
};

// Moves a descriptor above the standard three: a pipe end that happened to land on 0, 1 or 2 (the
// parent had closed them) would be clobbered by the child's own redirections.
Resultado<Archivo> por_encima_de_los_estandar(Archivo extremo) {
  if (extremo.descriptor() > 2) return extremo;
  const int copia = ::fcntl(static_cast<int>(extremo.descriptor()), F_DUPFD_CLOEXEC, 3);
  if (copia < 0) return fallo(ultimo_error());
  return Archivo(copia);
}

Resultado<Tubo> abrir_tubo() {
  int extremos[2];
  if (::pipe2(extremos, O_CLOEXEC) != 0) return fallo(ultimo_error());
  auto lectura = por_encima_de_los_estandar(Archivo(extremos[0]));
  auto escritura = por_encima_de_los_estandar(Archivo(extremos[1]));
  if (!lectura) return fallo(lectura.error());
  if (!escritura) return fallo(escritura.error());
  return Tubo{std::move(*lectura), std::move(*escritura)};
}

// The spawn attributes and file actions, destroyed whatever happens.
class Preparacion {
 public:
  Preparacion() {
    ::posix_spawn_file_actions_init(&acciones_);
    ::posix_spawnattr_init(&atributos_);
  }
  ~Preparacion() {
    ::posix_spawn_file_actions_destroy(&acciones_);
    ::posix_spawnattr_destroy(&atributos_);
  }
  Preparacion(const Preparacion&) = delete;
  Preparacion& operator=(const Preparacion&) = delete;

  // stdin from the null device, stdout and stderr into the pipes, every other descriptor closed (a
  // descriptor some library opened without close-on-exec must not reach the tool). The child starts
  // with no blocked signals and SIGPIPE at its default, whatever this process set for itself. With
  // `grupo_propio` it leads a process group of its own, which whatever it starts joins.
  int configurar(int salida, int errores, bool grupo_propio) {
    if (int r = ::posix_spawn_file_actions_addopen(&acciones_, 0, "/dev/null", O_RDONLY, 0); r != 0) return r;
    if (int r = ::posix_spawn_file_actions_adddup2(&acciones_, salida, 1); r != 0) return r;
    if (int r = ::posix_spawn_file_actions_adddup2(&acciones_, errores, 2); r != 0) return r;
    if (int r = ::posix_spawn_file_actions_addclosefrom_np(&acciones_, 3); r != 0) return r;
    sigset_t ninguna;
    sigset_t por_defecto;
    sigemptyset(&ninguna);
    sigemptyset(&por_defecto);
    sigaddset(&por_defecto, SIGPIPE);
    if (int r = ::posix_spawnattr_setsigmask(&atributos_, &ninguna); r != 0) return r;
    if (int r = ::posix_spawnattr_setsigdefault(&atributos_, &por_defecto); r != 0) return r;
    short banderas = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (grupo_propio) {
      if (int r = ::posix_spawnattr_setpgroup(&atributos_, 0); r != 0) return r;
      banderas |= POSIX_SPAWN_SETPGROUP;
    }
    return ::posix_spawnattr_setflags(&atributos_, banderas);
  }

  const posix_spawn_file_actions_t* acciones() const { return &acciones_; }
  const posix_spawnattr_t* atributos() const { return &atributos_; }

 private:
  posix_spawn_file_actions_t acciones_;
  posix_spawnattr_t atributos_;
};

// Reads both pipes until both reach their end, whichever the tool fills first, or until `limite`
// (never when it is the clock's largest time): false then.
Resultado<bool> leer_hasta_el_final(Archivo& salida, Archivo& errores, SalidaProceso& destino,
                                    Reloj::time_point limite) {
  std::array<std::byte, 65536> bufer;
  std::array<pollfd, 2> vigilados{{
      {static_cast<int>(salida.descriptor()), POLLIN, 0},
      {static_cast<int>(errores.descriptor()), POLLIN, 0},
  }};
  std::array<std::string*, 2> textos{&destino.salida, &destino.errores};
  std::array<Archivo*, 2> extremos{&salida, &errores};
  int abiertos = 2;
  while (abiertos > 0) {
    int espera = -1;
    if (limite != Reloj::time_point::max()) {
      const auto resta = std::chrono::ceil<std::chrono::milliseconds>(limite - Reloj::now());
      if (resta <= std::chrono::milliseconds::zero()) return false;
      espera = static_cast<int>(std::min<std::chrono::milliseconds::rep>(resta.count(), 60'000));
    }
    if (::poll(vigilados.data(), vigilados.size(), espera) < 0) {
      if (errno == EINTR) continue;
      return fallo(ultimo_error());
    }
    for (std::size_t i = 0; i < vigilados.size(); ++i) {
      if (vigilados[i].fd < 0 || vigilados[i].revents == 0) continue;
      auto leidos = extremos[i]->leer(bufer);
      if (!leidos) return fallo(leidos.error());
      if (*leidos == 0) {
        vigilados[i].fd = -1;  // poll skips negative descriptors
        --abiertos;
        continue;
      }
      textos[i]->append(reinterpret_cast<const char*>(bufer.data()), *leidos);
    }
  }
  return true;
}

// The exit code of a child that has ended (a child killed by signal N gives 128 + N, as shells report
// it).
int codigo_de(int estado) {
  if (WIFEXITED(estado)) return WEXITSTATUS(estado);
  if (WIFSIGNALED(estado)) return 128 + WTERMSIG(estado);
  return 1;
}

// Waits for the child until `limite`; nothing when it has not ended by then.
Resultado<std::optional<int>> esperar_hasta(pid_t hijo, Reloj::time_point limite) {
  while (true) {
    int estado = 0;
    const pid_t r = ::waitpid(hijo, &estado, WNOHANG);
    if (r == hijo) return std::optional<int>{codigo_de(estado)};
    if (r < 0 && errno != EINTR) return fallo(ultimo_error());
    if (Reloj::now() >= limite) return std::optional<int>{};
    std::this_thread::sleep_for(kPasoEspera);
  }
}

// Ends the child's whole process group and reaps the child if it goes within a moment; otherwise a
// thread of its own reaps it whenever the kernel lets it go, so that it never stays a zombie.
void terminar_grupo(pid_t hijo) {
  (void)::kill(-hijo, SIGKILL);
  auto fin = esperar_hasta(hijo, Reloj::now() + kEsperaTrasMatar);
  if (fin && fin->has_value()) return;
  try {
    std::thread([hijo] {
      int estado = 0;
      (void)sin_interrupciones([&] { return ::waitpid(hijo, &estado, 0); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends.
    return;
  }
}

// Waits for the child and turns its end into an exit code; a child killed by signal N gives 128 + N,
// as shells report it.
Resultado<int> esperar(pid_t hijo) {
  int estado = 0;
  if (sin_interrupciones([&] { return ::waitpid(hijo, &estado, 0); }) < 0) return fallo(ultimo_error());
  return codigo_de(estado);
}

}  // namespace

Resultado<SalidaProceso> lanzar_y_esperar(const std::string& programa,
                                          const std::vector<std::string>& argumentos,
                                          std::optional<std::chrono::milliseconds> plazo) {
  const bool con_plazo = plazo.has_value();
  const Reloj::time_point limite = con_plazo ? Reloj::now() + plazo.value() : Reloj::time_point::max();
  auto tubo_salida = abrir_tubo();
  if (!tubo_salida) return fallo(tubo_salida.error());
  auto tubo_errores = abrir_tubo();
  if (!tubo_errores) return fallo(tubo_errores.error());

  Preparacion preparacion;
  if (const int r = preparacion.configurar(static_cast<int>(tubo_salida->escritura.descriptor()),
                                           static_cast<int>(tubo_errores->escritura.descriptor()), con_plazo);
      r != 0) {
    return fallo(texto_error(r));
  }

  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 2);
  argv.push_back(const_cast<char*>(programa.c_str()));
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t hijo = 0;
  // posix_spawnp searches PATH as this process sees it and returns the error (ENOENT for a missing
  // tool) instead of setting errno.
  if (const int r = ::posix_spawnp(&hijo, programa.c_str(), preparacion.acciones(), preparacion.atributos(),
                                   argv.data(), environ);
      r != 0) {
    return fallo(texto_error(r));
  }

  // Only the child may hold the write ends now, so the reads end when the child (and anything it
  // left running with its output) is done.
  tubo_salida->escritura = Archivo();
  tubo_errores->escritura = Archivo();

  SalidaProceso resultado;
  auto lectura = leer_hasta_el_final(tubo_salida->lectura, tubo_errores->lectura, resultado, limite);
  // On a read failure close the pipes first, so a child still writing ends instead of blocking,
  // and always reap it.
  tubo_salida->lectura = Archivo();
  tubo_errores->lectura = Archivo();
  if (!con_plazo) {
    auto codigo = esperar(hijo);
    if (!lectura) return fallo(lectura.error());
    if (!codigo) return fallo(codigo.error());
    resultado.codigo = *codigo;
    return resultado;
  }
  // The output is complete once the pipes close; the child itself is given what is left of its time.
  Resultado<std::optional<int>> codigo = std::optional<int>{};
  if (lectura && *lectura) codigo = esperar_hasta(hijo, limite);
  const std::optional<int> terminado = codigo ? *codigo : std::nullopt;
  if (!lectura || !codigo || !terminado) {
    terminar_grupo(hijo);
    if (!lectura) return fallo(lectura.error());
    if (!codigo) return fallo(codigo.error());
    resultado.vencido = true;
    resultado.codigo = 128 + SIGKILL;
    return resultado;
  }
  resultado.codigo = *terminado;
  return resultado;
}

// The system tools are found through PATH; the elevated helper gets pkexec's fixed system PATH.
Resultado<std::string> ruta_herramienta_sistema(const std::string& herramienta) { return herramienta; }

}  // namespace vorlane::plataforma
