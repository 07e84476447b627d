#pragma once
// A move-only handle on an open file or device, closed by its destructor. Every failure text is the
// system's error text (plataforma::texto_error).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "nucleo/resultado.h"

namespace vorlane::plataforma {

class Archivo {
 public:
  using Descriptor = std::intptr_t;  // file descriptor on Linux, HANDLE on Windows
  static constexpr Descriptor kNinguno = -1;

  Archivo() = default;
  explicit Archivo(Descriptor d) : d_(d) {}
  Archivo(Archivo&& otro) noexcept : d_(otro.d_) { otro.d_ = kNinguno; }
  Archivo& operator=(Archivo&& otro) noexcept;
  Archivo(const Archivo&) = delete;
  Archivo& operator=(const Archivo&) = delete;
  ~Archivo();

  // Opens an existing file for reading.
  static Resultado<Archivo> abrir_lectura(const std::filesystem::path& ruta);
  // Opens an existing regular file for reading, refusing a symbolic link (on Windows, a reparse point)
  // or anything else in its place instead of following it, and without waiting: a privileged process
  // must never read what a link in an image, or in a path a user named, points to.
  static Resultado<Archivo> abrir_lectura_sin_enlaces(const std::filesystem::path& ruta);
  // Opens a folder to reach what lies below it through abrir_debajo, refusing a symbolic link (on
  // Windows, a reparse point) or anything but a folder in its place.
  static Resultado<Archivo> abrir_carpeta(const std::filesystem::path& ruta);
  // Opens what the relative path `relativa` names below the open folder `carpeta`: a regular file for
  // reading, or with `es_carpeta` a folder. Each name on the way is opened relative to the folder
  // opened before it, and none may be a symbolic link (on Windows, a reparse point), "." or "..": what
  // is read is always what lies below `carpeta`, wherever a link on the volume points.
  static Resultado<Archivo> abrir_debajo(const Archivo& carpeta, const std::filesystem::path& relativa,
                                         bool es_carpeta = false);
  // The names in the open folder `carpeta` (abrir_carpeta, abrir_debajo), "." and ".." left out, read
  // through the folder that is open rather than by its path: the names are those of the folder whose
  // files abrir_debajo then opens, whatever that path names meanwhile (on Windows, by the path the open
  // handle has now). Listing needs nothing but the open folder: rights were checked when it was opened.
  static Resultado<std::vector<std::filesystem::path>> nombres(const Archivo& carpeta);
  // Creates a file for writing, emptying one of that name.
  static Resultado<Archivo> crear(const std::filesystem::path& ruta);
  // Creates a new file for writing; fails when anything, a link included, already has that name (a
  // privileged process writing at a guessable path must not be redirected or overwrite another file).
  static Resultado<Archivo> crear_nuevo(const std::filesystem::path& ruta);
  // Opens a file for appending, creating it when missing.
  static Resultado<Archivo> abrir_anexar(const std::filesystem::path& ruta);
  // Opens an existing regular file for appending only: never creates or truncates it, and refuses a
  // symbolic link or anything else in its place without waiting (a privileged process given a path in a
  // shared folder must not be redirected or held up).
  static Resultado<Archivo> abrir_anexar_existente(const std::filesystem::path& ruta);

  // One read of at most destino.size() bytes; 0 at the end of the file.
  Resultado<std::size_t> leer(std::span<std::byte> destino);
  // Writes every byte, continuing after partial writes; a write that makes no progress fails.
  Resultado<void> escribir_todo(std::span<const std::byte> datos);
  // Pushes what was written through to the storage device (fsync; FlushFileBuffers).
  Resultado<void> sincronizar();
  // Moves the read/write position to `desplazamiento` bytes from the start.
  Resultado<void> posicionar(std::uint64_t desplazamiento);
  // Size of the open file.
  Resultado<std::uint64_t> tamano();
  // Closes now and reports the failure; the destructor closes silently.
  Resultado<void> cerrar();

  bool abierto() const { return d_ != kNinguno; }
  Descriptor descriptor() const { return d_; }

 private:
  Descriptor d_ = kNinguno;
};

}  // namespace vorlane::plataforma
