#pragma once
// Starts a test's stand-in service (a Python script) with its standard output on a pipe, and reads the
// lines the service prints once it is ready.
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace vorlane::prueba {

// The started process and its first `lineas` lines of output (without their line ends); an empty line
// stands for one it never printed. Throws when the program cannot be started.
struct ServicioArrancado {
  pid_t pid = -1;
  std::vector<std::string> lineas;
};

inline ServicioArrancado arrancar_servicio(const std::string& programa, std::vector<std::string> args,
                                           std::size_t lineas) {
  int tubo[2];
  if (::pipe(tubo) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&acciones, tubo[0]);
  posix_spawn_file_actions_addclose(&acciones, tubo[1]);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ServicioArrancado servicio;
  const int r = ::posix_spawnp(&servicio.pid, programa.c_str(), &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  if (r != 0) {
    ::close(tubo[0]);
    throw std::runtime_error(programa + " no arranca");
  }
  for (std::size_t i = 0; i < lineas; ++i) {
    std::string linea;
    char c = 0;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') linea += c;
    servicio.lineas.push_back(std::move(linea));
  }
  ::close(tubo[0]);
  return servicio;
}

}  // namespace vorlane::prueba
