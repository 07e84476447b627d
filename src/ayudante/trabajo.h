#pragma once
// The helper's job on its pendrives, one or several at once: each is checked, written and read back on
// its own, with its own records, and one that fails is dropped with its own reason while the others go
// on. One pendrive is the job with one entry.
#include <optional>
#include "ayudante/encargo.h"

#include "nucleo/cancelacion.h"
#include "plataforma/llamante.h"
#include "servicios/agente.h"
#include "servicios/progreso.h"

namespace vorlane {

// The helper's run once the progress file is open: every pendrive looked up in one listing and held to
// its identity, the checks before the erase (revisar_pedido), the job on those that passed, and the
// final records. With one pendrive its records are the run's own and its end is the run's last line:
// `listo` with an empty text, or `error` with the reason. With several each record carries its
// pendrive's id, each has its own final record, and the run's last line is "{k} de {n} pendrives
// listos" or "Ningún pendrive quedó listo.". A failure that concerns them all is one final error.
// Returns the exit code: 0 when every pendrive is ready, 1 otherwise.
// `llamante`, when the helper was started for a user, is who opens the local image (once: every check
// and the write go through that one open file).
int ejecutar_trabajo(const Encargo& encargo, const Agente& agente, ArchivoProgreso& progreso,
                     const Cancelacion& cancelacion,
                     const std::optional<plataforma::Llamante>& llamante = std::nullopt);

}  // namespace vorlane
