// Signatures on GPGME. Every check builds a keyring of its own in a new temporary folder (GNUPGHOME for
// that context alone) from the trusted keyring files, so the user's keyring and gpg settings are never
// read or changed; the folder is removed afterwards.
#include "plataforma/firmas.h"

#include <gpgme.h>
#include <stdlib.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "plataforma/archivo.h"
#include "plataforma/lectura_acotada.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {

namespace {
// A keyring file is a few KiB to a few MiB; anything larger in a keyring folder is not one.
constexpr std::size_t kMaximoAnillo = std::size_t{16} * 1024 * 1024;

struct LiberarContexto {
  void operator()(gpgme_ctx_t ctx) const { gpgme_release(ctx); }
};
struct LiberarDatos {
  void operator()(gpgme_data_t datos) const { gpgme_data_release(datos); }
};
struct LiberarClave {
  void operator()(gpgme_key_t clave) const { gpgme_key_unref(clave); }
};
using Contexto = std::unique_ptr<gpgme_context, LiberarContexto>;
using Datos = std::unique_ptr<gpgme_data, LiberarDatos>;
using Clave = std::unique_ptr<_gpgme_key, LiberarClave>;

std::string texto_gpgme(gpgme_error_t error) {
  std::array<char, 256> texto{};
  gpgme_strerror_r(error, texto.data(), texto.size());
  return texto.data();
}

// A new folder only this process can use, removed with the object.
class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla =
        texto_de_ruta(carpeta_temporal() / ("vorlane-usb-" + std::to_string(id_proceso()) + "-gpg-XXXXXX"));
    if (::mkdtemp(plantilla.data()) != nullptr) ruta_ = plantilla;
  }
  ~CarpetaTemporal() {
    std::error_code ignorado;
    if (!ruta_.empty()) std::filesystem::remove_all(ruta_, ignorado);
  }
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

// gpg's settings for the keyring home `hogar`.
Resultado<void> escribir_ajustes(const std::filesystem::path& hogar) {
  auto ajustes = Archivo::crear_nuevo(hogar / "gpg.conf");
  if (!ajustes) return fallo(ajustes.error());
  constexpr std::string_view kAjustes = "no-autostart\n";
  return ajustes->escribir_todo(std::as_bytes(std::span(kAjustes)));
}

Datos datos_de(std::span<const std::byte> bytes) {
  gpgme_data_t datos = nullptr;
  if (gpgme_data_new_from_mem(&datos, reinterpret_cast<const char*>(bytes.data()), bytes.size(), 1) != 0)
    return nullptr;
  return Datos(datos);
}

bool es_anillo(const std::filesystem::path& nombre) {
  const auto extension = nombre.extension();
  return extension == ".gpg" || extension == ".pgp" || extension == ".asc";
}

// Imports every keyring file of the folders into the context's own keyring; unreadable files and
// folders are passed over.
void importar_anillos(gpgme_ctx_t ctx, const std::vector<std::filesystem::path>& anillos) {
  for (const auto& ruta : anillos) {
    auto carpeta = Archivo::abrir_carpeta(ruta);
    if (!carpeta) continue;
    std::error_code ec;
    for (const auto& entrada : std::filesystem::directory_iterator(ruta, ec)) {
      const auto nombre = entrada.path().filename();
      if (!es_anillo(nombre)) continue;
      const auto contenido = leer_acotado(*carpeta, nombre, kMaximoAnillo);
      if (!contenido) continue;
      auto datos = datos_de(std::as_bytes(std::span(*contenido)));
      if (datos) (void)gpgme_op_import(ctx, datos.get());
    }
  }
}

std::string identidad_de(gpgme_ctx_t ctx, const char* huella) {
  if (huella == nullptr) return "";
  gpgme_key_t clave = nullptr;
  if (gpgme_get_key(ctx, huella, &clave, 0) == 0 && clave != nullptr) {
    const Clave propia(clave);
    if (clave->uids != nullptr && clave->uids->uid != nullptr) return clave->uids->uid;
  }
  return huella;
}

// What GPGME wrote into `datos`.
std::string leer_todo(gpgme_data_t datos) {
  std::string todo;
  if (gpgme_data_seek(datos, 0, SEEK_SET) != 0) return todo;
  std::array<char, 65536> pieza{};
  while (true) {
    const auto leidos = gpgme_data_read(datos, pieza.data(), pieza.size());
    if (leidos <= 0) return todo;
    todo.append(pieza.data(), static_cast<std::size_t>(leidos));
  }
}

Firma firma_de(EstadoFirma estado, std::string identidad, std::string detalle) {
  Firma firma;
  firma.estado = estado;
  firma.identidad = std::move(identidad);
  firma.detalle = std::move(detalle);
  return firma;
}

Firma sin_comprobar(std::string detalle) {
  return firma_de(EstadoFirma::sin_comprobar, "", std::move(detalle));
}
}  // namespace

Firma comprobar_firma(std::span<const std::byte> datos, std::optional<std::span<const std::byte>> separada,
                      const std::vector<std::filesystem::path>& anillos) {
  static std::once_flag iniciada;
  std::call_once(iniciada, [] { (void)gpgme_check_version(nullptr); });

  const CarpetaTemporal hogar;
  if (hogar.ruta().empty()) return sin_comprobar(ultimo_error());
  // Checking a signature needs no agent: gpg would start one in this home and leave it running, to
  // write there while the folder is being removed.
  if (auto ajustes = escribir_ajustes(hogar.ruta()); !ajustes) return sin_comprobar(ajustes.error());
  gpgme_ctx_t crudo = nullptr;
  if (const auto error = gpgme_new(&crudo); error != 0) return sin_comprobar(texto_gpgme(error));
  const Contexto ctx(crudo);
  const std::string hogar_texto = texto_de_ruta(hogar.ruta());
  if (const auto error =
          gpgme_ctx_set_engine_info(ctx.get(), GPGME_PROTOCOL_OpenPGP, nullptr, hogar_texto.c_str());
      error != 0)
    return sin_comprobar(texto_gpgme(error));
  gpgme_set_offline(ctx.get(), 1);
  importar_anillos(ctx.get(), anillos);

  auto texto = datos_de(datos);
  auto firma = separada ? datos_de(*separada) : nullptr;
  gpgme_data_t salida = nullptr;
  if (!texto || (separada && !firma) || gpgme_data_new(&salida) != 0) return sin_comprobar("sin memoria");
  const Datos salida_propia(salida);
  const auto error = separada ? gpgme_op_verify(ctx.get(), firma.get(), texto.get(), nullptr)
                              : gpgme_op_verify(ctx.get(), texto.get(), nullptr, salida);
  if (error != 0) {
    return firma_de(EstadoFirma::mala, "", texto_gpgme(error));
  }
  const gpgme_verify_result_t resultado = gpgme_op_verify_result(ctx.get());
  if (resultado == nullptr || resultado->signatures == nullptr)
    return firma_de(EstadoFirma::mala, "", "no contiene ninguna firma");

  // Any signature that fails spoils the file; otherwise one by a trusted key is enough.
  std::optional<Firma> buena;
  for (gpgme_signature_t s = resultado->signatures; s != nullptr; s = s->next) {
    switch (gpg_err_code(s->status)) {
      case GPG_ERR_NO_ERROR:
      case GPG_ERR_KEY_EXPIRED:  // a valid signature made before its key expired
        if (!buena) buena = firma_de(EstadoFirma::buena, identidad_de(ctx.get(), s->fpr), "");
        break;
      case GPG_ERR_NO_PUBKEY:
        break;
      default:
        return firma_de(EstadoFirma::mala, "", texto_gpgme(s->status));
    }
  }
  Firma hallada = buena ? *buena : firma_de(EstadoFirma::sin_clave, "", "");
  if (!separada) hallada.texto_firmado = leer_todo(salida);
  return hallada;
}

}  // namespace vorlane::plataforma
