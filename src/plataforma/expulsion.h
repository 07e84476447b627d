#pragma once
// Powering a pendrive off so that it can be pulled out, as the system's file manager does it.
// Declared once here; src/plataforma/linux and src/plataforma/windows each define it.
#include <string>

#include "nucleo/resultado.h"

namespace vorlane::plataforma {

// Unmounts every mounted file system of the disk `id` (an id as listar_discos gives it, checked
// by the caller) and powers the disk off, or ejects it when it cannot be powered off. On success the
// pendrive can be pulled out; a failure is one Spanish sentence.
//
// On Linux this goes through UDisks2 on the system bus (the address in DBUS_SYSTEM_BUS_ADDRESS, when
// set, is the bus used), so the user's session may do it without administrator rights.
Resultado<void> expulsar_disco(const std::string& id);

}  // namespace vorlane::plataforma
