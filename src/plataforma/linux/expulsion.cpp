// Powering a pendrive off through UDisks2, as file managers do: the disk's block object is found by its
// device path, every mounted file system of its drive is unmounted, then the drive is powered off (or
// ejected, when it cannot be powered off). Built with the window side (comandos), which has GIO; the
// helper never links it.
#include <gio/gio.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plataforma/expulsion.h"
#include "plataforma/linux/archivo_texto.h"
#include "plataforma/linux/desmontaje.h"
#include "plataforma/linux/textos/montajes.h"

namespace vorlane::plataforma {

namespace {

constexpr char kServicio[] = "org.freedesktop.UDisks2";
constexpr char kRaiz[] = "/org/freedesktop/UDisks2";
constexpr char kBloque[] = "org.freedesktop.UDisks2.Block";
constexpr char kParticion[] = "org.freedesktop.UDisks2.Partition";
constexpr char kSistemaArchivos[] = "org.freedesktop.UDisks2.Filesystem";
constexpr char kUnidad[] = "org.freedesktop.UDisks2.Drive";
constexpr char kNoAdmitido[] = "org.freedesktop.UDisks2.Error.NotSupported";
constexpr char kOcupado[] = "org.freedesktop.UDisks2.Error.DeviceBusy";
constexpr char kSinUnidad[] = "/";
// Unmounting writes out what is still cached, which on a slow pendrive takes a while.
constexpr int kEsperaDesmontar = 5 * 60 * 1000;  // ms
constexpr int kEsperaApagar = 60 * 1000;         // ms

constexpr char kNoSePudo[] = "No se pudo expulsar el pendrive: ";

struct LiberarError {
  void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, LiberarError>;
struct LiberarVariante {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variante = std::unique_ptr<GVariant, LiberarVariante>;
struct LiberarObjeto {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using Bus = std::unique_ptr<GDBusConnection, LiberarObjeto>;

// What one UDisks2 object tells about itself, of what powering off needs.
struct Objeto {
  std::string ruta;
  bool es_bloque = false;
  std::string dispositivo;  // Block.Device: "/dev/sdb"
  std::string unidad;       // Block.Drive: the drive object, or "/"
  std::string tabla;        // Partition.Table: the partitioned disk's block object
  bool sistema_archivos = false;
  std::vector<std::string> montajes;  // Filesystem.MountPoints
  bool es_unidad = false;
  bool puede_apagar = false;  // Drive.CanPowerOff
  bool expulsable = false;    // Drive.Ejectable
};

std::string nombre_de_error(const GError* error) {
  gchar* nombre = g_dbus_error_get_remote_error(error);
  std::string texto = nombre != nullptr ? nombre : "";
  g_free(nombre);
  return texto;
}

// The service's own message, without the D-Bus error name GDBus puts before it.
std::string mensaje_de(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

std::string texto_de_bytes(GVariant* valor) {
  if (!g_variant_is_of_type(valor, G_VARIANT_TYPE_BYTESTRING)) return {};
  return g_variant_get_bytestring(valor);
}

void leer_propiedad(Objeto& objeto, std::string_view interfaz, std::string_view nombre, GVariant* valor) {
  if (interfaz == kBloque) {
    if (nombre == "Device") objeto.dispositivo = texto_de_bytes(valor);
    if (nombre == "Drive" && g_variant_is_of_type(valor, G_VARIANT_TYPE_OBJECT_PATH)) {
      objeto.unidad = g_variant_get_string(valor, nullptr);
    }
  } else if (interfaz == kParticion) {
    if (nombre == "Table" && g_variant_is_of_type(valor, G_VARIANT_TYPE_OBJECT_PATH)) {
      objeto.tabla = g_variant_get_string(valor, nullptr);
    }
  } else if (interfaz == kSistemaArchivos) {
    if (nombre == "MountPoints" && g_variant_is_of_type(valor, G_VARIANT_TYPE_BYTESTRING_ARRAY)) {
      const gchar** montajes = g_variant_get_bytestring_array(valor, nullptr);
      for (const gchar** m = montajes; *m != nullptr; ++m) objeto.montajes.emplace_back(*m);
      g_free(static_cast<gpointer>(montajes));
    }
  } else if (interfaz == kUnidad && g_variant_is_of_type(valor, G_VARIANT_TYPE_BOOLEAN)) {
    if (nombre == "CanPowerOff") objeto.puede_apagar = g_variant_get_boolean(valor) != 0;
    if (nombre == "Ejectable") objeto.expulsable = g_variant_get_boolean(valor) != 0;
  }
}

// The answer of ObjectManager.GetManagedObjects: a{oa{sa{sv}}}.
std::vector<Objeto> leer_objetos(GVariant* respuesta) {
  std::vector<Objeto> objetos;
  Variante mapa(g_variant_get_child_value(respuesta, 0));
  GVariantIter iter_objetos;
  g_variant_iter_init(&iter_objetos, mapa.get());
  const gchar* ruta = nullptr;
  GVariant* interfaces = nullptr;
  while (g_variant_iter_next(&iter_objetos, "{&o@a{sa{sv}}}", &ruta, &interfaces)) {
    Objeto objeto;
    objeto.ruta = ruta;
    GVariantIter iter_interfaces;
    g_variant_iter_init(&iter_interfaces, interfaces);
    const gchar* interfaz = nullptr;
    GVariant* propiedades = nullptr;
    while (g_variant_iter_next(&iter_interfaces, "{&s@a{sv}}", &interfaz, &propiedades)) {
      const std::string_view nombre_interfaz = interfaz;
      objeto.es_bloque = objeto.es_bloque || nombre_interfaz == kBloque;
      objeto.sistema_archivos = objeto.sistema_archivos || nombre_interfaz == kSistemaArchivos;
      objeto.es_unidad = objeto.es_unidad || nombre_interfaz == kUnidad;
      GVariantIter iter_propiedades;
      g_variant_iter_init(&iter_propiedades, propiedades);
      const gchar* propiedad = nullptr;
      GVariant* valor = nullptr;
      while (g_variant_iter_next(&iter_propiedades, "{&sv}", &propiedad, &valor)) {
        leer_propiedad(objeto, nombre_interfaz, propiedad, valor);
        g_variant_unref(valor);
      }
      g_variant_unref(propiedades);
    }
    g_variant_unref(interfaces);
    objetos.push_back(std::move(objeto));
  }
  return objetos;
}

Resultado<Variante> llamar(GDBusConnection* bus, const std::string& ruta, const char* interfaz,
                           const char* metodo, GVariant* argumentos, const GVariantType* tipo_respuesta,
                           int espera, Error& error) {
  GError* crudo = nullptr;
  GVariant* respuesta =
      g_dbus_connection_call_sync(bus, kServicio, ruta.c_str(), interfaz, metodo, argumentos, tipo_respuesta,
                                  G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, espera, nullptr, &crudo);
  if (respuesta == nullptr) {
    error.reset(crudo);
    return fallo(nombre_de_error(crudo));
  }
  return Variante(respuesta);
}

// Methods that take only an options dictionary: Unmount, PowerOff, Eject.
GVariant* sin_opciones() { return g_variant_new("(a{sv})", nullptr); }

// Without the disk service (no system bus, or no UDisks2 on it) nothing powers the pendrive off from the
// user's session. What can still be told is whether it may be pulled out: with none of its file
// systems mounted, everything written to it is on it (the helper flushes the disk before it ends).
Resultado<void> sin_servicio(const std::string& id) {
  const std::set<std::string> numeros = numeros_del_disco(id);
  if (numeros.empty())
    return fallo("No se encontró el pendrive «" + id + "»: puede que ya lo hayan retirado.");
  const std::vector<std::string> puntos = puntos_montaje(leer_archivo_texto("/proc/self/mountinfo"), numeros);
  if (puntos.empty()) return {};
  std::string lista;
  for (const std::string& punto : puntos) lista += (lista.empty() ? "«" : ", «") + punto + "»";
  return fallo(
      std::string(kNoSePudo) +
      "este sistema no tiene el servicio de discos (udisks2) que lo desmonta y lo apaga. Todavía está "
      "montado en " +
      lista +
      ": no lo retires aún. Desmóntalo desde el administrador de archivos (o con umount) y "
      "entonces podrás retirarlo sin perder nada.");
}

Resultado<Bus> conectar() {
  GError* crudo = nullptr;
  // The address in DBUS_SYSTEM_BUS_ADDRESS when set, the system's own otherwise. A connection of its
  // own, not GIO's shared one, so it reads that address each time and is closed when done.
  gchar* direccion = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &crudo);
  GDBusConnection* bus = nullptr;
  if (direccion != nullptr) {
    bus = g_dbus_connection_new_for_address_sync(
        direccion,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &crudo);
    g_free(direccion);
  }
  if (bus == nullptr) {
    Error error(crudo);
    return fallo(error ? error->message : "sin bus del sistema");
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return Bus(bus);
}

const Objeto* buscar_bloque(const std::vector<Objeto>& objetos, const std::string& dispositivo) {
  for (const Objeto& o : objetos) {
    if (o.es_bloque && o.dispositivo == dispositivo) return &o;
  }
  return nullptr;
}

const Objeto* buscar_unidad(const std::vector<Objeto>& objetos, const std::string& ruta) {
  for (const Objeto& o : objetos) {
    if (o.es_unidad && o.ruta == ruta) return &o;
  }
  return nullptr;
}

// The mounted file systems that must go before the pendrive does: those of the disk itself and its
// partitions, and any other of the same drive (a card reader with several slots powers off whole).
std::vector<const Objeto*> montados_del_disco(const std::vector<Objeto>& objetos, const Objeto& disco) {
  std::vector<const Objeto*> montados;
  for (const Objeto& o : objetos) {
    if (!o.es_bloque || !o.sistema_archivos || o.montajes.empty()) continue;
    const bool misma_unidad = disco.unidad != kSinUnidad && !disco.unidad.empty() && o.unidad == disco.unidad;
    if (o.ruta == disco.ruta || o.tabla == disco.ruta || misma_unidad) montados.push_back(&o);
  }
  return montados;
}

Resultado<void> desmontar(GDBusConnection* bus, const Objeto& objeto) {
  Error error;
  auto hecho =
      llamar(bus, objeto.ruta, kSistemaArchivos, "Unmount", sin_opciones(), nullptr, kEsperaDesmontar, error);
  if (hecho) return {};
  if (hecho.error() == kOcupado) {
    return fallo(std::string(kNoSePudo) + "un programa todavía usa «" + objeto.montajes.front() +
                 "». Ciérralo y vuelve a intentarlo.");
  }
  return fallo(std::string(kNoSePudo) + "no se pudo desmontar «" + objeto.montajes.front() +
               "»: " + mensaje_de(error.get()));
}

Resultado<void> apagar(GDBusConnection* bus, const Objeto& unidad) {
  Error error;
  if (unidad.puede_apagar) {
    auto hecho = llamar(bus, unidad.ruta, kUnidad, "PowerOff", sin_opciones(), nullptr, kEsperaApagar, error);
    if (hecho) return {};
    // Some bridges say they can be powered off and then refuse; ejecting is what is left.
    if (hecho.error() != kNoAdmitido || !unidad.expulsable) {
      return fallo(std::string(kNoSePudo) + "no se pudo apagar: " + mensaje_de(error.get()));
    }
  }
  if (unidad.expulsable) {
    auto hecho = llamar(bus, unidad.ruta, kUnidad, "Eject", sin_opciones(), nullptr, kEsperaApagar, error);
    if (!hecho) return fallo(std::string(kNoSePudo) + mensaje_de(error.get()));
  }
  // Neither: with its file systems unmounted, everything is written and it may be pulled out.
  return {};
}

}  // namespace

Resultado<void> expulsar_disco(const std::string& id) {
  auto bus = conectar();
  if (!bus) return sin_servicio(id);
  const auto cerrar = [&bus] { g_dbus_connection_close_sync(bus->get(), nullptr, nullptr); };

  Error error;
  auto respuesta = llamar(bus->get(), kRaiz, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                          nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), kEsperaApagar, error);
  if (!respuesta) {
    cerrar();
    return sin_servicio(id);
  }
  const std::vector<Objeto> objetos = leer_objetos(respuesta->get());
  const Objeto* disco = buscar_bloque(objetos, "/dev/" + id);
  if (disco == nullptr) {
    cerrar();
    return fallo("No se encontró el pendrive «" + id + "»: puede que ya lo hayan retirado.");
  }
  for (const Objeto* montado : montados_del_disco(objetos, *disco)) {
    if (auto hecho = desmontar(bus->get(), *montado); !hecho) {
      cerrar();
      return hecho;
    }
  }
  const Objeto* unidad = buscar_unidad(objetos, disco->unidad);
  auto hecho = unidad != nullptr ? apagar(bus->get(), *unidad) : Resultado<void>();
  cerrar();
  return hecho;
}

}  // namespace vorlane::plataforma
