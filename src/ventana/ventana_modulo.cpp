// The window module's entry. The rest of the module comes whole from the window library, whose
// symbols stay hidden: this is the only one the module exports.
#include "plataforma/ventana.h"
#include "ventana/abrir_ventana.h"

extern "C" __attribute__((visibility("default"))) void vorlane_abrir_ventana() { vorlane::abrir_ventana(); }
