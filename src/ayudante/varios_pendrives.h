#pragma once
// One job on several pendrives at once: each is checked, written and read back on its own, with its own
// records, and one that fails is dropped with its own reason while the others go on.
#include <cstdint>
#include <string>
#include <vector>

#include "ayudante/ayudante.h"
#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "plataforma/discos/discos.h"
#include "plataforma/dispositivo.h"
#include "servicios/agente.h"
#include "servicios/progreso.h"

namespace vorlane {

// One pendrive of the job: what the check found of it and its own view of the progress file.
struct PendriveEnCurso {
  std::string id;
  ArchivoProgreso progreso;  // every record carries the pendrive's id
  Disco disco = {};
  plataforma::IdentidadDisco identidad = {};
  bool descartado = false;

  // Ends this pendrive's part with its own final error record; the job leaves it alone from then on.
  void descartar(const std::string& motivo);
};

// The pendrives still in the job.
std::vector<PendriveEnCurso*> en_curso(std::vector<PendriveEnCurso>& pendrives);

// Mode `copia` from a file onto every pendrive still in the job (grabar_archivo for each, the image
// read once). A failure returned concerns them all and comes before any of them is touched.
Resultado<void> grabar_archivo_en_varios(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                         std::uint64_t tamano_imagen, const Cancelacion& cancelacion = {});

// Mode `copia` from an https address onto every pendrive still in the job (descargar_y_grabar for each,
// the image downloaded once). A failure returned concerns them all and comes before any is touched.
Resultado<void> descargar_y_grabar_en_varios(const Encargo& encargo, std::vector<PendriveEnCurso>& pendrives,
                                             const Agente& agente, const Cancelacion& cancelacion = {});

// The helper's run with more than one --disco, once the progress file is open: every pendrive checked
// (listed, identity, image not on it), the job done on those that passed, each pendrive's own final
// record, then the run's last line "{k} de {n} pendrives listos" or "Ningún pendrive quedó listo.", or
// one final error for a failure that concerns them all. Returns the exit code: 0 when every pendrive is
// ready, 1 otherwise.
int ejecutar_en_varios(const Encargo& encargo, const Agente& agente, ArchivoProgreso& progreso,
                       const Cancelacion& cancelacion);

}  // namespace vorlane
