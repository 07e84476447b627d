#pragma once
// Proof that the installer pendrive keeps the files it was given: the SHA-256 of each file taken as it
// is written, and every file read back from the volume afterwards and compared with it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nucleo/cancelacion.h"
#include "nucleo/resultado.h"
#include "servicios/progreso.h"

namespace vorlane {

// One folder or file that the copy left on the volume, as reading it back must find it again.
struct ArchivoEsperado {
  std::filesystem::path relativa;       // below the volume's root
  std::optional<std::uint64_t> tamano;  // nothing for a folder
  std::string sha256;                   // of the bytes written, 64 lowercase hexadecimal digits
};

// The file at `relativa` below `raiz` as it stands now, read through the system: the parts a tool
// wrote, described before the volume is let go. Failures: "{file}: {system error}".
Resultado<ArchivoEsperado> describir_archivo(const std::filesystem::path& raiz,
                                             const std::filesystem::path& relativa);

// Reads every entry of `esperados` back from the volume at `raiz`, never following a link on it,
// reporting `verificando` counts of the bytes read against the bytes of all files, and compares size
// and SHA-256. A file that differs, cannot be opened or is cut short: "El pendrive no guardó bien los
// archivos: al leerlos de nuevo, {file} no coincide. Prueba con otro pendrive." (or "no se pudo abrir
// ({error})", "está incompleto" in place of "no coincide"); a failed read: "No se pudo leer el pendrive
// para comprobarlo: {file}: {error}". Files are named the Windows way, relative to the root. Once
// `cancelacion` answers true the pass stops with kGrabacionCancelada.
Resultado<void> verificar_archivos(const std::filesystem::path& raiz,
                                   const std::vector<ArchivoEsperado>& esperados, ArchivoProgreso& progreso,
                                   const Cancelacion& cancelacion = {});

}  // namespace vorlane
