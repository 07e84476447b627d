#pragma once
// Which disks the running system rests on, and which disks a file is stored on, read from sysfs and
// /proc. lsblk shows what is mounted straight from a partition; these walks also follow device-mapper
// (LVM, LUKS), md RAID and loop devices down to the disks underneath, so that a disk under the root
// file system, a live medium or an active swap is never offered.
#include <filesystem>
#include <set>
#include <string>

#include <sys/types.h>

namespace vorlane::plataforma {

// Where sysfs and procfs are read. The program always uses the defaults; tests point them at a fake
// tree in a temporary folder.
struct RaizSistema {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path proc = "/proc";
};

// Kernel names of every block device that `dispositivo` rests on, itself included: a partition leads
// to its disk, a device-mapper or md device to each of its `slaves`, a loop device to the disks that
// hold its backing file. A device number of a file system without a block device (major 0) is taken
// through the source of its mount in mountinfo, as FUSE and btrfs mounts show it. Empty when nothing
// is known of it.
std::set<std::string> discos_bajo_dispositivo(const RaizSistema& raiz, dev_t dispositivo);

// The disks that hold the file at `ruta` (its st_dev, walked as above). Empty when it cannot be
// read or lies on no disk.
std::set<std::string> discos_bajo_archivo(const RaizSistema& raiz, const std::filesystem::path& ruta);

// The disks under the running system: under the file systems mounted at /, /boot, /boot/efi, /usr,
// /var, /home or at or below a live medium's folders, and under every active swap (a partition, a
// device-mapper volume or a swap file).
std::set<std::string> discos_del_sistema(const RaizSistema& raiz);

// Kernel names of the MMC-attached disks that are removable SD cards (`device/type` is "SD"). An
// eMMC soldered to the board reads "MMC" and is never among them.
std::set<std::string> tarjetas_sd(const RaizSistema& raiz);

}  // namespace vorlane::plataforma
