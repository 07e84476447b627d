#pragma once
// System calls that a signal may cut short before they did anything (EINTR) are simply made again.
#include <cerrno>

namespace vorlane::plataforma {

// Calls `llamada` (a system call returning -1 on failure) until it does not fail with EINTR, and
// returns its last result; errno is the call's own then.
template <typename Llamada>
auto sin_interrupciones(Llamada&& llamada) {
  for (;;) {
    auto resultado = llamada();
    if (resultado != -1 || errno != EINTR) return resultado;
  }
}

}  // namespace vorlane::plataforma
