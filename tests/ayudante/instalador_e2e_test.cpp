// The built program in mode `windows` on a loop device: the real parted, partx, mkfs.fat and wipefs
// work on the device. This kernel cannot mount FAT, UDF or ISO 9660, so stand-in mount and umount
// mount the FAT32 partition with fusefat and present the files of the ISO's loop device extracted with
// 7z. The pendrive is checked afterwards from outside with sfdisk, fsck.fat and mtools.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apoyo/bucle.h"
#include "apoyo/datos_prueba.h"
#include "apoyo/montajes.h"
#include "apoyo/registros.h"
#include "apoyo/sustitutos.h"
#include "nucleo/texto.h"
#include "plataforma/proceso.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::DesmontarDebajo;
using prueba::DispositivoBucle;
using prueba::escribir_archivo;
using prueba::esta_montado;
using prueba::leer_archivo;
using prueba::MontajeDeUsuario;
using prueba::registros_de;
using prueba::Sustitutos;
using prueba::VariableEntorno;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint64_t kTamanoPendrive = 96ULL * 1024 * 1024;

std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> lista;
  std::istringstream entrada(texto);
  for (std::string linea; std::getline(entrada, linea);) lista.push_back(linea);
  return lista;
}

class InstaladorEnBucle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!prueba::puede_crear_bucles()) GTEST_SKIP() << "los dispositivos de bucle necesitan root";
    fs::create_directories(tmp_);
    fs::create_directories(estado_);
    usb_.emplace(temporal_ / "usb.img", kTamanoPendrive, '\xa5', 512, true);
    sustitutos_.emplace();
    desmontar_.emplace(temporal_.ruta());
    prueba::lsblk_que_lista(*sustitutos_, usb_->nombre(), kTamanoPendrive);
    poner_montaje();
  }

  // mount: "-t vfat … {partition} {folder}" runs fusefat in the foreground, kept in the background
  // (read-only for "-o ro,…"); "-o ro,nosuid,nodev,noexec /dev/loopN {folder}" extracts the ISO that the
  // loop device holds into the folder. umount undoes either, and passes an ISO the user had mounted (a tmpfs
  // standing in for it) to the real umount. Every call is logged. A script `al-soltar` in the state folder
  // runs once, right after the pendrive's volume is first let go: what the pendrive loses between the copy
  // and the check.
  void poner_montaje() {
    const std::string registro = "registro='" + (estado_ / "registro").string() + "'\n";
    const std::string estado = "estado='" + estado_.string() + "'\n";
    sustitutos_->poner("mount", registro + estado + R"sh(for a do origen=$carpeta; carpeta=$a; done
echo "mount $*" >> "$registro"
case " $* " in
*" -t vfat "*)
  modo=rw+; case " $* " in *" -o ro,"*) modo=ro ;; esac
  fusefat -f -o $modo "$origen" "$carpeta" </dev/null >/dev/null 2>&1 &
  echo $! > "$estado/$(basename "$carpeta").pid"
  i=0
  until grep -q " $carpeta fuse" /proc/self/mounts; do
    i=$((i+1)); [ $i -gt 600 ] && { echo "mount: fusefat no montó" >&2; exit 32; }; sleep 0.05
  done ;;
*" -o ro,nosuid,nodev,noexec /dev/loop"*)
  [ -f "$estado/iso-falla" ] && { echo "mount: $carpeta: wrong fs type, bad option, bad superblock on /dev/loop9." >&2; exit 32; }
  cat "$origen" > "$estado/iso-leida" && 7z x -y -o"$carpeta" "$estado/iso-leida" >/dev/null 2>&1 ||
    { rm -f "$estado/iso-leida"; echo "mount: no se pudo leer $origen" >&2; exit 32; }
  rm -f "$estado/iso-leida" ;;
*) echo "mount: inesperado: $*" >&2; exit 1 ;;
esac)sh");
    sustitutos_->poner("umount", registro + estado + R"sh(for a do carpeta=$a; done
echo "umount $carpeta" >> "$registro"
pid="$estado/$(basename "$carpeta").pid"
if [ -f "$pid" ]; then
  fusermount -u "$carpeta" || exit 32
  p=$(cat "$pid"); rm -f "$pid"; i=0
  # fusefat writes out what it holds once unmounted; wait until it has ended (it stays a zombie).
  while [ -e /proc/$p ] && [ "$(cut -d' ' -f3 /proc/$p/stat)" != Z ]; do
    i=$((i+1)); [ $i -gt 600 ] && { echo "umount: fusefat no terminó" >&2; exit 32; }; sleep 0.05
  done
  if [ -f "$estado/al-soltar" ]; then sh "$estado/al-soltar" || exit 32; rm -f "$estado/al-soltar"; fi
elif grep -q " $carpeta tmpfs " /proc/self/mounts; then
  exec /usr/bin/umount "$carpeta"
else
  case "$carpeta" in
  *vorlane-usb-*-iso-*) rm -rf "$carpeta"/* "$carpeta"/.[!.]* ;;
  *) echo "umount: inesperado: $*" >&2; exit 32 ;;
  esac
fi)sh");
    sustitutos_->poner("sync", registro + "echo sync >> \"$registro\"\nexec /usr/bin/sync");
  }

  void archivo(const std::string& relativa, const std::string& contenido) {
    fs::create_directories((arbol_ / relativa).parent_path());
    escribir_archivo(arbol_ / relativa, contenido);
  }

  // A Windows-like installation tree, as UDF and ISO 9660, as Windows ISOs are.
  fs::path hacer_iso() {
    const fs::path iso = temporal_ / "windows.iso";
    prueba::ejecutar_o_lanzar("genisoimage",
                              {"-quiet", "-udf", "-J", "-r", "-o", iso.string(), arbol_.string()});
    return iso;
  }

  void arbol_de_windows() {
    archivo("setup.exe", prueba::imagen_de(70'000, 1));
    archivo("autorun.inf", "[AutoRun]\r\nopen=setup.exe\r\n");
    archivo(".oculto", "oculto");
    archivo("boot/bcd", prueba::imagen_de(262'144, 2));
    archivo("boot/es-es/bootsect.exe.mui", prueba::imagen_de(5000, 3));
    archivo("efi/microsoft/boot/efisys.bin", prueba::imagen_de(1'474'560, 4));
    archivo("sources/boot.wim", prueba::imagen_de(3 * 1024 * 1024 + 17, 5));
    archivo("sources/install.wim", prueba::imagen_de(9 * 1024 * 1024 + 5, 6));  // below 4 GiB: copied
    archivo("sources/vacio.dll", "");
    fs::create_directories(arbol_ / "support/vacia");
  }

  struct Salida {
    int codigo;
    std::vector<nlohmann::json> registros;
  };

  // The helper on the pendrive, or on every device of `discos` when given.
  Salida ejecutar_ayudante(const fs::path& iso, const std::vector<std::string>& discos = {}) {
    const fs::path progreso = temporal_ / "progreso.jsonl";
    escribir_archivo(progreso, "");
    std::vector<std::string> argumentos{"--ayudante", "--modo", "windows", "--origen", iso.string()};
    for (const auto& disco : discos.empty() ? std::vector{usb_->nombre()} : discos) {
      argumentos.emplace_back("--disco");
      argumentos.push_back(disco);
    }
    argumentos.insert(argumentos.end(), {"--progreso", progreso.string()});
    auto r = plataforma::lanzar_y_esperar(VORLANE_EJECUTABLE, argumentos);
    EXPECT_TRUE(r.has_value());
    return {r ? r->codigo : -1, registros_de(progreso)};
  }

  // The device the checks look at: the pendrive, unless another is named.
  const DispositivoBucle& revisado() const { return revisado_ != nullptr ? *revisado_ : *usb_; }
  std::string particion() const { return revisado().ruta() + "p1"; }

  // Runs a checking tool on the pendrive; its output.
  static std::string comprobar(const std::string& herramienta, const std::vector<std::string>& argumentos) {
    auto r = plataforma::lanzar_y_esperar(herramienta, argumentos);
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r ? r->codigo : -1, 0) << herramienta << ": " << (r ? r->errores + r->salida : r.error());
    return r ? r->salida : "";
  }

  // One active partition of type 0x0c from sector 2048 (1 MiB) to the end, holding a sound FAT32
  // labelled WINUSB.
  void comprobar_particion() {
    const auto volcado = lineas(comprobar("sfdisk", {"--dump", revisado().ruta()}));
    std::vector<std::string> particiones;
    for (const auto& linea : volcado) {
      if (!empieza_con(linea, revisado().ruta() + "p")) continue;
      std::string compacta;  // blanks in runs, as sfdisk aligns its columns
      for (const char c : linea) {
        if (c != ' ' || compacta.empty() || compacta.back() != ' ') compacta += c;
      }
      particiones.push_back(compacta);
    }
    const std::uint64_t sectores = kTamanoPendrive / 512 - 2048;
    EXPECT_THAT(particiones, ElementsAre(particion() + " : start= 2048, size= " + std::to_string(sectores) +
                                         ", type=c, bootable"));
    comprobar("fsck.fat", {"-n", particion()});
    EXPECT_THAT(comprobar("mlabel", {"-i", particion(), "-s", "::"}), HasSubstr("WINUSB"));
  }

  // What the pendrive holds, folders ending in "/". mdir finds nothing at all on an empty volume.
  std::set<std::string> contenido_pendrive() {
    auto r = plataforma::lanzar_y_esperar("mdir", {"-i", particion(), "-/", "-b", "-a", "::"});
    EXPECT_TRUE(r.has_value());
    std::set<std::string> halladas;
    for (const auto& l : lineas(r ? r->salida : "")) {
      const auto linea = recortar(l);
      if (empieza_con(linea, "::/")) halladas.insert(std::string(linea.substr(3)));
    }
    return halladas;
  }

  // Every folder and file of the tree is on the pendrive, with its bytes, and nothing else is.
  void comprobar_copia() {
    std::set<std::string> esperadas;
    for (const auto& e : fs::recursive_directory_iterator(arbol_)) {
      esperadas.insert(e.path().lexically_relative(arbol_).generic_string() + (e.is_directory() ? "/" : ""));
    }
    EXPECT_EQ(contenido_pendrive(), esperadas);
    for (const auto& relativa : esperadas) {
      if (relativa.ends_with("/")) continue;
      EXPECT_EQ(comprobar("mtype", {"-i", particion(), "::/" + relativa}), leer_archivo(arbol_ / relativa))
          << relativa;
    }
  }

  // Nothing of the program's run is left in the temporary folder: no mount folder, no file.
  void comprobar_temporal_vacio() {
    std::vector<std::string> restos;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      const std::string nombre = e.path().filename().string();
      if (empieza_con(nombre, "vorlane-usb-")) restos.push_back(nombre);
    }
    EXPECT_THAT(restos, ::testing::IsEmpty());
  }

  // No loop device reads a file of the test's folder but the pendrives the test attached: the one the
  // helper made for the ISO went with the helper's last hold on it (a moment later, at most).
  void comprobar_sin_bucles_propios() const {
    std::set<std::string> propios;
    for (int intento = 0; intento < 100; ++intento) {
      propios.clear();
      for (const auto& e : fs::directory_iterator("/sys/block")) {
        const std::string respaldo(recortar(leer_archivo(e.path() / "loop/backing_file")));
        if (empieza_con(respaldo, temporal_.ruta().string() + "/") && !respaldo.ends_with(".img"))
          propios.insert(respaldo);
      }
      if (propios.empty()) return;
      ::usleep(50'000);
    }
    EXPECT_THAT(propios, ::testing::IsEmpty());
  }

  std::vector<std::string> registro_montajes() const { return lineas(leer_archivo(estado_ / "registro")); }

  CarpetaTemporal temporal_;
  fs::path tmp_ = temporal_ / "tmp";
  fs::path estado_ = temporal_ / "estado";
  fs::path arbol_ = temporal_ / "arbol";
  VariableEntorno tmpdir_{"TMPDIR", tmp_.string()};
  std::optional<DispositivoBucle> usb_;
  const DispositivoBucle* revisado_ = nullptr;
  std::optional<Sustitutos> sustitutos_;
  std::optional<DesmontarDebajo> desmontar_;

  void TearDown() override {
    // Mounts first, then the stand-ins, then the loop device; the folder goes last.
    desmontar_.reset();
    sustitutos_.reset();
    usb_.reset();
  }
};

std::vector<std::string> etapas(const std::vector<nlohmann::json>& registros) {
  std::vector<std::string> lista;
  for (const auto& r : registros) {
    const std::string etapa = r["etapa"];
    if (lista.empty() || lista.back() != etapa) lista.push_back(etapa);
  }
  return lista;
}

TEST_F(InstaladorEnBucle, UnaIsoDeWindowsDaUnPendriveFat32ArrancableConCadaArchivo) {
  arbol_de_windows();
  const auto salida = ejecutar_ayudante(hacer_iso());
  ASSERT_FALSE(salida.registros.empty());
  ASSERT_EQ(salida.codigo, 0) << salida.registros.back().dump();

  EXPECT_THAT(etapas(salida.registros),
              ElementsAre("preparando", "copiando", "terminando", "verificando", "listo"));
  EXPECT_EQ(salida.registros.front()["texto"], "Borrando y formateando el pendrive…");
  const std::uint64_t total =
      70'000u + 27 + 6 + 262'144 + 5000 + 1'474'560 + 3 * 1024 * 1024 + 17 + 9 * 1024 * 1024 + 5;
  const auto terminando = std::find_if(salida.registros.begin(), salida.registros.end(),
                                       [](const auto& r) { return r["etapa"] == "terminando"; });
  ASSERT_NE(terminando, salida.registros.begin());
  const auto& ultimo_avance = *(terminando - 1);
  EXPECT_EQ(ultimo_avance["hecho"], ultimo_avance["total"]);
  EXPECT_EQ(ultimo_avance["total"].get<std::uint64_t>(), total);
  // Every file is read back, the whole count last, right before the final record.
  const auto& ultima_lectura = *(salida.registros.end() - 2);
  EXPECT_EQ(ultima_lectura["etapa"], "verificando");
  EXPECT_EQ(ultima_lectura["hecho"].get<std::uint64_t>(), total);
  EXPECT_EQ(ultima_lectura["total"].get<std::uint64_t>(), total);

  // The ISO is opened before the pendrive is touched; the pendrive is let go, mounted again read-only
  // to read it back and let go again before the ISO, and everything is flushed after both.
  const auto montajes = registro_montajes();
  ASSERT_EQ(montajes.size(), 7u);
  EXPECT_THAT(montajes[0], ::testing::MatchesRegex("mount -o ro,nosuid,nodev,noexec /dev/loop[0-9]+ " +
                                                   tmp_.string() + "/vorlane-usb-[0-9]+-iso-.*"));
  EXPECT_THAT(montajes[1], HasSubstr("-t vfat -o utf8,nosuid,nodev,noexec " + particion() + " " +
                                     tmp_.string() + "/vorlane-usb-"));
  EXPECT_THAT(montajes[2], HasSubstr("-pendrive-"));
  EXPECT_THAT(montajes[2], ::testing::StartsWith("umount "));
  EXPECT_THAT(montajes[3], HasSubstr("-t vfat -o ro,utf8,nosuid,nodev,noexec " + particion() + " " +
                                     tmp_.string() + "/vorlane-usb-"));
  EXPECT_THAT(montajes[4], HasSubstr("-pendrive-"));
  EXPECT_THAT(montajes[4], ::testing::StartsWith("umount "));
  EXPECT_THAT(montajes[5], HasSubstr("-iso-"));
  EXPECT_THAT(montajes[5], ::testing::StartsWith("umount "));
  EXPECT_EQ(montajes[6], "sync");

  comprobar_particion();
  comprobar_copia();
  comprobar_temporal_vacio();
  comprobar_sin_bucles_propios();
}

// Two pendrives from one mount of the ISO, one after the other, each with its own records, partition
// and files.
TEST_F(InstaladorEnBucle, DosPendrivesDesdeUnSoloMontajeDeLaIso) {
  arbol_de_windows();
  DispositivoBucle otro(temporal_ / "otro.img", kTamanoPendrive, '\x3c', 512, true);
  prueba::lsblk_que_lista_varios(*sustitutos_,
                                 {{usb_->nombre(), kTamanoPendrive}, {otro.nombre(), kTamanoPendrive}});
  const auto salida = ejecutar_ayudante(hacer_iso(), {otro.nombre(), usb_->nombre()});
  ASSERT_FALSE(salida.registros.empty());
  EXPECT_EQ(salida.codigo, 0) << salida.registros.back().dump();
  EXPECT_EQ(salida.registros.back(),
            (nlohmann::json{{"etapa", "listo"}, {"texto", "2 de 2 pendrives listos"}}));
  for (const auto* disco : {&otro, &*usb_}) {
    SCOPED_TRACE(disco->nombre());
    std::vector<nlohmann::json> suyos;
    for (const auto& r : salida.registros) {
      if (r.value("disco", "") == disco->nombre()) suyos.push_back(r);
    }
    EXPECT_THAT(etapas(suyos), ElementsAre("preparando", "copiando", "terminando", "verificando", "listo"));
    revisado_ = disco;
    comprobar_particion();
    comprobar_copia();
  }
  revisado_ = nullptr;
  // The ISO was mounted once and let go at the end.
  const auto montajes = registro_montajes();
  EXPECT_EQ(std::count_if(montajes.begin(), montajes.end(),
                          [](const std::string& m) { return m.starts_with("mount -o ro,nosuid,"); }),
            1);
  comprobar_temporal_vacio();
}

// Random bytes from a fixed seed: a run of them is found nowhere else on the pendrive.
std::string unicos(std::size_t tamano) {
  std::mt19937 generador(20261217);
  std::string texto(tamano, '\0');
  for (auto& c : texto) c = static_cast<char>(generador() & 0xff);
  return texto;
}

// What the pendrive loses between the copy and the check, done behind the program's back right after
// the volume is let go, and the sentence that names it. The pendrive is then not reported ready, and
// nothing stays mounted.
TEST_F(InstaladorEnBucle, UnArchivoQueElPendriveNoGuardoBienSeNombraYNoQuedaListo) {
  const std::string dato = unicos(200'000);
  // The bytes the changed one sits in, as hexadecimal, to find them on the device.
  std::string aguja;
  for (std::size_t i = 100'000; i < 100'064; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    aguja += kHex[(static_cast<unsigned char>(dato[i]) >> 4) & 0xf];
    aguja += kHex[static_cast<unsigned char>(dato[i]) & 0xf];
  }
  struct Caso {
    std::string caso;
    std::string al_soltar;  // run by the stand-in umount
    std::string texto;
  };
  const std::string imagen = (temporal_ / "usb.img").string();
  const std::string corto = (temporal_ / "corto").string();
  escribir_archivo(corto, dato.substr(0, 5000));
  const Caso casos[] = {
      // One byte changed on the device itself, behind the partition's cache: the cache is written out
      // (so that it cannot put the byte back) and filled again while a process holds the partition open,
      // as udev or a desktop may, so that it outlives the unmount. Only a read that reaches the
      // pendrive sees the change.
      {"un byte cambiado en el pendrive",
       "/usr/bin/sync\nsh -c 'exec sleep 120' 3<" + particion() +
           " </dev/null >/dev/null 2>&1 &\necho $! > '" + (estado_ / "retiene").string() +
           "'\ndd if=" + particion() +
           " of=/dev/null bs=1M status=none\npython3 -c \"import sys\np, a = sys.argv[1], "
           "bytes.fromhex(sys.argv[2])\nd = open(p, "
           "'rb').read()\n"
           "i = d.find(a)\nassert i > 0 and d.find(a, i + 1) < 0\nf = open(p, 'r+b'); f.seek(i); "
           "f.write(bytes([d[i] ^ 1]))\" '" +
           imagen + "' " + aguja,
       "El pendrive no guardó bien los archivos: al leerlos de nuevo, sources\\unico.dat no coincide. Prueba "
       "con otro pendrive."},
      {"un archivo que ya no está", "mdel -i " + particion() + " ::/sources/unico.dat",
       "El pendrive no guardó bien los archivos: al leerlos de nuevo, sources\\unico.dat no se pudo abrir "
       "(No such file or directory (os error 2)). Prueba con otro pendrive."},
      {"un archivo cortado", "mcopy -o -i " + particion() + " '" + corto + "' ::/sources/unico.dat",
       "El pendrive no guardó bien los archivos: al leerlos de nuevo, sources\\unico.dat está incompleto. "
       "Prueba con otro pendrive."},
  };
  arbol_de_windows();
  archivo("sources/unico.dat", dato);
  const fs::path iso = hacer_iso();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.caso);
    escribir_archivo(estado_ / "registro", "");
    escribir_archivo(estado_ / "al-soltar", caso.al_soltar + "\n");
    const auto salida = ejecutar_ayudante(iso);
    if (fs::exists(estado_ / "retiene")) {
      ::kill(std::stoi(leer_archivo(estado_ / "retiene")), SIGKILL);
      fs::remove(estado_ / "retiene");
    }
    ASSERT_FALSE(salida.registros.empty());
    EXPECT_EQ(salida.codigo, 1);
    EXPECT_FALSE(fs::exists(estado_ / "al-soltar"));
    EXPECT_THAT(etapas(salida.registros),
                ElementsAre("preparando", "copiando", "terminando", "verificando", "error"));
    EXPECT_EQ(salida.registros.back()["texto"], caso.texto);
    // The read-only volume is let go too, then the ISO, then the flush.
    const auto montajes = registro_montajes();
    ASSERT_EQ(montajes.size(), 7u);
    EXPECT_THAT(montajes[3], HasSubstr("-t vfat -o ro,"));
    EXPECT_THAT(montajes[4], ::testing::StartsWith("umount "));
    EXPECT_THAT(montajes[4], HasSubstr("-pendrive-"));
    EXPECT_EQ(montajes[6], "sync");
    comprobar_temporal_vacio();
  }
}

// A Linux ISO chosen on the Windows card is looked into before anything is erased: the pendrive keeps
// every byte it had, and the ISO is unmounted again.
TEST_F(InstaladorEnBucle, UnaIsoQueNoEsDeWindowsSeRechazaSinTocarElPendrive) {
  archivo("casper/vmlinuz", prueba::imagen_de(10'000, 7));
  archivo("boot/grub/grub.cfg", "menuentry");
  const auto salida = ejecutar_ayudante(hacer_iso());
  EXPECT_EQ(salida.codigo, 1);
  EXPECT_THAT(etapas(salida.registros), ElementsAre("error"));
  EXPECT_EQ(
      salida.registros.back()["texto"],
      "Esa ISO no parece ser de Windows (no tiene la carpeta «sources»). Para otros sistemas elige «Otro "
      "archivo ISO».");
  const auto montajes = registro_montajes();
  ASSERT_EQ(montajes.size(), 2u);
  EXPECT_THAT(montajes[0], HasSubstr("mount -o ro,nosuid,nodev,noexec /dev/loop"));
  EXPECT_THAT(montajes[1], HasSubstr("-iso-"));
  EXPECT_THAT(montajes[1], ::testing::StartsWith("umount "));
  EXPECT_TRUE(usb_->contenido() == std::string(kTamanoPendrive, '\xa5'));
  comprobar_temporal_vacio();
}

TEST_F(InstaladorEnBucle, UnaIsoQueNoSePuedeMontarNoTocaElPendrive) {
  arbol_de_windows();
  escribir_archivo(estado_ / "iso-falla", "");
  const auto salida = ejecutar_ayudante(hacer_iso());
  EXPECT_EQ(salida.codigo, 1);
  EXPECT_THAT(etapas(salida.registros), ElementsAre("error"));
  EXPECT_THAT(salida.registros.back()["texto"].get<std::string>(),
              ::testing::MatchesRegex("No se pudo abrir la ISO para leer sus archivos: .* No se tocó nada\\. "
                                      "\\(Detalle: mount falló: mount: .*: wrong fs type, bad "
                                      "option, bad superblock on /dev/loop9\\.\\)"));
  const auto montajes = registro_montajes();
  ASSERT_EQ(montajes.size(), 1u);
  EXPECT_THAT(montajes[0], HasSubstr("mount -o ro,nosuid,nodev,noexec /dev/loop"));
  EXPECT_TRUE(usb_->contenido() == std::string(kTamanoPendrive, '\xa5'));
  comprobar_temporal_vacio();
}

// Another ISO put at the path after the helper opened and checked the ISO, right before the mount (a
// stand-in losetup does it when the helper asks it for the loop devices): the pendrive gets the files of
// the ISO that was checked, and none of the other.
TEST_F(InstaladorEnBucle, OtraIsoPuestaEnSuRutaTrasAbrirlaNoLlegaAlPendrive) {
  const fs::path otro_arbol = temporal_ / "otro-arbol";
  fs::create_directories(otro_arbol / "sources");
  escribir_archivo(otro_arbol / "sources/boot.wim", "otro boot.wim");
  escribir_archivo(otro_arbol / "intruso.txt", "no estaba en la ISO revisada");
  const fs::path otra = temporal_ / "otra.iso";
  prueba::ejecutar_o_lanzar("genisoimage",
                            {"-quiet", "-udf", "-J", "-r", "-o", otra.string(), otro_arbol.string()});
  arbol_de_windows();
  sustitutos_->poner("losetup", "al_listar='" + (estado_ / "al-listar").string() +
                                    "'\nif [ -f \"$al_listar\" ]; then sh \"$al_listar\" || exit 1; rm -f "
                                    "\"$al_listar\"; fi\nexec /usr/sbin/losetup \"$@\"");
  struct Caso {
    const char* nombre;
    std::string cambio;
  };
  const std::string ruta = (temporal_ / "windows.iso").string();
  const Caso casos[] = {
      {"renombrada", "mv '" + ruta + "' '" + ruta + ".vieja'\ncp '" + otra.string() + "' '" + ruta + "'"},
      {"borrada", "rm '" + ruta + "'\ncp '" + otra.string() + "' '" + ruta + "'"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    escribir_archivo(estado_ / "registro", "");
    escribir_archivo(estado_ / "al-listar", caso.cambio + "\n");
    const auto salida = ejecutar_ayudante(hacer_iso());
    ASSERT_FALSE(salida.registros.empty());
    EXPECT_EQ(salida.codigo, 0) << salida.registros.back().dump();
    EXPECT_FALSE(fs::exists(estado_ / "al-listar"));  // the path was changed
    comprobar_copia();
    comprobar_temporal_vacio();
    comprobar_sin_bucles_propios();
  }
}

TEST_F(InstaladorEnBucle, UnaIsoQueElUsuarioYaMontoSeUsaDondeEstaYSeDesmontaAlFinal) {
  arbol_de_windows();
  const fs::path iso = hacer_iso();
  // This kernel mounts no ISO 9660 or UDF: the ISO's files go on an ext4 volume of a loop device of its
  // own, mounted for real, and a stand-in losetup lists that device (by its number) as reading the ISO's
  // file (by its file system and inode).
  const fs::path volumen = temporal_ / "adjunta.ext4";
  prueba::escribir_archivo(volumen, "");
  fs::resize_file(volumen, 64ULL << 20);
  prueba::ejecutar_o_lanzar("mkfs.ext4", {"-q", "-d", arbol_.string(), volumen.string()});
  DispositivoBucle adjunta(DispositivoBucle::Disperso{}, temporal_ / "adjunta.img", 64ULL << 20);
  prueba::ejecutar_o_lanzar(
      "dd", {"if=" + volumen.string(), "of=" + adjunta.ruta(), "bs=1M", "status=none", "conv=fsync"});
  const fs::path montada = temporal_ / "montada";
  fs::create_directories(montada);
  // The real mount: the stand-in only knows the helper's own mounts.
  prueba::ejecutar_o_lanzar("/usr/bin/mount", {adjunta.ruta(), montada.string()});
  fs::remove(montada / "lost+found");  // ext4's own folder, which no ISO has
  const std::string numero(recortar(leer_archivo("/sys/block/" + adjunta.nombre() + "/dev")));
  struct stat st {};
  ASSERT_EQ(::stat(iso.c_str(), &st), 0);
  sustitutos_->poner("losetup", "if [ \"$1\" = -l ]; then echo \" " + numero + "  " +
                                    std::to_string(major(st.st_dev)) + ":" +
                                    std::to_string(minor(st.st_dev)) + "  " + std::to_string(st.st_ino) +
                                    "\"; exit 0; fi\nexec /usr/sbin/losetup \"$@\"");

  const auto salida = ejecutar_ayudante(iso);
  ASSERT_FALSE(salida.registros.empty());
  ASSERT_EQ(salida.codigo, 0) << salida.registros.back().dump();

  const auto montajes = registro_montajes();
  EXPECT_TRUE(std::none_of(montajes.begin(), montajes.end(), [](const std::string& l) {
    return l.find("-o ro,nosuid,nodev,noexec") != std::string::npos;
  }));
  EXPECT_FALSE(esta_montado(montada));
  comprobar_particion();
  comprobar_copia();
  comprobar_temporal_vacio();
}

// A file system that only calls itself the ISO's loop device (its source text, which whoever mounts it
// chooses) is neither read as the ISO nor unmounted: the ISO is mounted anew and the impostor stays.
TEST_F(InstaladorEnBucle, UnMontajeQueSoloSeLlamaComoLaIsoNoSeUsaNiSeDesmonta) {
  arbol_de_windows();
  const std::string iso = leer_archivo(hacer_iso());
  DispositivoBucle adjunta(temporal_ / "adjunta.iso", iso.size());
  escribir_archivo(temporal_ / "adjunta.iso", iso);
  const fs::path impostor = temporal_ / "impostor";
  MontajeDeUsuario montaje(adjunta.ruta(), impostor);
  ASSERT_TRUE(montaje.montado());
  escribir_archivo(impostor / "sources/boot.wim", "no es la ISO");

  const auto salida = ejecutar_ayudante(temporal_ / "adjunta.iso");
  ASSERT_FALSE(salida.registros.empty());
  ASSERT_EQ(salida.codigo, 0) << salida.registros.back().dump();

  const auto montajes = registro_montajes();
  EXPECT_THAT(montajes, ::testing::Contains(HasSubstr("mount -o ro,nosuid,nodev,noexec /dev/loop")));
  EXPECT_THAT(montajes, ::testing::Not(::testing::Contains("umount " + impostor.string())));
  EXPECT_TRUE(esta_montado(impostor));
  comprobar_copia();
}

}  // namespace
}  // namespace vorlane
