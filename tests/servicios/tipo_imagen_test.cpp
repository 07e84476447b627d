// The kind of an image from its first bytes: a table of hand-made beginnings for each rule and its
// near misses, then files made by the real tools (ISO makers, partitioners, compressors), so that a
// wrong offset or magic number shows.
#include "servicios/tipo_imagen.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apoyo/bucle.h"
#include "apoyo/sustitutos.h"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::ejecutar_o_lanzar;
using prueba::escribir_archivo;

// `tamano` bytes of `relleno` with `firma` written at `donde`.
std::string con(std::string base, std::size_t donde, std::string_view firma) {
  // A base that is too short grows with zeros just far enough to hold the signature. With 510
  // bytes and two more at 510 the result is exactly 512 bytes; a base that is long enough keeps
  // its size.
  if (base.size() < donde + firma.size()) base.resize(donde + firma.size(), '\0');
  base.replace(donde, firma.size(), firma);
  return base;
}

std::string bloque(std::size_t tamano, char relleno = '\0') { return std::string(tamano, relleno); }

TipoImagen tipo_de(const std::string& bytes) {
  return reconocer_imagen(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Each signature is tried at its right place and then shifted, reversed or cut short, so a check
// that is off by one or reads past the end fails on a named row.
TEST(ReconocerImagen, CadaFirmaYSusCasiIguales) {
  // Also serves as the base for the GPT, hybrid ISO and xz rows. Those bytes carry two signatures
  // at once, so the rows fix which one wins: the more specific kind, not mbr.
  const std::string mbr = con(bloque(std::size_t{64} * 1024), 510, "\x55\xAA");
  // Padded with spaces past 64 KiB, so each offset used in the table falls inside the data and
  // holds something other than zeros.
  const std::string pdf =
      std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n") + bloque(std::size_t{64} * 1024, ' ');
  struct Caso {
    const char* nombre;
    // Rows given as plain literals end at the first zero byte. The xz rows need their final zero,
    // so they pass a length of 6; their literal is split after \xFD because the 7 that follows
    // would otherwise be read as part of the hex escape.
    std::string bytes;
    TipoImagen tipo;
  };
  // The large offsets follow from 2048-byte sectors. Volume descriptors start at sector 16, which
  // is byte 32768, and the identifier sits one byte in, at 32769. The next two sectors give 34817
  // and 36865 for the UDF rows. A GPT header is in the second sector, so it is at 512 or at 4096
  // depending on the sector size.
  const Caso casos[] = {
      {"nada", "", TipoImagen::vacia},
      {"un byte", "\x01", TipoImagen::desconocida},
      {"ceros (una descarga reservada y nunca escrita)", bloque(std::size_t{64} * 1024),
       TipoImagen::desconocida},
      {"pdf", pdf, TipoImagen::desconocida},
      {"texto", bloque(5000, 'a'), TipoImagen::desconocida},
      {"mbr", mbr, TipoImagen::mbr},
      {"mbr en 512 bytes justos", con(bloque(510), 510, "\x55\xAA"), TipoImagen::mbr},
      {"firma mbr al revés", con(bloque(4096), 510, "\xAA\x55"), TipoImagen::desconocida},
      {"firma mbr corrida", con(bloque(4096), 511, "\x55\xAA"), TipoImagen::desconocida},
      {"mbr cortado antes de la firma", con(bloque(510), 509, "\x55"), TipoImagen::desconocida},
      {"gpt con sectores de 512", con(mbr, 512, "EFI PART"), TipoImagen::gpt},
      {"gpt con sectores de 4096", con(con(bloque(8192), 510, "\x55\xAA"), 4096, "EFI PART"),
       TipoImagen::gpt},
      {"gpt sin mbr protector", con(bloque(1024), 512, "EFI PART"), TipoImagen::gpt},
      {"gpt corrido", con(bloque(8192), 513, "EFI PART"), TipoImagen::desconocida},
      {"iso 9660", con(bloque(std::size_t{36} * 1024), 32769, "CD001"), TipoImagen::iso9660},
      {"iso híbrida (con mbr)", con(con(mbr, 32768, "\x01"), 32769, "CD001"), TipoImagen::iso9660},
      {"iso con la firma un byte antes", con(bloque(std::size_t{36} * 1024), 32768, "CD001"),
       TipoImagen::desconocida},
      {"iso cortada antes del descriptor", con(bloque(32771), 32769, "CD"), TipoImagen::desconocida},
      {"udf", con(con(con(bloque(std::size_t{40} * 1024), 32769, "BEA01"), 34817, "NSR02"), 36865, "TEA01"),
       TipoImagen::udf},
      {"udf 2.0", con(con(bloque(std::size_t{40} * 1024), 32769, "BEA01"), 34817, "NSR03"), TipoImagen::udf},
      {"udf sin descriptor de volumen", con(bloque(std::size_t{40} * 1024), 32769, "BEA01"),
       TipoImagen::desconocida},
      {"nsr sin bea", con(bloque(std::size_t{40} * 1024), 34817, "NSR02"), TipoImagen::desconocida},
      {"xz",
       con(mbr, 0,
           std::string_view("\xFD"
                            "7zXZ\0",
                            6)),
       TipoImagen::xz},
      {"casi xz",
       std::string("\xFD"
                   "7zXY\0",
                   6),
       TipoImagen::desconocida},
      {"gzip", "\x1F\x8B\x08", TipoImagen::gzip},
      {"bzip2", "BZh91AY&SY", TipoImagen::bzip2},
      {"bzip2 sin nivel", "BZh0", TipoImagen::desconocida},
      {"bzip2 cortado", "BZh", TipoImagen::desconocida},
      {"zstd", "\x28\xB5\x2F\xFD\x04", TipoImagen::zstd},
      {"zip", "PK\x03\x04\x14", TipoImagen::zip},
      {"zip vacío (sin archivos)", "PK\x05\x06", TipoImagen::desconocida},
  };
  for (const auto& c : casos) EXPECT_EQ(tipo_de(c.bytes), c.tipo) << c.nombre;
}

TEST(ReconocerImagen, NombresParaLaPagina) {
  EXPECT_EQ(nombre_tipo_imagen(TipoImagen::vacia), "vacia");
  EXPECT_EQ(nombre_tipo_imagen(TipoImagen::iso9660), "iso9660");
  EXPECT_EQ(nombre_tipo_imagen(TipoImagen::desconocida), "desconocida");
  // Both disc formats count as optical. The loop below covers the empty and unknown kinds as well
  // as disks, so a missing answer is not taken for a disc.
  EXPECT_TRUE(es_imagen_optica(TipoImagen::iso9660));
  EXPECT_TRUE(es_imagen_optica(TipoImagen::udf));
  for (const auto tipo :
       {TipoImagen::vacia, TipoImagen::mbr, TipoImagen::gpt, TipoImagen::xz, TipoImagen::desconocida}) {
    EXPECT_FALSE(es_imagen_optica(tipo)) << nombre_tipo_imagen(tipo);
  }
}

class ArchivosDeVerdad : public ::testing::Test {
 protected:
  // Returns the full path so that a test can create a file and use it in one expression.
  fs::path archivo(const std::string& nombre, const std::string& contenido) {
    escribir_archivo(tmp_ / nombre, contenido);
    return tmp_ / nombre;
  }
  // A read that fails is recorded as a test failure and the test goes on with vacia, since there
  // is no kind to return. The error text is only evaluated when the check fails, so it is not read
  // from a good result.
  TipoImagen tipo(const fs::path& ruta) {
    auto t = leer_tipo_imagen(ruta);
    EXPECT_TRUE(t.has_value()) << t.error();
    return t.value_or(TipoImagen::vacia);
  }
  CarpetaTemporal tmp_;
};

TEST_F(ArchivosDeVerdad, LasHerramientasDanLoQueSeEspera) {
  fs::create_directories(tmp_ / "arbol/sources");
  escribir_archivo(tmp_ / "arbol/sources/boot.wim", bloque(100'000, 'w'));
  // The same tree is made into a plain ISO and one with UDF added. The second carries both sets of
  // descriptors, and the ISO 9660 one decides.
  ejecutar_o_lanzar("genisoimage",
                    {"-quiet", "-J", "-r", "-o", (tmp_ / "a.iso").string(), (tmp_ / "arbol").string()});
  ejecutar_o_lanzar("genisoimage", {"-quiet", "-udf", "-J", "-r", "-o", (tmp_ / "b.iso").string(),
                                    (tmp_ / "arbol").string()});
  EXPECT_EQ(tipo(tmp_ / "a.iso"), TipoImagen::iso9660);
  EXPECT_EQ(tipo(tmp_ / "b.iso"), TipoImagen::iso9660);  // UDF with its ISO 9660 bridge

  // A GPT disk also has a protective MBR, so the second round shows on a real disk that gpt is
  // preferred to mbr.
  for (const auto& [tabla, esperado] :
       {std::pair{"msdos", TipoImagen::mbr}, std::pair{"gpt", TipoImagen::gpt}}) {
    const auto disco = archivo(std::string("disco-") + tabla + ".img", "");
    // Grows the empty file to 8 MiB. The partition ends at 7 MiB, which leaves room at the end for
    // the backup GPT.
    fs::resize_file(disco, 8ULL * 1024 * 1024);
    ejecutar_o_lanzar("parted",
                      {"-s", disco.string(), "mklabel", tabla, "mkpart", "primary", "1MiB", "7MiB"});
    EXPECT_EQ(tipo(disco), esperado) << tabla;
  }

  const auto texto = archivo("datos.txt", bloque(200'000, 'x'));
  struct Compresor {
    const char* programa;
    std::vector<std::string> argumentos;
    // The name each tool gives its output, relative to the temporary folder. All but zip derive it
    // from the input by adding their suffix; zip is told the name.
    const char* salida;
    TipoImagen tipo;
  };
  // The option -k keeps the input, which the next tool in the list and the last check below still
  // need. For zip, -j stores the file without its folders.
  const Compresor compresores[] = {
      {"xz", {"-k", texto.string()}, "datos.txt.xz", TipoImagen::xz},
      {"gzip", {"-k", texto.string()}, "datos.txt.gz", TipoImagen::gzip},
      {"bzip2", {"-k", texto.string()}, "datos.txt.bz2", TipoImagen::bzip2},
      {"zstd", {"-q", "-k", texto.string()}, "datos.txt.zst", TipoImagen::zstd},
      {"zip", {"-q", "-j", (tmp_ / "datos.zip").string(), texto.string()}, "datos.zip", TipoImagen::zip},
  };
  for (const auto& c : compresores) {
    ejecutar_o_lanzar(c.programa, c.argumentos);
    EXPECT_EQ(tipo(tmp_ / c.salida), c.tipo) << c.programa;
  }
  EXPECT_EQ(tipo(texto), TipoImagen::desconocida);
}

TEST_F(ArchivosDeVerdad, UnArchivoVacioOQueFaltaSeDistinguen) {
  // An empty file is a successful read with its own kind, while a missing one is an error carrying
  // the system's text, so a caller can tell them apart.
  EXPECT_EQ(tipo(archivo("vacia.iso", "")), TipoImagen::vacia);
  const auto falta = leer_tipo_imagen(tmp_ / "no-esta.iso");
  ASSERT_FALSE(falta.has_value());
  EXPECT_EQ(falta.error(), "No such file or directory (os error 2)");
}

// A pipe would block the reader until someone wrote to it; a folder or a device is no image file.
TEST_F(ArchivosDeVerdad, LoQueNoEsUnArchivoComunNoSeAbre) {
  // Asserted because without the pipe the loop would see a missing file and fail with a misleading
  // message.
  ASSERT_EQ(::mkfifo((tmp_ / "tubo.iso").c_str(), 0600), 0);
  fs::create_directory(tmp_ / "carpeta.iso");
  for (const auto& ruta : {tmp_ / "tubo.iso", tmp_ / "carpeta.iso", fs::path("/dev/null")}) {
    const auto r = leer_tipo_imagen(ruta);
    ASSERT_FALSE(r.has_value()) << ruta;
    EXPECT_EQ(r.error(), "no es un archivo común") << ruta;
  }
  // Through a link, the file it names is what counts.
  fs::create_symlink(archivo("imagen.iso", con(bloque(512), 510, "\x55\xAA")), tmp_ / "enlace.iso");
  // The link points to a 512-byte file with the boot signature in its last two bytes, so mbr can
  // only come from having read the target.
  EXPECT_EQ(tipo(tmp_ / "enlace.iso"), TipoImagen::mbr);
}

}  // namespace
}  // namespace vorlane
