// The Windows definitions of the seam that run system tools: the disk listing, the free-space query,
// the elevated launch and the installer's diskpart, PowerShell and DISM steps, each with stand-in tools
// in the system folder that answer as the real ones would and log what they were given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "entorno_windows.h"
#include "plataforma/discos/listado.h"
#include "plataforma/dispositivo.h"
#include "plataforma/elevacion.h"
#include "plataforma/espacio.h"
#include "plataforma/instalacion.h"
#include "plataforma/sistema.h"

namespace vorlane::plataforma {
namespace {

using prueba::hex;
using prueba::Sustitutos;

std::string responde(int codigo, const std::string& salida, const std::string& errores = "") {
  return "codigo " + std::to_string(codigo) + "\n" + (salida.empty() ? "" : "salida " + hex(salida) + "\n") +
         (errores.empty() ? "" : "errores " + hex(errores) + "\n");
}

// The script handed to PowerShell: the last of its six arguments, after -Command.
std::string guion_de(const std::vector<std::string>& llamada) {
  // These are EXPECT checks because ASSERT cannot be used in a function that returns a value. The
  // test therefore goes on after a wrong count, and the size guards below keep the indexing within
  // the vector.
  EXPECT_EQ(llamada.size(), 6u);
  EXPECT_EQ(llamada.size() >= 2 ? llamada[llamada.size() - 2] : "", "-Command");
  return llamada.empty() ? "" : llamada.back();
}

TEST(ListarDiscosEnWindows, LoQueImprimePowerShell) {
  Sustitutos sustitutos;
  // Two disks in one JSON array: number 10 has a model made only of blanks, and number 0 is marked
  // as the system disk. The line break after the array is part of what has to be parsed.
  sustitutos.poner_de_sistema(
      "powershell.exe",
      responde(0,
               "[{\"indice\":10,\"modelo\":\"  \",\"tamano\":8000000000,\"letras\":\"E: F:\","
               "\"sistema\":false},{\"indice\":0,\"modelo\":\"Disco del sistema\",\"tamano\":"
               "500000000000,\"letras\":\"C:\",\"sistema\":true}]\r\n"));
  const auto discos = listar_discos();
  ASSERT_TRUE(discos) << discos.error();
  // Disk 0 is left out because of its "sistema":true, so it can never be offered for writing. Disk
  // 10 gets the name "Disco USB" in place of its blank model, and its number and letters form the
  // last field.
  EXPECT_EQ(*discos, (std::vector<Disco>{{"10", "Disco USB", 8000000000, "Disco 10 · E: F:"}}));
  EXPECT_NE(guion_de(sustitutos.llamadas("powershell.exe").at(0)).find("Win32_DiskDrive"), std::string::npos);

  // On a failing exit the error carries the tool's name and what it wrote to standard error,
  // without the final CR LF.
  sustitutos.poner_de_sistema("powershell.exe", responde(1, "", "Get-CimInstance : Acceso denegado\r\n"));
  EXPECT_EQ(listar_discos(),
            Resultado<std::vector<Disco>>(fallo("powershell.exe falló: Get-CimInstance : Acceso denegado")));
}

TEST(EspacioLibreEnWindows, NumeroDePowerShellOSinRespuesta) {
  Sustitutos sustitutos;
  sustitutos.poner_de_sistema("powershell.exe", responde(0, "123456789\r\n"));
  EXPECT_EQ(espacio_libre(ruta_de_texto("C:\\Users\\José\\Downloads\\Vorlane USB")), 123456789u);
  // Only the root of the path reaches the script: the accented folders and the blank in "Vorlane
  // USB" play no part, so the folder asked about need not exist yet.
  EXPECT_EQ(guion_de(sustitutos.llamadas("powershell.exe").at(0)),
            "[System.IO.DriveInfo]::new('C:\\').AvailableFreeSpace");

  // A failing exit, and a good exit whose output is not a number, both give nullopt, which a
  // caller can tell apart from the 0 of a full disk.
  for (const auto& guion : {responde(1, "", "no"), responde(0, "mucho")}) {
    sustitutos.poner_de_sistema("powershell.exe", guion);
    EXPECT_EQ(espacio_libre("C:\\"), std::nullopt);
  }
}

TEST(LanzarElevadoEnWindows, DesenlaceSegunPowerShell) {
  struct Caso {
    const char* nombre;
    std::string guion;
    Desenlace esperado;
  };
  const Caso casos[] = {
      {"el ayudante terminó bien", responde(0, ""), Desenlace::exito},
      {"el usuario canceló",
       responde(1, "",
                "Start-Process : This command cannot be run due to the error: The "
                "operation was canceled by the user."),
       Desenlace::rechazo},
      {"el usuario rechazó el aviso, como lo cuenta PowerShell", "rechazo\n", Desenlace::rechazo},
      {"otro fallo", responde(1, "", "algo salió mal"), Desenlace::fallo},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    Sustitutos sustitutos;
    sustitutos.poner_de_sistema("powershell.exe", caso.guion);
    // The apostrophe in the program's path and the blank in the ISO's path exercise two separate
    // kinds of quoting, PowerShell's and the command line's.
    EXPECT_EQ(lanzar_elevado("C:\\Program Files\\Vorlane's USB\\vorlane-usb.exe",
                             {"--ayudante", "--origen", "C:\\imágenes\\con blanco.iso"}, false),
              caso.esperado);
    // In a single-quoted PowerShell string an apostrophe is written twice, hence Vorlane''s. The
    // arguments travel as one string that becomes the program's command line, so the one with a
    // blank needs double quotes inside it. -PassThru yields $p and -Wait lets it finish, which is
    // what makes $p.ExitCode the helper's own result.
    EXPECT_EQ(
        guion_de(sustitutos.llamadas("powershell.exe").at(0)),
        "try { $p = Start-Process -FilePath 'C:\\Program Files\\Vorlane''s USB\\vorlane-usb.exe' "
        "-ArgumentList "
        "'--ayudante --origen \"C:\\imágenes\\con blanco.iso\"' -Verb RunAs -WindowStyle Hidden -Wait "
        "-PassThru -ErrorAction Stop } catch { [Console]::Error.WriteLine($_.Exception.Message); exit 1 }; "
        "exit $p.ExitCode");
  }
}

TEST(LanzarElevadoEnWindows, YaAdministradorArrancaElProgramaDirectamente) {
  Sustitutos sustitutos;
  sustitutos.poner("ayudante.exe", responde(0, ""));
  // PowerShell is scripted to fail, so going through it would spoil the result as well as leave a
  // line in its log.
  sustitutos.poner_de_sistema("powershell.exe", responde(1, "", "no debía usarse"));
  EXPECT_EQ(lanzar_elevado(sustitutos.carpeta() / "ayudante.exe", {"--ayudante", "a b"}, true),
            Desenlace::exito);
  EXPECT_EQ(sustitutos.llamadas("ayudante.exe"),
            (std::vector<std::vector<std::string>>{{"--ayudante", "a b"}}));
  EXPECT_TRUE(sustitutos.llamadas("powershell.exe").empty());
}

TEST(ArchivoProgresoEnWindows, SeCreaVacio) {
  prueba::CarpetaTemporal carpeta;
  const auto ruta = carpeta / "vorlane-usb-1-2.jsonl";
  // The file already has contents, so success here means that an existing file is accepted and
  // emptied, not refused or appended to.
  prueba::escribir_archivo(ruta, "restos de antes");
  ASSERT_TRUE(crear_archivo_progreso(ruta));
  EXPECT_EQ(prueba::leer_archivo(ruta), "");
}

TEST(DiscoEnWindows, LiberarBorrarYReescanearConSusGuiones) {
  Sustitutos sustitutos;
  sustitutos.poner_de_sistema("powershell.exe", responde(1, "", "PowerShell no pudo"));
  sustitutos.poner_de_sistema("diskpart.exe", "guion\n" + responde(0, ""));
  // An id ends up as text inside "select disk 12" and "Index=12", so it has to be a plain disk
  // number; a device name such as "sdb" is refused.
  EXPECT_FALSE(id_disco_valido("sdb"));
  EXPECT_TRUE(id_disco_valido("12"));

  liberar_volumenes("12");  // its failure is not reported
  Archivo retenido;
  ASSERT_TRUE(borrar_firmas("12", retenido));
  reescanear("12");
  EXPECT_NE(guion_de(sustitutos.llamadas("powershell.exe").at(0)).find("-Filter 'Index=12'"),
            std::string::npos);
  // Two diskpart runs add to the same log: borrar_firmas sends select, clean, rescan and exit,
  // then reescanear sends only rescan and exit. The select has to come first, because clean acts
  // on the selected disk.
  EXPECT_EQ(prueba::leer_archivo(sustitutos.archivo("diskpart.exe", ".guiones")),
            "select disk 12\nclean\nrescan\nexit\nrescan\nexit\n");

  // This time the explanation is on standard output and standard error is empty, so the message
  // has to be taken from the output.
  sustitutos.poner_de_sistema("diskpart.exe", responde(1, "El disco está en uso.\r\n"));
  EXPECT_EQ(borrar_firmas("12", retenido),
            Resultado<void>(fallo("diskpart.exe falló: El disco está en uso.")));
}

TEST(InstalacionEnWindows, PartirYMontarConLasHerramientas) {
  Sustitutos sustitutos;
  sustitutos.poner_de_sistema("diskpart.exe", "guion\n" + responde(0, ""));
  // Two answers, taken in order: the first call mounts and prints the drive letter among blanks,
  // the second unmounts and prints nothing.
  sustitutos.poner_de_sistema("powershell.exe", responde(0, "  K\r\n") + "---\n" + responde(0, ""));

  // The letter is reserved before the disk is touched, so the root is known before crear and the
  // script can be compared with that same letter. Whichever letter is free on the machine will do.
  auto volumen = VolumenDestino::reservar();
  ASSERT_TRUE(volumen) << volumen.error();
  const char letra = static_cast<char>(volumen->raiz().native().front());
  EXPECT_EQ(volumen->raiz().native().substr(1), L":\\");
  // A 64 GB disk gets a partition of 30000, which diskpart counts in megabytes, and not one that
  // fills it. Each later step acts on the partition selected just after it is created.
  ASSERT_TRUE(volumen->crear("3", 64'000'000'000ULL));
  EXPECT_EQ(
      prueba::leer_archivo(sustitutos.archivo("diskpart.exe", ".guiones")),
      "select disk 3\nclean\nconvert mbr\ncreate partition primary size=30000\nselect partition 1\nactive\n"
      "format fs=fat32 quick label=WINUSB\nassign letter=" +
          std::string(1, letra) + "\nexit\n");

  prueba::CarpetaTemporal carpeta;
  // The blanks and the ñ show that the path reaches PowerShell whole and in UTF-8.
  const auto ruta = carpeta / "Win 11 ñ.iso";
  prueba::escribir_archivo(ruta, "la ISO");
  const std::string texto = texto_de_ruta(ruta);
  {
    // The file is declared before the mount, so it is destroyed after it: the ISO is unmounted
    // while the file is still open.
    auto abierta = Archivo::abrir_lectura(ruta);
    ASSERT_TRUE(abierta) << abierta.error();
    auto iso = IsoMontada::montar(*abierta, ruta);
    ASSERT_TRUE(iso) << iso.error();
    EXPECT_EQ(iso->raiz(), std::filesystem::path(L"K:\\"));
    // While it is mounted by its path, the file can be neither renamed nor deleted.
    EXPECT_FALSE(::MoveFileW(ruta.c_str(), (carpeta / "otra.iso").c_str()));
    EXPECT_FALSE(::DeleteFileW(ruta.c_str()));
  }  // unmounted on the way out
  // The log is read after the block because the second call is made by the destructor of iso.
  const auto powershell = sustitutos.llamadas("powershell.exe");
  ASSERT_EQ(powershell.size(), 2u);
  EXPECT_NE(guion_de(powershell[0]).find("Mount-DiskImage -ImagePath '" + texto + "'"), std::string::npos);
  EXPECT_EQ(guion_de(powershell[1]), "Dismount-DiskImage -ImagePath '" + texto + "' | Out-Null");

  sustitutos.poner_de_sistema("powershell.exe", responde(1, "", "Mount-DiskImage : El archivo está dañado."));
  auto abierta = Archivo::abrir_lectura(ruta);
  ASSERT_TRUE(abierta) << abierta.error();
  const auto dañada = IsoMontada::montar(*abierta, ruta);
  ASSERT_FALSE(dañada);
  // The message has two layers: what could not be done with the ISO, then the failed tool with its
  // own words.
  EXPECT_EQ(dañada.error(),
            "No se pudo abrir la ISO: powershell.exe falló: Mount-DiskImage : El archivo está dañado.");
}

// The file the helper checked was moved away and another one put at its path before the mount: the
// other one is never mounted.
TEST(InstalacionEnWindows, OtraIsoEnSuRutaNoSeMonta) {
  Sustitutos sustitutos;
  sustitutos.poner_de_sistema("powershell.exe", responde(0, "  K\r\n"));
  prueba::CarpetaTemporal carpeta;
  const auto ruta = carpeta / "win.iso";
  prueba::escribir_archivo(ruta, "la comprobada");
  auto abierta = Archivo::abrir_lectura(ruta);
  ASSERT_TRUE(abierta) << abierta.error();
  // The move succeeds although the file is open, and the open handle stays with the moved file.
  // From here on the handle and the path lead to two different files, which is what montar has to
  // notice.
  ASSERT_TRUE(::MoveFileW(ruta.c_str(), (carpeta / "apartada.iso").c_str()));
  prueba::escribir_archivo(ruta, "otra");
  const auto iso = IsoMontada::montar(*abierta, ruta);
  ASSERT_FALSE(iso);
  EXPECT_EQ(iso.error(), kIsoCambiada);
  // An empty log shows that the comparison comes before PowerShell is started, not after a mount
  // that would have to be undone.
  EXPECT_TRUE(sustitutos.llamadas("powershell.exe").empty());
}

TEST(InstalacionEnWindows, DividirLaImagenConDism) {
  Sustitutos sustitutos;
  sustitutos.poner_de_sistema("dism.exe", responde(0, "La operación se completó correctamente.\r\n"));
  ASSERT_TRUE(
      dividir_wim(ruta_de_texto("K:\\sources\\install.wim"), ruta_de_texto("E:\\sources\\install.swm")));
  const auto llamadas = sustitutos.llamadas("dism.exe");
  ASSERT_EQ(llamadas.size(), 1u);
  // The search compares whole elements, so the option and its path must arrive as a single
  // argument.
  EXPECT_NE(std::ranges::find(llamadas[0], "/SWMFile:E:\\sources\\install.swm"), llamadas[0].end());

  // The lines are joined with one blank each, and the empty line between them counts as a line:
  // that is why two blanks follow "Error: 5".
  sustitutos.poner_de_sistema("dism.exe", responde(5, "Error: 5\r\n\r\nAcceso denegado.\r\n"));
  EXPECT_EQ(dividir_wim("K:\\a.wim", "E:\\a.swm"),
            Resultado<void>(fallo("dism.exe falló: Error: 5  Acceso denegado.")));
}

}  // namespace
}  // namespace vorlane::plataforma
