// Powering a pendrive off through UDisks2, against a stand-in UDisks2 (tests/apoyo/udisks_falso.py) on
// a private bus, named by DBUS_SYSTEM_BUS_ADDRESS: which file systems are unmounted, which drive is
// powered off or ejected, and what is said when the service refuses. And the command in front of it.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>  // mkdtemp
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apoyo/arrancar_servicio.h"
#include "apoyo/bucle.h"
#include "apoyo/montajes.h"
#include "apoyo/sustitutos.h"
#include "comandos/comandos.h"
#include "nucleo/texto.h"
#include "plataforma/expulsion.h"

namespace vorlane {
namespace {

using nlohmann::json;
using ::testing::ElementsAreArray;

constexpr char kPython[] = "/usr/bin/python3";
// Both prefixes end in a slash so that a name can be appended. Adding a method, as in kBloques +
// "sdb1 Unmount", gives a line in the form the call log uses.
const std::string kBloques = "/org/freedesktop/UDisks2/block_devices/";
const std::string kUnidades = "/org/freedesktop/UDisks2/drives/";
constexpr char kBloque[] = "org.freedesktop.UDisks2.Block";
constexpr char kParticion[] = "org.freedesktop.UDisks2.Partition";
constexpr char kSistema[] = "org.freedesktop.UDisks2.Filesystem";
constexpr char kUnidad[] = "org.freedesktop.UDisks2.Drive";

// The stand-in service with its own bus, ended with this object.
class UdisksFalso {
 public:
  // Writes the scenario, starts the Python service on it and keeps the bus address that the
  // service prints as its first line. Once the constructor returns, the address can be handed to
  // the code under test.
  explicit UdisksFalso(const json& escenario) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char plantilla[] = "/tmp/vorlane-udisks-XXXXXX";
    if (::mkdtemp(plantilla) == nullptr) throw std::runtime_error("mkdtemp");
    carpeta_ = plantilla;
    // The temporary stream is closed at the end of this statement, so the scenario is complete on
    // disk before the service starts.
    std::ofstream(carpeta_ / "escenario.json") << escenario.dump();
    std::vector<std::string> args = {kPython, std::string(VORLANE_FUENTES) + "/tests/apoyo/udisks_falso.py",
                                     (carpeta_ / "escenario.json").string(), registro_().string()};
    auto servicio = prueba::arrancar_servicio(kPython, std::move(args), 1);
    pid_ = servicio.pid;
    const std::string& linea = servicio.lineas[0];
    // A D-Bus address on a Unix socket begins with its transport name; any other first line means
    // that there is no bus to talk to.
    if (!linea.starts_with("unix:")) throw std::runtime_error("el UDisks2 de prueba no arrancó");
    direccion_ = linea;
  }
  ~UdisksFalso() {
    // kill with pid -1 would signal every process the caller may signal, hence the check. Waiting
    // after SIGTERM reaps the child, so the service has ended before its folder is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The error_code form reports a failed removal without throwing, since an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(carpeta_, ec);
  }
  // A copy would stop the same process and delete the same folder a second time.
  UdisksFalso(const UdisksFalso&) = delete;
  UdisksFalso& operator=(const UdisksFalso&) = delete;

  const std::string& direccion() const { return direccion_; }

  // "path Method" of every call, in order, GetManagedObjects left out.
  std::vector<std::string> llamadas() const {
    std::vector<std::string> todas;
    // The log is read afresh on each call, so the result covers what has been written up to that
    // moment. If the log does not exist, the list is empty.
    std::ifstream archivo(registro_());
    for (std::string linea; std::getline(archivo, linea);) {
      // Listing the objects changes nothing on a disk, so dropping it lets a test require an empty
      // list when nothing may be touched.
      if (!linea.ends_with(" GetManagedObjects")) todas.push_back(linea);
    }
    return todas;
  }

 private:
  std::filesystem::path registro_() const { return carpeta_ / "registro.txt"; }
  std::filesystem::path carpeta_;
  std::string direccion_;
  pid_t pid_ = -1;
};

// The pendrive sdb on drive K, with a mounted and an unmounted partition, and sdc1 of another drive,
// mounted too.
json escenario_base(bool puede_apagar, bool expulsable) {
  // The nesting is object path, then interface, then property, the same shape as the answer to
  // GetManagedObjects.
  json o;
  o[kBloques + "sdb"] = {{kBloque, {{"Device", "/dev/sdb"}, {"Drive", kUnidades + "K"}}}};
  o[kBloques + "sdb1"] = {{kBloque, {{"Device", "/dev/sdb1"}, {"Drive", kUnidades + "K"}}},
                          {kParticion, {{"Table", kBloques + "sdb"}}},
                          {kSistema, {{"MountPoints", {"/media/ana/DATOS"}}}}};
  // With no mount points, sdb2 must not receive an Unmount; one would show up as an extra call in
  // the exact lists the tests compare.
  o[kBloques + "sdb2"] = {{kBloque, {{"Device", "/dev/sdb2"}, {"Drive", kUnidades + "K"}}},
                          {kParticion, {{"Table", kBloques + "sdb"}}},
                          {kSistema, {{"MountPoints", json::array()}}}};
  // Drive L can be powered off and ejected, so nothing but its being another drive keeps it and
  // sdc1 out of the calls.
  o[kBloques + "sdc1"] = {{kBloque, {{"Device", "/dev/sdc1"}, {"Drive", kUnidades + "L"}}},
                          {kParticion, {{"Table", kBloques + "sdc"}}},
                          {kSistema, {{"MountPoints", {"/media/ana/OTRO"}}}}};
  o[kUnidades + "K"] = {{kUnidad, {{"CanPowerOff", puede_apagar}, {"Ejectable", expulsable}}}};
  o[kUnidades + "L"] = {{kUnidad, {{"CanPowerOff", true}, {"Ejectable", true}}}};
  // "fallos" maps a call, written as path and method, to the D-Bus error name it is answered with.
  // Empty, it refuses nothing.
  return {{"objetos", o}, {"fallos", json::object()}};
}

class Expulsion : public ::testing::Test {
 protected:
  Resultado<void> expulsar(const UdisksFalso& udisks, const std::string& disco) {
    // The guard has a name so that it lives until expulsar_disco has returned; an unnamed
    // temporary would be gone before the call.
    prueba::VariableEntorno bus("DBUS_SYSTEM_BUS_ADDRESS", udisks.direccion());
    return plataforma::expulsar_disco(disco);
  }
};

// The expected order is to unmount first, then PowerOff if the drive allows it, otherwise Eject if
// that is allowed. NotSupported from PowerOff moves on to Eject, while the other refusals stop the
// sequence and become the error text.
TEST_F(Expulsion, DesmontaLoDelPendriveYLoApagaOLoExpulsa) {
  const std::string sdb1 = kBloques + "sdb1 Unmount";
  struct Caso {
    const char* caso;
    bool puede_apagar;
    bool expulsable;
    json fallos;
    std::vector<std::string> llamadas;
    std::string error;  // empty: it may be pulled out
  };
  // A refused call is still logged. With PowerOff answered NotSupported the list therefore has
  // three entries: Unmount, the failed PowerOff and Eject. With Unmount refused it ends at that
  // one call, and the drive is left alone.
  const Caso casos[] = {
      {"se apaga", true, true, json::object(), {sdb1, kUnidades + "K PowerOff"}, ""},
      {"no se apaga: se expulsa", false, true, json::object(), {sdb1, kUnidades + "K Eject"}, ""},
      {"dice que se apaga pero no lo admite",
       true,
       true,
       {{kUnidades + "K PowerOff", "org.freedesktop.UDisks2.Error.NotSupported"}},
       {sdb1, kUnidades + "K PowerOff", kUnidades + "K Eject"},
       ""},
      // Unmounted, everything is written: nothing more can be done and nothing more is needed.
      {"ni se apaga ni se expulsa", false, false, json::object(), {sdb1}, ""},
      {"un programa usa el volumen",
       true,
       true,
       {{sdb1, "org.freedesktop.UDisks2.Error.DeviceBusy"}},
       {sdb1},
       "No se pudo expulsar el pendrive: un programa todavía usa «/media/ana/DATOS». Ciérralo y vuelve a "
       "intentarlo."},
      {"no se pudo desmontar",
       true,
       true,
       {{sdb1, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"}},
       {sdb1},
       "No se pudo expulsar el pendrive: no se pudo desmontar «/media/ana/DATOS»: Unmount falló en " +
           kBloques + "sdb1"},
      {"no se pudo apagar",
       true,
       true,
       {{kUnidades + "K PowerOff", "org.freedesktop.UDisks2.Error.Failed"}},
       {sdb1, kUnidades + "K PowerOff"},
       "No se pudo expulsar el pendrive: no se pudo apagar: PowerOff falló en " + kUnidades + "K"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.caso);
    json escenario = escenario_base(c.puede_apagar, c.expulsable);
    escenario["fallos"] = c.fallos;
    // Each case gets its own service, so its log starts empty and holds no calls from the case
    // before.
    UdisksFalso udisks(escenario);
    auto hecho = expulsar(udisks, "sdb");
    // GoogleTest builds the streamed message when the check fails, so error() is not asked of a
    // successful result.
    if (c.error.empty()) {
      EXPECT_TRUE(hecho) << hecho.error();
    } else {
      ASSERT_FALSE(hecho);
      EXPECT_EQ(hecho.error(), c.error);
    }
    // Order and number both count: a repeated call, or one to sdb2 or sdc1, fails here as well.
    EXPECT_THAT(udisks.llamadas(), ElementsAreArray(c.llamadas));
  }
}

// The file system sits on sdb itself, which has no Partition interface, so a search limited to
// partitions of the disk would miss it and power the drive off while still mounted.
TEST_F(Expulsion, UnSistemaDeArchivosSinParticionesTambienSeDesmonta) {
  json o;
  o[kBloques + "sdb"] = {{kBloque, {{"Device", "/dev/sdb"}, {"Drive", kUnidades + "K"}}},
                         {kSistema, {{"MountPoints", {"/media/ana/USB"}}}}};
  o[kUnidades + "K"] = {{kUnidad, {{"CanPowerOff", true}, {"Ejectable", false}}}};
  UdisksFalso udisks(json{{"objetos", o}});
  auto hecho = expulsar(udisks, "sdb");
  EXPECT_TRUE(hecho) << hecho.error();
  EXPECT_THAT(udisks.llamadas(), ElementsAreArray({kBloques + "sdb Unmount", kUnidades + "K PowerOff"}));
}

// The scenario has sdb and sdc1 but no sdd. The objects may be listed to find that out, and the
// drives that are present must receive no call.
TEST_F(Expulsion, UnPendriveQueYaNoEstaNoTocaNada) {
  UdisksFalso udisks(escenario_base(true, true));
  auto hecho = expulsar(udisks, "sdd");
  ASSERT_FALSE(hecho);
  EXPECT_EQ(hecho.error(), "No se encontró el pendrive «sdd»: puede que ya lo hayan retirado.");
  EXPECT_THAT(udisks.llamadas(), ::testing::IsEmpty());
}

// A bus of its own on which nobody owns the disk service, ended with this object.
class BusVacio {
 public:
  BusVacio() {
    // --nofork keeps the daemon in the process that was started, so the stored pid is the one to
    // stop later. --print-address makes it write its address to standard output, where it is read
    // back.
    auto servicio = prueba::arrancar_servicio("dbus-daemon",
                                              {"dbus-daemon", "--session", "--nofork", "--print-address"}, 1);
    pid_ = servicio.pid;
    direccion_ = servicio.lineas[0];
    if (!direccion_.starts_with("unix:")) throw std::runtime_error("dbus-daemon no arrancó");
  }
  ~BusVacio() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and wait for the same pid again.
  BusVacio(const BusVacio&) = delete;
  BusVacio& operator=(const BusVacio&) = delete;
  const std::string& direccion() const { return direccion_; }

 private:
  pid_t pid_ = -1;
  std::string direccion_;
};

// Without the disk service nothing powers the pendrive off, but the answer says whether it may be
// pulled out: yes when nothing of it is mounted, and otherwise where it still is mounted.
TEST(ExpulsionSinServicio, DiceSiSePuedeRetirar) {
  BusVacio vacio;
  // The service can be absent in two ways: no bus answers at the address, or a bus answers but has
  // no disk service on it. Both must lead to the same answers, so each check below runs once per
  // address.
  const std::string sin_bus = "unix:path=/nonexistent/vorlane-bus";
  for (const std::string& direccion : {sin_bus, vacio.direccion()}) {
    SCOPED_TRACE(direccion);
    prueba::VariableEntorno bus("DBUS_SYSTEM_BUS_ADDRESS", direccion);
    // Even with no service to list the disks, a disk that does not exist is reported as not found
    // and not as free to pull out.
    auto ausente = plataforma::expulsar_disco("sdzz");
    ASSERT_FALSE(ausente);
    EXPECT_EQ(ausente.error(), "No se encontró el pendrive «sdzz»: puede que ya lo hayan retirado.");
  }
  // The checks above need no privileges and have already run; what follows needs a real block
  // device to mount.
  if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "hace falta root para un dispositivo de bucle";

  char plantilla[] = "/tmp/vorlane-expulsion-XXXXXX";
  ASSERT_NE(::mkdtemp(plantilla), nullptr);
  const std::filesystem::path carpeta = plantilla;
  const std::filesystem::path punto = carpeta / "PENDRIVE";
  std::filesystem::create_directory(punto);
  {
    // The inner block ends both objects before the folder holding the image and the mount point is
    // deleted.
    prueba::DesmontarDebajo desmontar(carpeta);
    // 64 << 20 is 67,108,864 bytes, that is 64 MiB.
    prueba::DispositivoBucle pendrive(prueba::DispositivoBucle::Disperso{}, carpeta / "pendrive.img",
                                      64 << 20);
    prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", "-F", pendrive.ruta()});
    // The device stays mounted through the first loop and is unmounted before the second, so the
    // two loops differ in nothing but that.
    prueba::ejecutar_o_lanzar("mount", {pendrive.ruta(), punto.string()});
    for (const std::string& direccion : {sin_bus, vacio.direccion()}) {
      SCOPED_TRACE(direccion);
      prueba::VariableEntorno bus("DBUS_SYSTEM_BUS_ADDRESS", direccion);
      auto montado = plataforma::expulsar_disco(pendrive.nombre());
      ASSERT_FALSE(montado);
      // The text has to name the mount point, because the user is told to unmount it by hand.
      EXPECT_EQ(
          montado.error(),
          "No se pudo expulsar el pendrive: este sistema no tiene el servicio de discos (udisks2) que lo "
          "desmonta y lo apaga. Todavía está montado en «" +
              punto.string() +
              "»: no lo retires aún. Desmóntalo desde el administrador de archivos (o con umount) y "
              "entonces podrás retirarlo sin perder nada.");
    }
    // The loop device is still attached after this, so the success below means present but not
    // mounted, unlike the missing sdzz above.
    prueba::ejecutar_o_lanzar("umount", {punto.string()});
    for (const std::string& direccion : {sin_bus, vacio.direccion()}) {
      SCOPED_TRACE(direccion);
      prueba::VariableEntorno bus("DBUS_SYSTEM_BUS_ADDRESS", direccion);
      auto libre = plataforma::expulsar_disco(pendrive.nombre());
      EXPECT_TRUE(libre) << libre.error();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(carpeta, ec);
}

// The command takes only a disk id of the listed form; anything else reaches no bus.
TEST_F(Expulsion, ElComandoSoloAceptaUnIdDeLaLista) {
  // A working service is reachable throughout, so an id that slipped past the check would leave
  // calls in its log.
  UdisksFalso udisks(escenario_base(true, true));
  prueba::VariableEntorno bus("DBUS_SYSTEM_BUS_ADDRESS", udisks.direccion());
  // Turns the callback answer into a return value. get() blocks until the callback has delivered
  // it, which keeps promesa, captured by reference, alive for as long as the callback needs it.
  const auto llamar = [](const json& argumentos) {
    std::promise<Resultado<RespuestaJson>> promesa;
    auto futuro = promesa.get_future();
    EXPECT_TRUE(despachar(
        "expulsar", argumentos, [&promesa](Resultado<RespuestaJson> r) { promesa.set_value(std::move(r)); },
        nullptr));
    return futuro.get();
  };
  // These cover a climbing path, a full device path, capitals, an empty id and a trailing space.
  // The last is one character away from the valid sdb, so the id must match as a whole, without
  // trimming.
  for (const json& malo : {json{{"disco", "../sdb"}}, json{{"disco", "/dev/sdb"}}, json{{"disco", "SDB"}},
                           json{{"disco", ""}}, json{{"disco", "sdb "}}}) {
    auto r = llamar(malo);
    ASSERT_FALSE(r) << malo;
    EXPECT_EQ(r.error(), "No se puede expulsar: el pendrive indicado no es válido.");
  }
  // A missing argument gets its own message, different from that for an invalid id.
  auto sin = llamar(json::object());
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error(), "El comando expulsar necesita el argumento disco.");
  // This has to come before the valid call, because the log keeps growing for as long as the
  // service lives.
  EXPECT_THAT(udisks.llamadas(), ::testing::IsEmpty());

  auto bien = llamar({{"disco", "sdb"}});
  ASSERT_TRUE(bien) << bien.error();
  // Success carries no data: the answer is JSON null, which compares equal to nullptr.
  EXPECT_EQ(*bien, nullptr);
  EXPECT_THAT(udisks.llamadas(), ElementsAreArray({kBloques + "sdb1 Unmount", kUnidades + "K PowerOff"}));
}

}  // namespace
}  // namespace vorlane
