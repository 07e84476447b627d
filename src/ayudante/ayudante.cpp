#include "ayudante/ayudante.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "ayudante/disco.h"
#include "ayudante/formateador.h"
#include "ayudante/grabacion_desde_red.h"
#include "ayudante/grabador.h"
#include "ayudante/instalador.h"
#include "ayudante/varios_pendrives.h"
#include "nucleo/cancelacion.h"
#include "nucleo/rol.h"
#include "nucleo/texto.h"
#include "plataforma/archivo.h"
#include "plataforma/cancelacion.h"
#include "plataforma/discos/listado.h"
#include "plataforma/sistema.h"
#include "servicios/progreso.h"
#include "servicios/tipo_imagen.h"

namespace vorlane {

namespace {
// The value after the first argument equal to `bandera`; nothing when there is none or it is last.
std::optional<std::string> valor_de(const std::vector<std::string>& argumentos, const std::string& bandera) {
  const auto it = std::find(argumentos.begin(), argumentos.end(), bandera);
  if (it == argumentos.end() || it + 1 == argumentos.end()) return std::nullopt;
  return *(it + 1);
}

// The value after every argument equal to --disco, in order; nothing when one of them is last.
std::optional<std::vector<std::string>> valores_de_disco(const std::vector<std::string>& argumentos) {
  std::vector<std::string> valores;
  for (auto it = argumentos.begin(); it != argumentos.end(); ++it) {
    if (*it != "--disco") continue;
    if (it + 1 == argumentos.end()) return std::nullopt;
    valores.push_back(*++it);
  }
  return valores;
}

void linea_de_error(const std::string& texto) { std::fprintf(stderr, "%s\n", texto.c_str()); }

// Everything after the progress file is open: the disk check, the choice of the job and the job.
Resultado<void> hacer_encargo(const Encargo& encargo, const Agente& agente, ArchivoProgreso& progreso,
                              const Cancelacion& cancelacion) {
  const auto modo = leer_modo(encargo.modo);
  auto disco = buscar_disco(encargo.disco);
  if (!disco) return fallo(disco.error());
  // Recorded now: every step after this touches only the disk that was checked here.
  const auto identidad = identidad_de(*disco);
  if (!identidad) return fallo(identidad.error());
  // A request that came while the window waited for the administrator's password.
  if (cancelada(cancelacion)) return fallo(std::string(kCanceladaSinTocar));

  // Giving the pendrive back reads no image.
  if (modo == Modo::formatear) return formatear_pendrive(*disco, *identidad, progreso);
  if (modo == Modo::copia && empieza_con(encargo.origen, "https://")) {
    return descargar_y_grabar(encargo, *disco, progreso, agente, acceso_disco_del_sistema(*identidad),
                              cancelacion);
  }
  // Only a regular file can be an image: a folder would open and then fail at the first read, after
  // the pendrive had been erased.
  std::error_code ec;
  const std::uint64_t tamano = std::filesystem::file_size(plataforma::ruta_de_texto(encargo.origen), ec);
  if (ec) return fallo("No se puede leer la ISO: " + plataforma::texto_error(ec));
  if (archivo_en_disco(plataforma::ruta_de_texto(encargo.origen), disco->id)) {
    return fallo(std::string(kImagenEnElPendrive));
  }

  if (!modo) return fallo("modo desconocido: " + encargo.modo);
  // What the file is, told from its first bytes before anything is erased: an empty file is never
  // written, and the installer takes only a CD/DVD image. Any other file is copied as the user chose it.
  const auto tipo = leer_tipo_imagen(plataforma::ruta_de_texto(encargo.origen));
  if (!tipo) return fallo("No se puede leer la ISO: " + tipo.error());
  if (*tipo == TipoImagen::vacia) return fallo(std::string(kImagenVacia));
  switch (*modo) {
    case Modo::copia:
      return grabar_archivo(encargo, *disco, *identidad, tamano, progreso, cancelacion);
    case Modo::windows:
      if (!es_imagen_optica(*tipo)) return fallo(std::string(kIsoNoEsDeWindows));
      return preparar_windows(encargo, *disco, *identidad, progreso, cancelacion);
    case Modo::formatear:  // done above, before the image is looked at
      break;
  }
  return fallo("modo desconocido: " + encargo.modo);
}
}  // namespace

Resultado<Encargo> leer_encargo(const std::vector<std::string>& argumentos) {
  Encargo encargo;
  const std::pair<const char*, std::string*> obligatorias[] = {
      {"--modo", &encargo.modo},
      {"--origen", &encargo.origen},
      {"--disco", &encargo.disco},
      {"--progreso", &encargo.progreso},
  };
  for (const auto& [bandera, destino] : obligatorias) {
    auto valor = valor_de(argumentos, bandera);
    // Only giving the pendrive back has no image: its --origen may be left out.
    if (!valor && destino == &encargo.origen && leer_modo(encargo.modo) == Modo::formatear) continue;
    if (!valor) return fallo(std::string("falta ") + bandera);
    *destino = std::move(*valor);
  }
  auto discos = valores_de_disco(argumentos);
  if (!discos) return fallo("falta --disco");
  for (auto it = discos->begin(); it != discos->end(); ++it) {
    if (std::find(discos->begin(), it, *it) != it) return fallo("--disco repetido: " + *it);
  }
  if (discos->size() > 1) {
    if (leer_modo(encargo.modo) == Modo::formatear) return fallo("formatear admite un solo --disco");
    encargo.discos = std::move(*discos);
  }
  encargo.sha256 = valor_de(argumentos, "--sha256");
  encargo.proxy = valor_de(argumentos, "--proxy");
  if (encargo.proxy && !proxy_para_ayudante(*encargo.proxy)) return fallo("--proxy inválido");
  encargo.sin_proxy = valor_de(argumentos, "--sin-proxy");
  if (encargo.sin_proxy && !sin_proxy_para_ayudante(*encargo.sin_proxy)) return fallo("--sin-proxy inválido");
  encargo.certificados = valor_de(argumentos, "--certificados");
  if (encargo.certificados && !plataforma::ruta_de_texto(*encargo.certificados).is_absolute())
    return fallo("--certificados inválido");
  encargo.idioma = valor_de(argumentos, "--idioma");
  if (encargo.idioma && !idioma_para_ayudante(*encargo.idioma)) return fallo("--idioma inválido");
  return encargo;
}

Resultado<Agente> agente_del_encargo(const Encargo& encargo) {
  if (!encargo.proxy && !encargo.sin_proxy && !encargo.certificados) return crear_agente();
  std::string pem;
  if (encargo.certificados) {
    constexpr std::size_t kMaximo = std::size_t{16} * 1024 * 1024;
    auto archivo =
        plataforma::Archivo::abrir_lectura_sin_enlaces(plataforma::ruta_de_texto(*encargo.certificados));
    if (!archivo) return fallo("--certificados: " + archivo.error());
    std::array<std::byte, 65536> pieza;
    while (true) {
      auto n = archivo->leer(pieza);
      if (!n) return fallo("--certificados: " + n.error());
      if (*n == 0) break;
      if (pem.size() + *n > kMaximo) return fallo("--certificados: más de 16 MiB");
      pem.append(reinterpret_cast<const char*>(pieza.data()), *n);
    }
    if (pem.empty()) return fallo("--certificados inválido");
  }
  return Agente(AjustesProxy{encargo.proxy.value_or(""), encargo.sin_proxy.value_or("")}, std::move(pem));
}

int ejecutar_ayudante(const std::vector<std::string>& argumentos) {
  auto encargo = leer_encargo(argumentos);
  if (!encargo) {
    linea_de_error(encargo.error());
    return 2;
  }
  if (const auto& idioma = encargo->idioma) plataforma::usar_idioma(*idioma);
  auto agente = agente_del_encargo(*encargo);
  if (!agente) {
    linea_de_error(agente.error());
    return 2;
  }
  auto progreso = ArchivoProgreso::abrir(plataforma::ruta_de_texto(encargo->progreso));
  if (!progreso) {
    linea_de_error("progreso: " + progreso.error());
    return 2;
  }

  // The window asks to stop through a file beside the progress file; a window that is gone, as after
  // it was closed, asks the same, so no helper goes on writing unseen.
  const auto ruta_progreso = plataforma::ruta_de_texto(encargo->progreso);
  plataforma::vigilar_ventana(pid_de_progreso(ruta_progreso));
  const plataforma::PedidoCancelacion pedido(ruta_progreso);
  const Cancelacion cancelacion = [&pedido] { return plataforma::ventana_perdida() || pedido.pedido(); };

  // From here every outcome ends with one final record, the last line the helper writes; with several
  // pendrives each has its own final record before that line.
  if (!encargo->discos.empty()) {
    const int codigo = ejecutar_en_varios(*encargo, *agente, *progreso, cancelacion);
    progreso->cerrar();
    return codigo;
  }
  const auto resultado = hacer_encargo(*encargo, *agente, *progreso, cancelacion);
  const int codigo = resultado ? 0 : 1;
  progreso->aviso(resultado ? kEtapaListo : kEtapaError, resultado ? "" : resultado.error());
  progreso->cerrar();
  return codigo;
}

}  // namespace vorlane
