#pragma once
// Unmounting what is mounted from a disk, matched by device number and reached without trusting a
// path that someone else may change in the meantime.
#include <set>
#include <string>

#include "nucleo/resultado.h"

namespace vorlane::plataforma {

// The device numbers ("major:minor", as /sys/block and the mount table write them) of the disk `id`
// and of its partitions.
std::set<std::string> numeros_del_disco(const std::string& id);

// Unmounts the file system mounted at `punto` (an absolute path, as the mount table gives it) when,
// right before, the one found there has its device number among `numeros`. The path is walked from
// the root one folder at a time without following any link, and the last folder is unmounted through
// the folder that holds it, without following a link there either: the path's text is never handed
// to anything that resolves it again. What is found there and is not of those devices is left alone
// (a success). A failure carries the path and the system's error text.
Resultado<void> desmontar_de(const std::string& punto, const std::set<std::string>& numeros);

}  // namespace vorlane::plataforma
