#pragma once
// What the end-to-end runs of the helper on loop devices share: the test helpers they use, the size of
// their pendrives, the byte a pendrive holds before a run and the refusal of a disk that is not listed.
#include <cstdint>

#include "apoyo/bucle.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/sustitutos.h"

namespace vorlane::prueba::e2e {

using prueba::CarpetaTemporal;
using prueba::DispositivoBucle;
using prueba::escribir_archivo;
using prueba::imagen_de;
using prueba::leer_archivo;
using prueba::Sustitutos;

inline constexpr std::uint64_t kMiB = 1 << 20;
inline constexpr std::uint64_t kTamanoDisco = 16 * kMiB;
// What the device holds before a run, so that any byte the helper touched shows.
inline constexpr char kPrevio = '\x5A';
inline constexpr char kNoListado[] =
    "Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.";

}  // namespace vorlane::prueba::e2e
