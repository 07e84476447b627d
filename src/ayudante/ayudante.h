#pragma once
// The writer helper: one job on one pendrive or more, reported through the progress file.
#include <string>
#include <vector>

namespace vorlane {

// Runs the helper on the arguments that follow "--ayudante"; returns the exit code 0, 1 or 2.
int ejecutar_ayudante(const std::vector<std::string>& argumentos);

}  // namespace vorlane
