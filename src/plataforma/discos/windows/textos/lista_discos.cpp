/*
 * Lists disks in two halves: a PowerShell script prints candidates as a JSON array, and
 * leer_lista_discos turns each element into an EntradaDisco for discos_de_entradas to judge. The
 * keys indice, modelo, tamano, letras and sistema tie the halves together, so renaming one in the
 * script means renaming it in entrada_de.
 */
#include "plataforma/discos/windows/textos/lista_discos.h"

#include <optional>
#include <string>

#include "plataforma/discos/windows/textos/disco_windows.h"

namespace vorlane::plataforma::windows {

namespace {

using nlohmann::json;

// UTF-8 is set before anything is printed, so that model names outside ASCII survive. The outer
// @() and -InputObject keep the result an array even for one disk or none; piping a single disk
// would print a bare object, which the reader takes as an empty list. A disk with volumes E: and
// F: gives letras "E: F:".
constexpr std::string_view kGuion =
    "\n"
    "[Console]::OutputEncoding = [Text.Encoding]::UTF8\n"
    "$sistema = $env:SystemDrive\n"
    "$lista = @(Get-CimInstance Win32_DiskDrive | Where-Object { $_.InterfaceType -eq 'USB' -or "
    "$_.MediaType -like 'Removable*' } | ForEach-Object {\n"
    "  $d = $_; $letras = @()\n"
    "  foreach ($p in @(Get-CimAssociatedInstance -InputObject $d -ResultClassName Win32_DiskPartition)) {\n"
    "    foreach ($v in @(Get-CimAssociatedInstance -InputObject $p -ResultClassName Win32_LogicalDisk)) "
    "{ $letras += $v.DeviceID }\n"
    "  }\n"
    "  [pscustomobject]@{ indice = [int]$d.Index; modelo = [string]$d.Model; tamano = [uint64]$d.Size; "
    "letras = ($letras -join ' '); sistema = ($letras -contains $sistema) }\n"
    "})\n"
    "ConvertTo-Json -InputObject $lista -Compress\n";

// A JSON integer that is not negative; floats (1.5, and integers too large to hold) are not.
std::optional<std::uint64_t> natural(const json& objeto, const char* clave) {
  const auto it = objeto.find(clave);
  if (it == objeto.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned values return first, since those above the int64 maximum would not survive the signed
  // read below.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto valor = it->get<std::int64_t>();
  if (valor < 0) return std::nullopt;
  return static_cast<std::uint64_t>(valor);
}

std::string texto(const json& objeto, const char* clave) {
  const auto it = objeto.find(clave);
  return (it != objeto.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

EntradaDisco entrada_de(const json& elemento) {
  EntradaDisco entrada;
  // An element that is not an object counts as having none of the keys.
  if (!elemento.is_object()) return entrada;
  // Only an index that the disk number rule accepts: any other could be offered but never written.
  if (const auto indice = natural(elemento, "indice")) {
    // An index of 4294967296 fails numero_disco and leaves the id unset.
    if (auto id = std::to_string(*indice); numero_disco(id)) entrada.id = std::move(id);
  }
  entrada.tamano = natural(elemento, "tamano").value_or(0);
  entrada.modelo = texto(elemento, "modelo");
  entrada.letras = texto(elemento, "letras");
  // A missing or non-boolean value leaves sistema as EntradaDisco starts it, rather than passing
  // for false.
  if (const auto it = elemento.find("sistema"); it != elemento.end() && it->is_boolean()) {
    entrada.sistema = it->get<bool>();
  }
  return entrada;
}

}  // namespace

std::string_view guion_lista_discos() { return kGuion; }

Resultado<std::vector<Disco>> leer_lista_discos(std::string_view salida) {
  auto respuesta = leer_respuesta_de_lista(salida);
  if (!respuesta) return fallo(respuesta.error());
  std::vector<EntradaDisco> entradas;
  if (respuesta->is_array()) {
    for (const auto& elemento : *respuesta) entradas.push_back(entrada_de(elemento));
  }
  return discos_de_entradas(entradas);
}

}  // namespace vorlane::plataforma::windows
