#pragma once
// What is to be written where, as both roles know it, and the checks both make before anything is
// erased: the window before the password prompt, the helper again before the erase.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nucleo/modo.h"
#include "nucleo/resultado.h"
#include "plataforma/dispositivo.h"
#include "plataforma/llamante.h"
#include "servicios/tipo_imagen.h"

namespace vorlane {

// The answer to an image that does not fit on the pendrive.
inline constexpr char kPendriveMasChico[] = "El pendrive es más chico que la ISO.";

// The answer to a disk that is not, or no longer, the pendrive that was chosen.
inline constexpr char kDiscoYaNoEsta[] =
    "Ese disco ya no está conectado o no es un pendrive. Por seguridad no se tocó nada.";

// The answer to an image streamed from the web without the digest that checks it.
inline constexpr char kFaltaSha256[] = "falta el SHA-256 de la descarga";

// The answer to an ISO that holds no Windows installer, or a file that is no CD/DVD image at all.
inline constexpr std::string_view kIsoNoEsDeWindows =
    "Esa ISO no parece ser de Windows (no tiene la carpeta «sources»). Para otros sistemas elige «Otro "
    "archivo ISO».";

// One chosen pendrive: its id in the disk listing and, when the window passed it, the identity of the
// disk the person saw and confirmed.
struct PendrivePedido {
  std::string id;
  std::optional<plataforma::IdentidadDisco> identidad = {};
  bool operator==(const PendrivePedido&) const = default;
};

// The identity of a disk as the window passes it to the helper with --identidad-disco: the disk's id,
// then its sequence number, device number and size in decimal, then its model and serial number as
// lower-case hexadecimal bytes, joined by ':' ("sdb:41:2064:16008609792:53616e44697369:"). Hexadecimal
// keeps any byte of a model out of the separators; nothing else is accepted.
std::string texto_identidad(const std::string& id, const plataforma::IdentidadDisco& identidad);
struct IdentidadConId {
  std::string id;
  plataforma::IdentidadDisco identidad;
  bool operator==(const IdentidadConId&) const = default;
};
// The text of texto_identidad read back; nothing for any other text (a number with a sign, a leading
// zero or past 64 bits, odd or upper-case hexadecimal, a field more or less, an empty id).
std::optional<IdentidadConId> leer_identidad(std::string_view texto);

struct Pedido {
  Modo modo = Modo::copia;
  // A local path, or in mode `copia` also an address that begins with "https://"; empty in mode
  // `formatear`, which reads no image.
  std::string origen;
  std::vector<PendrivePedido> pendrives;   // at least one, ids distinct
  std::optional<std::string> sha256 = {};  // the digest of an image streamed from the web
  bool operator==(const Pedido&) const = default;

  // Whether the image flows from the web straight onto the pendrives.
  bool desde_red() const;
};

// What is wrong with the pendrives named, before anything else is looked at; each role says it in its
// own words.
enum class ReparoPendrives { ninguno, repetido, formatear_varios };
struct ReparoDePendrives {
  ReparoPendrives reparo = ReparoPendrives::ninguno;
  std::string id;  // the repeated one
};
ReparoDePendrives revisar_pendrives(Modo modo, std::span<const std::string> ids);

// What the checks found out about the order.
struct Revision {
  // For each pendrive, in order, the reason it is left out (the image is stored on it, or does not fit
  // on it), or nothing.
  std::vector<std::optional<std::string>> descartes;
  // The local image's size, when it could be read.
  std::optional<std::uint64_t> tamano_imagen;

  bool todos_descartados() const;
  bool operator==(const Revision&) const = default;
};

// The checks before the erase, in this order: a streamed image needs its digest (kFaltaSha256); mode
// `formatear` reads nothing; the local image's size ("No se puede leer la ISO: {system error}"); an
// image stored on a chosen pendrive leaves that pendrive out (kImagenEnElPendrive); once every pendrive
// is out nothing more is looked at; an empty image (kImagenVacia); mode `windows` takes a CD/DVD image
// only (kIsoNoEsDeWindows); in mode `copia` a pendrive whose `capacidades` entry is smaller than the
// file is left out (kPendriveMasChico). The failure concerns the whole order. With `leer_obligatorio`
// false (the window, which reads as the person and not as the helper) an image that cannot be read is
// no failure: the helper says it.
Resultado<Revision> revisar_pedido(const Pedido& pedido,
                                   std::span<const std::optional<std::uint64_t>> capacidades,
                                   bool leer_obligatorio);

// The same checks, as the helper makes them, on the image it opened once (plataforma::abrir_imagen):
// its size and its device are those of the open file, its kind is read from it, and it is left at its
// first byte for the job. An image that cannot be read is a failure.
Resultado<Revision> revisar_pedido(const Pedido& pedido,
                                   std::span<const std::optional<std::uint64_t>> capacidades,
                                   plataforma::ImagenAbierta& imagen);

}  // namespace vorlane
