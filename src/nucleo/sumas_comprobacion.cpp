/*
 * Finds the SHA-256 of an image in published checksum lists, working only on the names and text it
 * is given. Names are first narrowed to candidate lists in order of preference, the text of a list
 * is then stripped of any inline signature wrapper, and its lines are searched for the image.
 * Detecting the wrapper is a matter of format: no signature is verified here.
 */
#include "nucleo/sumas_comprobacion.h"

#include <algorithm>
#include <array>

#include "nucleo/texto.h"

namespace vorlane {

namespace {
// 256 bits at 4 bits per hexadecimal digit.
constexpr std::size_t kDigitosSha256 = 64;
constexpr std::string_view kInicioFirmado = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr std::string_view kInicioFirma = "-----BEGIN PGP SIGNATURE-----";
// The names every image in a folder may share, in the order they are tried.
constexpr std::array<std::string_view, 3> kNombresComunes = {"SHA256SUMS", "SHA256SUMS.txt", "sha256sum.txt"};
constexpr std::array<std::string_view, 2> kExtensionesPropias = {".sha256", ".sha256sum"};
constexpr std::array<std::string_view, 4> kExtensionesFirma = {".gpg", ".sig", ".sign", ".asc"};

// True for an empty text as well, so callers fix the length before or beside this test.
bool es_hexadecimal(std::string_view texto) {
  return std::ranges::all_of(texto, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string en_minusculas(std::string_view hex) {
  std::string salida(hex);
  for (char& c : salida) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return salida;
}

// The exact length rules out anything between the two parts: for "a.iso", 5 + 7 = 12 characters
// admits "a.iso.sha256" but not "a.iso.old.sha256".
bool es_propio(std::string_view archivo, std::string_view imagen) {
  return std::ranges::any_of(kExtensionesPropias, [&](std::string_view extension) {
    return archivo.size() == imagen.size() + extension.size() && archivo.starts_with(imagen) &&
           archivo.ends_with(extension);
  });
}

bool es_checksum(std::string_view archivo) { return archivo.ends_with("CHECKSUM"); }

// A line without its CR and the blanks around it.
std::string_view limpia(std::string_view linea) { return recortar(linea); }

// The name is owned because undoing escapes may build a new one; hex is a view into the list's
// text and must not outlive it.
struct Linea {
  std::string nombre;
  std::string_view hex;
};

// "SHA256 ({name}) = {hex}", also without the blanks around the parentheses and the sign.
std::optional<Linea> leer_bsd(std::string_view linea) {
  if (!linea.starts_with("SHA256")) return std::nullopt;
  linea.remove_prefix(6);
  if (linea.starts_with(' ')) linea.remove_prefix(1);
  if (!linea.starts_with('(')) return std::nullopt;
  linea.remove_prefix(1);
  // The digest is cut from the end and the syntax peeled off inwards, so what remains is the name,
  // which may itself contain blanks, parentheses or "=".
  if (linea.size() < kDigitosSha256) return std::nullopt;
  const auto hex = linea.substr(linea.size() - kDigitosSha256);
  if (!es_hexadecimal(hex)) return std::nullopt;
  linea.remove_suffix(kDigitosSha256);
  if (linea.ends_with(' ')) linea.remove_suffix(1);
  if (!linea.ends_with('=')) return std::nullopt;
  linea.remove_suffix(1);
  if (linea.ends_with(' ')) linea.remove_suffix(1);
  if (!linea.ends_with(')')) return std::nullopt;
  linea.remove_suffix(1);
  if (linea.empty()) return std::nullopt;
  return Linea{std::string(linea), hex};
}

// "{hex}  {name}" or "{hex} *{name}"; a line that starts with a backslash has its name escaped ("\\"
// for a backslash, "\n" for a line break).
std::optional<Linea> leer_gnu(std::string_view linea) {
  const bool escapado = linea.starts_with('\\');
  if (escapado) linea.remove_prefix(1);
  // 64 digits, one blank and at least one more character: 66 is the shortest line that can hold a
  // name.
  if (linea.size() < kDigitosSha256 + 2) return std::nullopt;
  const auto hex = linea.substr(0, kDigitosSha256);
  if (!es_hexadecimal(hex) || linea[kDigitosSha256] != ' ') return std::nullopt;
  linea.remove_prefix(kDigitosSha256 + 1);
  // The second marker is optional and at most one is removed, so further leading blanks stay in
  // the name.
  if (linea.starts_with(' ') || linea.starts_with('*')) linea.remove_prefix(1);
  if (linea.empty()) return std::nullopt;
  if (!escapado) return Linea{std::string(linea), hex};
  std::string nombre;
  for (std::size_t i = 0; i < linea.size(); ++i) {
    if (linea[i] != '\\') {
      nombre += linea[i];
      continue;
    }
    // Steps onto the escaped character; a backslash with nothing after it makes the whole line
    // unreadable.
    if (++i == linea.size()) return std::nullopt;
    if (linea[i] == '\\') {
      nombre += '\\';
    } else if (linea[i] == 'n') {
      nombre += '\n';
    } else {
      return std::nullopt;
    }
  }
  return Linea{std::move(nombre), hex};
}
}  // namespace

bool es_nombre_de_sumas(std::string_view archivo, std::string_view imagen) {
  // An image that itself has a list's name is not taken as its own list.
  if (archivo.empty() || archivo == imagen) return false;
  return std::ranges::find(kNombresComunes, archivo) != kNombresComunes.end() || es_propio(archivo, imagen) ||
         es_checksum(archivo);
}

std::vector<std::string> candidatos_de_sumas(const std::vector<std::string>& nombres,
                                             std::string_view imagen) {
  // Lists made for this image come first, then the shared names, then the CHECKSUM files. The
  // endings of the three groups differ, so no name can enter twice through two groups.
  std::vector<std::string> candidatos;
  const auto presente = [&](std::string_view nombre) {
    return std::ranges::find(nombres, nombre) != nombres.end();
  };
  for (const auto extension : kExtensionesPropias) {
    const std::string nombre = std::string(imagen) + std::string(extension);
    if (!imagen.empty() && presente(nombre)) candidatos.push_back(nombre);
  }
  for (const auto comun : kNombresComunes) {
    if (comun != imagen && presente(comun)) candidatos.emplace_back(comun);
  }
  std::vector<std::string> checksum;
  for (const auto& nombre : nombres) {
    if (nombre != imagen && es_checksum(nombre) && std::ranges::find(checksum, nombre) == checksum.end())
      checksum.push_back(nombre);
  }
  // Sorting makes the order of these independent of the order in which the folder was listed.
  std::ranges::sort(checksum);
  candidatos.insert(candidatos.end(), checksum.begin(), checksum.end());
  return candidatos;
}

std::optional<std::string> firma_separada_de(const std::vector<std::string>& nombres,
                                             std::string_view archivo) {
  // The first extension present wins: with both ".gpg" and ".asc" beside the list, the ".gpg" one
  // is returned.
  for (const auto extension : kExtensionesFirma) {
    std::string nombre = std::string(archivo) + std::string(extension);
    if (std::ranges::find(nombres, nombre) != nombres.end()) return nombre;
  }
  return std::nullopt;
}

Resultado<TextoSumas> leer_texto_sumas(std::string_view texto) {
  // A UTF-8 byte order mark would otherwise stick to the first line and hide the signed header or
  // the first digest.
  if (texto.starts_with("\xEF\xBB\xBF")) texto.remove_prefix(3);
  const auto todas = lineas(texto);
  const auto inicio =
      std::ranges::find_if(todas, [](std::string_view l) { return limpia(l) == kInicioFirmado; });
  if (inicio == todas.end()) return TextoSumas{std::string(texto), false};

  // Only what the signature covers counts: text before or after the signed part could have been added
  // by anyone.
  auto it = inicio + 1;
  while (it != todas.end() && !limpia(*it).empty()) ++it;  // armour headers ("Hash: SHA256")
  // Without the blank line that ends the armour headers there is no telling where the signed text
  // begins.
  if (it == todas.end()) return fallo("la firma en línea está incompleta");
  ++it;
  TextoSumas leido{.contenido = {}, .firmado_en_linea = true};
  for (; it != todas.end(); ++it) {
    std::string_view linea = *it;
    // Tested before the dash prefix is removed, so a signed line written as "- -----BEGIN PGP
    // SIGNATURE-----" stays content instead of ending it.
    if (limpia(linea) == kInicioFirma) return leido;
    if (linea.starts_with("- ")) linea.remove_prefix(2);
    leido.contenido.append(linea);
    leido.contenido += '\n';
  }
  // The text ran out before the signature began, so what was gathered is discarded rather than
  // returned as a partial list.
  return fallo("la firma en línea está incompleta");
}

Resultado<std::optional<std::string>> suma_para(std::string_view contenido, std::string_view imagen,
                                                bool propio) {
  std::optional<std::string> hallada;
  for (const auto cruda : lineas(contenido)) {
    const auto linea = limpia(cruda);
    if (linea.empty() || linea.starts_with('#')) continue;
    // The two formats cannot be confused: the first starts with "SHA256", and "S" is no
    // hexadecimal digit.
    std::optional<Linea> leida = leer_bsd(linea);
    if (!leida) leida = leer_gnu(linea);
    // A bare digest names no file, so it is taken as the image's only when the caller says the
    // list belongs to that image alone.
    if (!leida && propio && linea.size() == kDigitosSha256 && es_hexadecimal(linea))
      leida = Linea{std::string(imagen), linea};
    if (!leida) continue;
    std::string_view nombre = leida->nombre;
    if (nombre.starts_with("./")) nombre.remove_prefix(2);
    if (nombre != imagen) continue;
    // Lower case comes before the comparison, so the same digest repeated in another case is not a
    // conflict.
    auto hex = en_minusculas(leida->hex);
    if (hallada && *hallada != hex) return fallo("da dos SHA-256 distintos para la imagen");
    hallada = std::move(hex);
  }
  // Empty when no readable line names the image, which is a success and distinct from the failure
  // for contradictory digests.
  return hallada;
}

}  // namespace vorlane
