#pragma once
// Finding the chosen disk again by its id, on the same rule as the page's list, and taking the identity
// that every later step holds it to.
#include <string>
#include <vector>

#include "nucleo/resultado.h"
#include "plataforma/discos/discos.h"
#include "plataforma/dispositivo.h"

namespace vorlane {

// Said of a disk that is not (or no longer) one the list offers, and of one that is not the disk found
// any more.
inline constexpr char kDiscoNoListado[] =
    "Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.";

// The listed disk whose id equals `id` byte for byte, or the listing's failure, or kDiscoNoListado,
// which an id that id_disco_valido refuses gets before the listing runs. This is the one check of the
// command line's id: every later step takes the id of the disk returned here.
Resultado<Disco> buscar_disco(const std::string& id);
// Same rule over a given listing (tests drive it without the system's tool).
Resultado<Disco> buscar_disco_en(const Resultado<std::vector<Disco>>& lista, const std::string& id);

// The identity of the disk just found by buscar_disco, which every later step holds the disk to;
// kDiscoNoListado when it is gone already.
Resultado<plataforma::IdentidadDisco> identidad_de(const Disco& disco);

}  // namespace vorlane
