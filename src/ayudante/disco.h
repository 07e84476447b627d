#pragma once
// Erasing the chosen disk, found again by plataforma/discos/busqueda.h, and opening it as a raw device.
#include <chrono>
#include <functional>
#include <string>

#include "nucleo/resultado.h"
#include "plataforma/archivo.h"
#include "plataforma/discos/busqueda.h"
#include "plataforma/dispositivo.h"
#include "plataforma/instalacion.h"

namespace vorlane {

using Esperar = std::function<void(std::chrono::milliseconds)>;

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

// The answer to a disk whose name no longer belongs to the disk that was erased, found before a tool
// takes it by name: the job stops there, and the disk now under that name is left as it is.
inline constexpr char kDiscoCambiado[] =
    "El pendrive se desconectó o cambió mientras se preparaba: se detuvo sin tocar otro disco. Conéctalo y "
    "vuelve a empezar.";

// Whether `id` still names the disk of `identidad` (kDiscoCambiado otherwise): asked after the erase,
// before each tool that takes the disk by name.
Resultado<void> confirmar_disco(const std::string& id, const plataforma::IdentidadDisco& identidad);
// confirmar_disco for `id` and `identidad`, as the installation steps ask it.
plataforma::ConfirmarDisco confirmacion_de(const std::string& id,
                                           const plataforma::IdentidadDisco& identidad);

// Asks the system to look at the disk again; the result is ignored.
void reescanear_discos(const std::string& id);

}  // namespace vorlane
