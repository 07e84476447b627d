#include "ayudante/bufer_alineado.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace vorlane {
namespace {

TEST(BuferAlineado, EmpiezaEnUnLimiteDe4096YTieneElTamanoPedido) {
  for (const std::size_t tamano : {std::size_t{512}, std::size_t{4096}, std::size_t{4} * 1024 * 1024}) {
    auto bufer = BuferAlineado::reservar(tamano);
    ASSERT_TRUE(bufer) << bufer.error();
    const auto bytes = bufer->bytes();
    EXPECT_EQ(bytes.size(), tamano);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % 4096, 0u) << tamano;
    // Every byte belongs to the buffer: the last one can be written and read back.
    bytes.back() = std::byte{0x5a};
    EXPECT_EQ(bytes.back(), std::byte{0x5a});
  }
}

// A request the system cannot meet comes back as a failure with a text, never as an exception that
// would end the helper without its final record.
TEST(BuferAlineado, LaFaltaDeMemoriaEsUnFalloNoUnaExcepcion) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "el asignador de los sanitizadores detiene el proceso ante un tamaño imposible";
#endif
  Resultado<BuferAlineado> bufer = fallo("sin probar");
  EXPECT_NO_THROW(bufer = BuferAlineado::reservar(std::numeric_limits<std::size_t>::max() / 2));
  ASSERT_FALSE(bufer);
  EXPECT_FALSE(bufer.error().empty());
}

}  // namespace
}  // namespace vorlane
