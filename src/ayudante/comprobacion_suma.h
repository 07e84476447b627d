#pragma once
// A local image checked against the checksum file beside it: looked for (and its signature checked)
// before anything is erased, its SHA-256 taken from the bytes the writer reads, and compared at the end.
// With no checksum file nothing of this shows in the run.
#include <memory>
#include <optional>

#include "ayudante/encargo.h"
#include "nucleo/resultado.h"
#include "plataforma/llamante.h"
#include "plataforma/sha256.h"
#include "servicios/progreso.h"
#include "servicios/suma_de_imagen.h"

namespace vorlane {

// The message records of the check: which file the image is checked with (and its signature), and,
// before `listo`, the line of the ready screen after a match.
inline constexpr char kEtapaComprobando[] = "comprobando";
inline constexpr char kEtapaComprobada[] = "comprobada";

struct SumaEnCurso {
  SumaDeImagen suma;
  std::unique_ptr<plataforma::Sha256> digest = std::make_unique<plataforma::Sha256>();
};

// Before the erase: the checksum file beside the job's image, announced with a `comprobando` record,
// looked for with the rights of the user the helper acts for (`llamante`), as the image was opened.
// Nothing when there is none; the failure of buscar_suma_de_imagen (its text ends "No se tocó nada.")
// when there is one that cannot be trusted.
Resultado<std::optional<SumaEnCurso>> buscar_suma_para(const Encargo& encargo, ArchivoProgreso& progreso,
                                                       const std::optional<plataforma::Llamante>& llamante);

// The digest the writer feeds with the image file's bytes, or null without a checksum file.
plataforma::Sha256* digest_de(std::optional<SumaEnCurso>& suma);

// After the write: a match writes the `comprobada` record ("Imagen comprobada con {archivo} ✓"); a
// mismatch fails with "La imagen no coincide con {archivo}: …".
Resultado<void> comprobar_con_suma(SumaEnCurso& suma, ArchivoProgreso& progreso);

}  // namespace vorlane
