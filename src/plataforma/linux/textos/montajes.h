#pragma once
// Reading the kernel's table of mounts (/proc/self/mountinfo) to find what is mounted from a disk.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::plataforma {

// The mount points, in reverse table order (nested mounts before the mounts they sit on), whose
// device number "major:minor" is in `numeros`. The source field is never looked at: whoever mounts a
// file system chooses its text (a FUSE or tmpfs mount may call itself "/dev/sdb1").
// Escaped characters of the table (\040 for a blank and the like) are decoded.
std::vector<std::string> puntos_montaje(std::string_view mountinfo, const std::set<std::string>& numeros);

}  // namespace vorlane::plataforma
