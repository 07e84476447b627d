/*
 * Marks pendrives as dropped without removing them from the job's list, so that en_curso can
 * filter them out for the later steps.
 */
#include "ayudante/pendrive_en_curso.h"

#include <algorithm>

#include "servicios/pedido.h"

namespace vorlane {

void PendriveEnCurso::descartar(const std::string& motivo) {
  progreso.aviso(kEtapaError, motivo);
  descartado = true;
  this->motivo = motivo;
}

std::vector<PendriveEnCurso*> en_curso(std::vector<PendriveEnCurso>& pendrives) {
  std::vector<PendriveEnCurso*> vivos;
  for (auto& pendrive : pendrives) {
    // Points into the caller's vector, which must not reallocate while the result is in use.
    if (!pendrive.descartado) vivos.push_back(&pendrive);
  }
  return vivos;
}

std::uint64_t mayor_capacidad(const std::vector<PendriveEnCurso*>& vivos) {
  // Stays 0 when no pendrive is left.
  std::uint64_t mayor = 0;
  for (const auto* pendrive : vivos) mayor = std::max(mayor, pendrive->disco.tamano);
  return mayor;
}

void descartar_chicos(std::vector<PendriveEnCurso>& pendrives, std::uint64_t tamano) {
  for (auto* pendrive : en_curso(pendrives)) {
    // An exact fit stays: with 8000 bytes of room, 8000 passes and 8001 drops it.
    if (tamano > pendrive->disco.tamano) pendrive->descartar(kPendriveMasChico);
  }
}

}  // namespace vorlane
