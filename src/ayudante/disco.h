#pragma once
// Checking the chosen disk again, erasing it, and opening it as a raw device.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "nucleo/discos.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"
#include "plataforma/dispositivo.h"

namespace vorlane {

using Esperar = std::function<void(std::chrono::milliseconds)>;

// The listed disk whose id equals `id` byte for byte, or the listing's failure, or
// "Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.", which an id
// that id_disco_valido refuses gets before the listing runs. This is the one check of the command
// line's id: every later step takes the id of the disk returned here.
Resultado<Disco> buscar_disco(const std::string& id);
// Same rule over a given listing (tests drive it without the system's tool).
Resultado<Disco> buscar_disco_en(const Resultado<std::vector<Disco>>& lista, const std::string& id);

// The identity of the disk just found by buscar_disco, which every later step holds the disk to; the
// "Ese disco ya no está conectado…" text when it is gone already.
Resultado<plataforma::IdentidadDisco> identidad_de(const Disco& disco);

// Releases the disk's volumes and erases it through an exclusive hold, with up to 4 attempts
// 3 seconds apart; while anything holds the disk or keeps a volume of it mounted, not one byte is
// changed. A disk that is not the one of `identidad` any more is not touched: "Ese disco ya no está
// conectado…". Returns the hold, which keeps the disk for this process until it is dropped.
Resultado<plataforma::Archivo> borrar_disco(const std::string& id,
                                            const plataforma::IdentidadDisco& identidad,
                                            const Esperar& esperar = {});

// Erases as borrar_disco does, waits 2 s and makes the held disk ready for raw writing: "No se pudo abrir el
// pendrive: {system error}".
Resultado<plataforma::Archivo> borrar_y_abrir_disco(const std::string& id,
                                                    const plataforma::IdentidadDisco& identidad,
                                                    const Esperar& esperar = {});

// Asks the system to look at the disk again; the result is ignored.
void reescanear_discos(const std::string& id);

}  // namespace vorlane
