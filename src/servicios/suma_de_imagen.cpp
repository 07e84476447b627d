/*
 * Finds a checksum file beside an image, checks its signature if it has one, and words the outcome
 * in Spanish. The folder is opened once; its names and the files read all come through that
 * handle. Candidates are tried in the order candidatos_de_sumas gives: one that cannot be read,
 * cannot be parsed or does not list the image is passed over, while the first that lists it, or
 * that makes suma_para fail, settles the search. The image itself is not hashed here; the digest
 * goes back to the caller.
 */
#include "servicios/suma_de_imagen.h"

#include <array>

#include "nucleo/sumas_comprobacion.h"
#include "plataforma/archivo.h"
#include "plataforma/lectura_acotada.h"
#include "plataforma/sistema.h"

namespace vorlane {

namespace {
// The names in the open folder; a folder that cannot be listed has none.
std::vector<std::string> nombres_en(const plataforma::Archivo& carpeta) {
  std::vector<std::string> nombres;
  auto listados = plataforma::Archivo::nombres(carpeta);
  if (!listados) return nombres;
  for (const auto& nombre : *listados) nombres.push_back(plataforma::texto_de_ruta(nombre));
  return nombres;
}

std::string sin_confianza(const std::string& archivo, const std::string& motivo) {
  return "No se puede confiar en " + archivo + ": " + motivo + ". No se tocó nada.";
}
}  // namespace

Resultado<std::optional<SumaDeImagen>> buscar_suma_de_imagen(
    const std::filesystem::path& imagen, const std::vector<std::filesystem::path>& anillos,
    const std::optional<plataforma::Llamante>& llamante) {
  const std::string nombre_imagen = plataforma::texto_de_ruta(imagen.filename());
  // A bare name such as "disco.iso" has an empty parent path, which could not be opened as a
  // folder.
  const auto ruta_carpeta = imagen.has_parent_path() ? imagen.parent_path() : std::filesystem::path(".");
  // Opened for reading, so a folder the user may not list is not opened at all.
  auto carpeta =
      plataforma::abrir_como(llamante, [&] { return plataforma::Archivo::abrir_carpeta(ruta_carpeta); });
  if (!carpeta) return std::nullopt;
  const auto nombres = nombres_en(*carpeta);

  for (const auto& archivo : candidatos_de_sumas(nombres, nombre_imagen)) {
    const auto crudo =
        plataforma::leer_acotado(*carpeta, plataforma::ruta_de_texto(archivo), kMaximoArchivoSumas, llamante);
    if (!crudo) continue;
    auto texto = leer_texto_sumas(*crudo);
    if (!texto) continue;
    // For "disco.iso", "disco.iso.sha256" sets this and "SHA256SUMS" does not. Both suma_para
    // calls below get the same value, so the raw and the signed text are read by one rule.
    const bool propio = archivo != nombre_imagen && archivo.starts_with(nombre_imagen + ".");
    auto sha256 = suma_para(texto->contenido, nombre_imagen, propio);
    // Going on to the next candidate would hide the problem behind a later file.
    if (!sha256) return fallo(sin_confianza(archivo, sha256.error()));
    std::optional<std::string>& listada = *sha256;
    if (!listada) continue;

    // The move empties the string inside sha256, so from here on the digest lives in suma alone.
    SumaDeImagen suma{.archivo = archivo, .sha256 = std::move(*listada), .firma = std::nullopt};
    const auto separada = firma_separada_de(nombres, archivo);
    if (!separada && !texto->firmado_en_linea) return suma;

    std::optional<std::string> bytes_firma;
    if (separada) {
      bytes_firma =
          plataforma::leer_acotado(*carpeta, plataforma::ruta_de_texto(*separada), kMaximoFirma, llamante);
      // A signature that is listed but unreadable must not make the file pass for an unsigned one.
      if (!bytes_firma) return fallo(sin_confianza(archivo, "no se puede leer su firma " + *separada));
    }
    // The raw bytes go in, not the parsed contenido, because a signature covers the exact bytes of
    // the file.
    auto firma = plataforma::comprobar_firma(
        std::as_bytes(std::span(*crudo)),
        bytes_firma ? std::optional(std::as_bytes(std::span(*bytes_firma))) : std::nullopt, anillos);
    if (firma.estado == plataforma::EstadoFirma::mala)
      return fallo(sin_confianza(archivo, "su firma no es válida (" + firma.detalle + ")"));
    // Inline, the digest counts only as the checker read the signed text.
    if (firma.texto_firmado &&
        (firma.estado == plataforma::EstadoFirma::buena || !firma.texto_firmado->empty())) {
      // Text outside the signed part could have supplied the first digest, so it is looked up
      // again in the signed text and both must agree. A good signature over empty text also gets
      // here and fails, as it covers no digest.
      auto firmada = suma_para(*firma.texto_firmado, nombre_imagen, propio);
      if (!firmada) return fallo(sin_confianza(archivo, firmada.error()));
      const std::optional<std::string>& cubierta = *firmada;
      if (!cubierta || *cubierta != suma.sha256)
        return fallo(sin_confianza(archivo, "su firma no cubre el SHA-256 de la imagen"));
    }
    // A signature without a known key, or one left unchecked, is kept too; texto_de_firma words
    // the difference.
    suma.firma = std::move(firma);
    return suma;
  }
  return std::nullopt;
}

std::optional<std::string> texto_de_firma(const SumaDeImagen& suma) {
  if (!suma.firma) return std::nullopt;
  switch (suma.firma->estado) {
    case plataforma::EstadoFirma::buena:
      return "firmada por " + suma.firma->identidad;
    case plataforma::EstadoFirma::sin_clave:
      return "firma sin comprobar: no hay clave de confianza para ella";
    case plataforma::EstadoFirma::sin_comprobar:
    case plataforma::EstadoFirma::mala:  // never kept: a bad signature stops the search
      break;
  }
  return "firma sin comprobar: " + suma.firma->detalle;
}

std::string texto_de_suma(const SumaDeImagen& suma) {
  const auto firma = texto_de_firma(suma);
  return "La imagen se comprobará con " + suma.archivo + (firma ? " (" + *firma + ")" : "") + ".";
}

std::string texto_imagen_comprobada(const std::string& archivo) {
  return "Imagen comprobada con " + archivo + " ✓";
}

std::string texto_imagen_no_coincide(const std::string& archivo) {
  return "La imagen no coincide con " + archivo + ": está dañada o no es la original. Vuelve a descargarla.";
}

}  // namespace vorlane
