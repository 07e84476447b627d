// A stand-in for a system tool in the Windows tests. A copy named like the tool (diskpart.exe, …) is
// put first in PATH; it reads what to do from "{its name}.guion" next to it and logs each call's
// arguments to "{its name}.llamadas", one line per call, each argument as "x" and its bytes in
// hexadecimal, separated by blanks.
//
// The script is a list of answers separated by lines "---"; call N takes answer N, and calls past
// the last take the last. An answer is made of lines, carried out in order:
//   codigo N              exit code (0 when not given)
//   salida HEX            these bytes to standard output
//   errores HEX           these bytes to standard error
//   salida-veces N HEX    the bytes N times to standard output (errores-veces likewise)
//   argumentos            every argument, in hexadecimal, one per line, to standard output
//   entrada               reads standard input to its end and prints how many bytes came
//   guion                 appends the file named by the last argument to "{its name}.guiones"
//                         (diskpart deletes its script file once it has run)
//   rechazo               what PowerShell does when the user declines the elevation prompt that the
//                         script (the last argument) asks for with Start-Process -Verb RunAs: the
//                         error is not terminating, so it is printed as an error record to standard
//                         error and the script goes on to `exit $p.ExitCode` with $p unset, code 0;
//                         unless Start-Process has -ErrorAction Stop: then a `catch { … }` block runs,
//                         printing the error's message alone to standard error if it writes
//                         $_.Exception.Message there, ending with its `exit N` (code 0 without one);
//                         and with no catch the record is printed and the code is 1
// Arguments are taken from GetCommandLineW as CommandLineToArgvW splits it, in UTF-8, as the tool
// would see them.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* texto) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, texto, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

std::string hex(const std::string& bytes) {
  static const char cifras[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += cifras[c >> 4];
    h += cifras[c & 15];
  }
  return h;
}

std::string desde_hex(const std::string& h) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return bytes;
}

void escribir(HANDLE destino, const std::string& bytes) {
  std::size_t hecho = 0;
  while (hecho < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(destino, bytes.data() + hecho, static_cast<DWORD>(bytes.size() - hecho), &n, nullptr))
      return;
    hecho += n;
  }
}

std::string leer_archivo(const std::filesystem::path& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
  int cuantos = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &cuantos);
  std::vector<std::string> argumentos;
  for (int i = 1; i < cuantos; ++i) argumentos.push_back(utf8(argv[i]));

  wchar_t propio[32768];
  const DWORD largo = ::GetModuleFileNameW(nullptr, propio, 32768);
  std::wstring base(propio, largo);
  if (base.size() > 4) base.resize(base.size() - 4);  // without ".exe"

  // The call's number is the number of lines already logged.
  const std::string registro = leer_archivo(std::filesystem::path(base + L".llamadas"));
  std::size_t numero = 0;
  for (char c : registro) numero += c == '\n';
  {
    std::ofstream log(std::filesystem::path(base + L".llamadas"), std::ios::binary | std::ios::app);
    for (std::size_t i = 0; i < argumentos.size(); ++i) log << (i ? " " : "") << "x" << hex(argumentos[i]);
    log << '\n';
  }

  std::vector<std::string> respuestas(1);
  std::istringstream guion(leer_archivo(std::filesystem::path(base + L".guion")));
  for (std::string linea; std::getline(guion, linea);) {
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    if (linea == "---") {
      respuestas.emplace_back();
    } else {
      respuestas.back() += linea + "\n";
    }
  }
  const std::string& respuesta = respuestas[numero < respuestas.size() ? numero : respuestas.size() - 1];

  const HANDLE salida = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE errores = ::GetStdHandle(STD_ERROR_HANDLE);
  int codigo = 0;
  std::istringstream pasos(respuesta);
  for (std::string linea; std::getline(pasos, linea);) {
    std::istringstream campos(linea);
    std::string orden;
    campos >> orden;
    if (orden == "codigo") {
      campos >> codigo;
    } else if (orden == "salida" || orden == "errores") {
      std::string h;
      campos >> h;
      escribir(orden == "salida" ? salida : errores, desde_hex(h));
    } else if (orden == "salida-veces" || orden == "errores-veces") {
      long veces = 0;
      std::string h;
      campos >> veces >> h;
      const std::string bytes = desde_hex(h);
      for (long i = 0; i < veces; ++i) escribir(orden == "salida-veces" ? salida : errores, bytes);
    } else if (orden == "argumentos") {
      for (const auto& a : argumentos) escribir(salida, hex(a) + "\n");
    } else if (orden == "guion" && !argumentos.empty()) {
      std::ofstream guiones(std::filesystem::path(base + L".guiones"), std::ios::binary | std::ios::app);
      guiones << leer_archivo(std::filesystem::path(argv[cuantos - 1]));
    } else if (orden == "rechazo" && !argumentos.empty()) {
      const std::string& script = argumentos.back();
      const std::string mensaje =
          "This command cannot be run due to the error: The operation was canceled by the user.";
      const std::string registro_error =
          "Start-Process : " + mensaje +
          "\r\nAt line:1 char:6\r\n+ $p = Start-Process -FilePath 'C:\\...' -Verb RunAs ...\r\n"
          "+      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n"
          "    + CategoryInfo          : InvalidOperation: (:) [Start-Process], InvalidOperationException\r\n"
          "    + FullyQualifiedErrorId : InvalidOperationException,Microsoft.PowerShell.Commands."
          "StartProcessCommand\r\n \r\n";
      const auto captura = script.find("catch {");
      if (script.find("-ErrorAction Stop") == std::string::npos) {
        escribir(errores, registro_error);
        codigo = 0;
      } else if (captura == std::string::npos) {
        escribir(errores, registro_error);
        codigo = 1;
      } else {
        const std::string bloque = script.substr(captura, script.find('}', captura) - captura);
        if (bloque.find("[Console]::Error.WriteLine($_.Exception.Message)") != std::string::npos) {
          escribir(errores, mensaje + "\r\n");
        }
        const auto salida_bloque = bloque.find("exit ");
        codigo = salida_bloque == std::string::npos ? 0 : std::atoi(bloque.c_str() + salida_bloque + 5);
      }
    } else if (orden == "entrada") {
      char bufer[4096];
      unsigned long long total = 0;
      DWORD n = 0;
      while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), bufer, sizeof bufer, &n, nullptr) && n > 0)
        total += n;
      escribir(salida, std::to_string(total));
    }
  }
  return codigo;
}
