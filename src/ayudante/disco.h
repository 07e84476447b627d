#pragma once
// Checking the chosen disk again, erasing it, and opening it as a raw device.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "nucleo/discos.h"
#include "nucleo/resultado.h"
#include "plataforma/archivo.h"

namespace vorlane {

using Esperar = std::function<void(std::chrono::milliseconds)>;

// The listed disk whose id equals `id` byte for byte, or the listing's failure, or
// "Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada."
Resultado<Disco> buscar_disco(const std::string& id);
// Same rule over a given listing (tests drive it without the system's tool).
Resultado<Disco> buscar_disco_en(const Resultado<std::vector<Disco>>& lista, const std::string& id);

// Releases the disk's volumes and erases it, with up to 4 attempts 3 seconds apart.
Resultado<void> borrar_disco(const std::string& id, const Esperar& esperar = {});

// "disco inválido" before anything for an id the platform does not accept; then erase, wait 2 s and
// open the whole disk for raw writing: "No se pudo abrir el pendrive: {system error}".
Resultado<plataforma::Archivo> abrir_disco(const std::string& id, const Esperar& esperar = {});

// Asks the system to look at the disk again; the result is ignored.
void reescanear_discos(const std::string& id);

}  // namespace vorlane
