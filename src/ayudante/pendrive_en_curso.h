#pragma once
// One pendrive of the helper's job, from the check that found it to its own final record.
#include <cstdint>
#include <string>
#include <vector>

#include "plataforma/discos/discos.h"
#include "plataforma/dispositivo.h"
#include "servicios/progreso.h"

namespace vorlane {

struct PendriveEnCurso {
  std::string id;
  ArchivoProgreso progreso;  // with several pendrives, every record carries the pendrive's id
  Disco disco = {};
  plataforma::IdentidadDisco identidad = {};
  bool descartado = false;
  std::string motivo = {};  // why it was dropped

  // Ends this pendrive's part with its own final error record; the job leaves it alone from then on.
  void descartar(const std::string& motivo);
};

// The pendrives still in the job.
std::vector<PendriveEnCurso*> en_curso(std::vector<PendriveEnCurso>& pendrives);

// The largest of their sizes, what a compressed image may be decoded up to.
std::uint64_t mayor_capacidad(const std::vector<PendriveEnCurso*>& vivos);

// Drops every pendrive still in the job that cannot hold `tamano` bytes, with kPendriveMasChico.
void descartar_chicos(std::vector<PendriveEnCurso>& pendrives, std::uint64_t tamano);

}  // namespace vorlane
