/*
 * Builds a fake sysfs and procfs for each test and checks which disks the running system rests on,
 * which lie under a given file, and which mmc devices count as SD cards. A test first adds
 * devices, then the mounts, swaps, loops or files that use them, and hands raiz() to the code
 * under test, which follows links and device numbers inside that tree. Two tests pass such sets on
 * to leer_lsblk, where a system disk is left out and an SD card let in.
 */
#include "plataforma/discos/linux/discos_del_sistema.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apoyo/sustitutos.h"
#include "plataforma/discos/linux/textos/lsblk.h"

namespace vorlane::plataforma {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using Nombres = std::set<std::string>;

// A sysfs and procfs in a temporary folder, laid out as the kernel lays them out: devices under
// devices/…/block/<disk>[/<partition>], and block/<name>, class/block/<name> and
// dev/block/<major>:<minor> as relative links to them.
class ArbolFalso {
 public:
  ArbolFalso() {
    fs::create_directories(sys() / "block");
    fs::create_directories(sys() / "class" / "block");
    fs::create_directories(sys() / "dev" / "block");
    fs::create_directories(proc() / "self");
    // Both files exist from the start, so a tree without mounts or swap still has something to
    // read; montaje and swap only append. swaps begins with the column titles, as the real one
    // does.
    escribir(proc() / "self" / "mountinfo", "");
    escribir(proc() / "swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
  }

  RaizSistema raiz() const { return {sys(), proc()}; }
  const CarpetaTemporal& carpeta() const { return carpeta_; }

  void disco(const std::string& nombre, dev_t numero, const std::string& tipo_tarjeta = "") {
    const auto dir = sys() / "devices" / "pci0000:00" / "block" / nombre;
    registrar(nombre, dir, numero);
    enlazar(sys() / "block" / nombre, dir);
    if (!tipo_tarjeta.empty()) {
      fs::create_directories(dir / "device");
      escribir(dir / "device" / "type", tipo_tarjeta + "\n");
    }
  }

  void particion(const std::string& disco, const std::string& nombre, dev_t numero) {
    // The directory sits inside the disk's own, which is how a partition leads back to its disk.
    // The disk must have been added before: at() throws if it is missing.
    const auto dir = dirs_.at(disco) / nombre;
    registrar(nombre, dir, numero);
    escribir(dir / "partition", "1\n");
  }

  // A device-mapper or md device resting on `esclavos`.
  void virtual_sobre(const std::string& nombre, dev_t numero, const std::vector<std::string>& esclavos) {
    const auto dir = sys() / "devices" / "virtual" / "block" / nombre;
    registrar(nombre, dir, numero);
    enlazar(sys() / "block" / nombre, dir);
    fs::create_directories(dir / "slaves");
    // Each one must already be registered, so a stack is built from the bottom up: sdb1, then
    // dm-1, then dm-2.
    for (const auto& esclavo : esclavos) enlazar(dir / "slaves" / esclavo, dirs_.at(esclavo));
  }

  void bucle(const std::string& nombre, dev_t numero, const fs::path& respaldo) {
    // No slaves: what a loop device rests on is told only by its backing_file.
    virtual_sobre(nombre, numero, {});
    fs::create_directories(dirs_.at(nombre) / "loop");
    escribir(dirs_.at(nombre) / "loop" / "backing_file", respaldo.string() + "\n");
  }

  void montaje(dev_t numero, const std::string& punto, const std::string& origen,
               const std::string& tipo = "ext4") {
    static int id = 20;
    // With number 8:2, punto / and origen /dev/sda2, the first line written reads "21 1 8:2 / /
    // rw,relatime shared:1 - ext4 /dev/sda2 rw". Type and source come after the lone dash because
    // the optional fields before it vary in number.
    std::ofstream(proc() / "self" / "mountinfo", std::ios::app)
        << ++id << " 1 " << major(numero) << ':' << minor(numero) << " / " << punto
        << " rw,relatime shared:1 - " << tipo << ' ' << origen << " rw\n";
  }

  void swap(const fs::path& ruta, const std::string& tipo) {
    // The path goes in as given, so a caller must write a blank in it as \040, the way the kernel
    // does.
    std::ofstream(proc() / "swaps", std::ios::app)
        << ruta.string() << "\t\t\t\t" << tipo << "\t1048572\t\t0\t\t-2\n";
  }

  // A block device node in the temporary folder with the given number, as a mount source or a swap
  // partition names it. Nothing ever opens it.
  fs::path nodo(const std::string& nombre, dev_t numero) const {
    const auto ruta = carpeta_ / ("dev-" + nombre);
    if (::mknod(ruta.c_str(), S_IFBLK | 0600, numero) != 0)
      throw std::runtime_error("mknod " + ruta.string());
    return ruta;
  }

  // The number of the real file system that holds the temporary folder, mapped onto `particion`: a
  // file written there counts as stored on that partition.
  dev_t guardar_en(const std::string& particion) {
    struct stat datos {};
    ::stat(carpeta_.ruta().c_str(), &datos);
    const auto enlace = sys() / "dev" / "block" / numero_texto(datos.st_dev);
    // The real number may coincide with a made-up one such as 8:2, or may have been mapped before;
    // creating the link over an existing one would throw.
    fs::remove(enlace);
    enlazar(enlace, dirs_.at(particion));
    return datos.st_dev;
  }

 private:
  fs::path sys() const { return carpeta_ / "sys"; }
  fs::path proc() const { return carpeta_ / "proc"; }

  static std::string numero_texto(dev_t numero) {
    return std::to_string(major(numero)) + ":" + std::to_string(minor(numero));
  }

  static void escribir(const fs::path& ruta, const std::string& texto) { std::ofstream(ruta) << texto; }

  static void enlazar(const fs::path& enlace, const fs::path& destino) {
    fs::create_directories(enlace.parent_path());
    // The target is relative to the folder of the link, so sys/block/sda points to
    // ../devices/pci0000:00/block/sda.
    fs::create_directory_symlink(fs::relative(destino, enlace.parent_path()), enlace);
  }

  // Every device of the tree passes through here, so each can be found both by name and by
  // major:minor.
  void registrar(const std::string& nombre, const fs::path& dir, dev_t numero) {
    fs::create_directories(dir);
    dirs_[nombre] = dir;
    enlazar(sys() / "class" / "block" / nombre, dir);
    enlazar(sys() / "dev" / "block" / numero_texto(numero), dir);
  }

  CarpetaTemporal carpeta_;
  // Maps a device name to its directory under devices. registrar fills it, and it is read when a
  // later device or file is placed on an earlier one, hence the order of calls.
  std::map<std::string, fs::path> dirs_;
};

// An internal disk sda (sda1 /boot/efi, sda2, sda3) and two USB disks sdb (sdb1) and sdc (sdc1).
void discos_de_siempre(ArbolFalso& arbol) {
  arbol.disco("sda", makedev(8, 0));
  arbol.particion("sda", "sda1", makedev(8, 1));
  arbol.particion("sda", "sda2", makedev(8, 2));
  arbol.particion("sda", "sda3", makedev(8, 3));
  arbol.disco("sdb", makedev(8, 16));
  arbol.particion("sdb", "sdb1", makedev(8, 17));
  arbol.disco("sdc", makedev(8, 32));
  arbol.particion("sdc", "sdc1", makedev(8, 33));
}

bool contiene_disco(const Nombres& nombres, const std::string& disco) { return nombres.contains(disco); }

TEST(DiscosDelSistema, CadaFormaEnQueElSistemaDescansaSobreUnDisco) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para crear nodos de bloque";
  struct Caso {
    std::string que;
    void (*montar)(ArbolFalso&);
    Nombres del_sistema;  // among sda, sdb, sdc
  };
  const std::vector<Caso> casos = {
      {"/ en una particion", [](ArbolFalso& a) { a.montaje(makedev(8, 2), "/", "/dev/sda2"); }, {"sda"}},
      {"/ en LVM sobre una particion",
       [](ArbolFalso& a) {
         a.virtual_sobre("dm-0", makedev(254, 0), {"sda3"});
         a.montaje(makedev(254, 0), "/", "/dev/mapper/vg-raiz");
       },
       {"sda"}},
      {"/home en LUKS sobre LVM sobre el USB",
       [](ArbolFalso& a) {
         a.virtual_sobre("dm-1", makedev(254, 1), {"sdb1"});
         // One more level, so slaves have to be followed repeatedly: 254:2 leads to dm-2, then
         // dm-1, then sdb1, and the directory above that is sdb.
         a.virtual_sobre("dm-2", makedev(254, 2), {"dm-1"});
         a.montaje(makedev(254, 2), "/home", "/dev/mapper/casa");
       },
       {"sdb"}},
      {"RAID md sobre dos discos",
       [](ArbolFalso& a) {
         a.virtual_sobre("md0", makedev(9, 0), {"sdb1", "sdc1"});
         a.montaje(makedev(9, 0), "/var", "/dev/md0");
       },
       {"sdb", "sdc"}},
      {"medio de un sistema vivo",
       [](ArbolFalso& a) {
         // Major 0 is no block device and the source names none, so / gives no disk here; only the
         // medium under /run/live does.
         a.montaje(makedev(0, 30), "/", "overlay", "overlay");
         a.montaje(makedev(8, 17), "/run/live/medium", "/dev/sdb1", "iso9660");
       },
       {"sdb"}},
      {"squashfs en un loop cuyo archivo esta en el USB, sin el medio montado",
       [](ArbolFalso& a) {
         a.guardar_en("sdc1");
         const auto squashfs = a.carpeta() / "filesystem.squashfs";
         std::ofstream(squashfs) << "x";
         // The chain is 7:0, loop0, its backing_file, the number of the file system that holds
         // that file, sdc1 and at last sdc. guardar_en supplied the link from that number to sdc1.
         a.bucle("loop0", makedev(7, 0), squashfs);
         a.montaje(makedev(7, 0), "/run/live/rootfs/filesystem.squashfs", "/dev/loop0", "squashfs");
       },
       {"sdc"}},
      {"/ en FUSE o btrfs: el origen del montaje",
       [](ArbolFalso& a) { a.montaje(makedev(0, 41), "/", a.nodo("sdb1", makedev(8, 17)), "btrfs"); },
       {"sdb"}},
      {"swap en una particion",
       [](ArbolFalso& a) { a.swap(a.nodo("sdc1", makedev(8, 33)), "partition"); },
       {"sdc"}},
      {"swap en un volumen de device-mapper",
       [](ArbolFalso& a) {
         a.virtual_sobre("dm-3", makedev(254, 3), {"sdb1"});
         // The node is called dev-dm-3, which is no name in the tree, so its number 254:3 is what
         // leads to dm-3.
         a.swap(a.nodo("dm-3", makedev(254, 3)), "partition");
       },
       {"sdb"}},
      {"archivo de swap en el USB",
       [](ArbolFalso& a) {
         a.guardar_en("sdb1");
         const auto archivo = a.carpeta() / "swap file";
         std::ofstream(archivo) << "x";
         // The file has a real blank in its name and the table has \040, so the escape must be
         // undone to find the file.
         a.swap(fs::path(a.carpeta().ruta().string() + "/swap\\040file"), "file");
       },
       {"sdb"}},
      {"otros montajes no hacen del disco el del sistema",
       [](ArbolFalso& a) {
         a.montaje(makedev(8, 17), "/media/ana/USB", "/dev/sdb1");
         a.montaje(makedev(8, 33), "/home/ana/pendrive", "/dev/sdc1");
         // /run/livex only shares its first letters with /run/live, so a match has to end at a
         // slash or at the end of the path.
         a.montaje(makedev(8, 1), "/run/livex", "/dev/sda1");
         a.montaje(makedev(0, 25), "/", "tmpfs", "tmpfs");
       },
       {}},
  };
  for (const auto& caso : casos) {
    // A new tree for each case, because mounts and swaps pile up within one.
    ArbolFalso arbol;
    discos_de_siempre(arbol);
    caso.montar(arbol);
    const auto nombres = discos_del_sistema(arbol.raiz());
    // Checks all three disks, so one reported by mistake fails as well as one missed.
    for (const std::string disco : {"sda", "sdb", "sdc"}) {
      EXPECT_EQ(contiene_disco(nombres, disco), caso.del_sistema.contains(disco))
          << caso.que << ": " << disco;
    }
  }
}

TEST(DiscosBajoArchivo, UnBucleSobreUnArchivoQueEstaEnElMismoBucleNoCuelgaElRecorrido) {
  ArbolFalso arbol;
  const auto respaldo = arbol.carpeta() / "respaldo.img";
  std::ofstream(respaldo) << "x";
  arbol.bucle("loop1", makedev(7, 1), respaldo);
  // loop1 must exist before this call. The walk then goes from the file to loop1 and to its
  // backing file, which is the same file, so it must end by noticing what it has already visited.
  arbol.guardar_en("loop1");
  EXPECT_EQ(discos_bajo_archivo(arbol.raiz(), respaldo), Nombres{"loop1"});
}

TEST(DiscosBajoArchivo, LaImagenLlevaAlDiscoDeSuParticionYNoAOtro) {
  ArbolFalso arbol;
  discos_de_siempre(arbol);
  arbol.guardar_en("sdb1");
  const auto imagen = arbol.carpeta() / "imagen.iso";
  std::ofstream(imagen) << "x";
  EXPECT_THAT(discos_bajo_archivo(arbol.raiz(), imagen), testing::Contains("sdb"));
  EXPECT_THAT(discos_bajo_archivo(arbol.raiz(), imagen), testing::Not(testing::Contains("sdc")));
  // A path that does not exist gives an empty set; nothing is thrown.
  EXPECT_THAT(discos_bajo_archivo(arbol.raiz(), arbol.carpeta() / "no-existe.iso"), testing::IsEmpty());
}

TEST(TarjetasSd, SoloLasTarjetasExtraiblesYNuncaElEmmc) {
  ArbolFalso arbol;
  arbol.disco("mmcblk0", makedev(179, 0), "MMC");
  arbol.disco("mmcblk1", makedev(179, 32), "SD");
  arbol.disco("mmcblk2", makedev(179, 64));  // no device/type to read
  arbol.disco("mmcblk3", makedev(179, 96), "SDIO");
  arbol.disco("sdb", makedev(8, 16));
  EXPECT_EQ(tarjetas_sd(arbol.raiz()), Nombres{"mmcblk1"});

  // And lsblk's list follows it: every one of them says "mmc", and only the SD card is offered.
  std::string dispositivos;
  // The entries differ in name alone, so the set from tarjetas_sd is what decides.
  for (const std::string nombre : {"mmcblk0", "mmcblk1", "mmcblk2", "mmcblk3"}) {
    if (!dispositivos.empty()) dispositivos += ",";
    dispositivos +=
        R"({"name":")" + nombre +
        R"(","type":"disk","tran":"mmc","rm":true,"size":1000,"model":null,"mountpoints":[null]})";
  }
  const auto r = leer_lsblk(R"({"blockdevices":[)" + dispositivos + "]}",
                            {.del_sistema = {}, .tarjetas_sd = tarjetas_sd(arbol.raiz())});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().id, "mmcblk1");
}

TEST(Lsblk, UnDiscoDelSistemaPorDebajoDeLsblkNoSeOfrece) {
  const std::string salida =
      R"({"blockdevices":[
        {"name":"sdb","type":"disk","tran":"usb","rm":true,"size":1000,"model":"A","mountpoints":[null]},
        {"name":"sdc","type":"disk","tran":"usb","rm":true,"size":1000,"model":"B","mountpoints":[null]}]})";
  // lsblk shows both disks alike and unmounted, so only del_sistema can drop sdb; dm-0 matches no
  // entry and changes nothing.
  const auto r = leer_lsblk(salida, {.del_sistema = {"sdb", "dm-0"}, .tarjetas_sd = {}});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().id, "sdc");
}

}  // namespace
}  // namespace vorlane::plataforma
