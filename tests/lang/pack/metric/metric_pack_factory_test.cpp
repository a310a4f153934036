/*
 * Checks which pack type codes the two factories turn into objects. Both make the packs listed in
 * the first test, the port pack comes only from CreateAnyMetricPack, and the other codes tried
 * give a null pointer rather than an exception. Callers therefore have to test the result before
 * using it.
 */
#include "lang/pack/metric_pack_factory.h"

#include <gtest/gtest.h>

#include "lang/pack/sm_down_check_pack.h"
#include "lang/pack/sm_tcp_perf_pack.h"

namespace ostrel {
namespace {

TEST(MetricPackFactory, MakesEveryReadableMetricPack) {
  for (std::int16_t code : {packtype::kDiskPerf, packtype::kNetPerf, packtype::kProcPerf, packtype::kLogEvent,
                            packtype::kDownCheck, packtype::kBase, packtype::kPing}) {
    auto pack = CreateMetricPack(code);
    ASSERT_NE(pack, nullptr) << code;
    // Comparing the pack's own code with the requested one catches a factory case that builds the
    // wrong class.
    EXPECT_EQ(pack->GetPackType(), code);
    auto any = CreateAnyMetricPack(code);
    ASSERT_NE(any, nullptr) << code;
    EXPECT_EQ(any->GetPackType(), code);
  }
}

TEST(MetricPackFactory, PortPackOnlyFromTheCollectorFactory) {
  EXPECT_EQ(CreateMetricPack(packtype::kTcpPerf), nullptr);
  auto pack = CreateAnyMetricPack(packtype::kTcpPerf);
  ASSERT_NE(pack, nullptr);
  EXPECT_NE(dynamic_cast<SMTCPPerfPack*>(pack.get()), nullptr);
}

TEST(MetricPackFactory, OtherCodesMakeNothing) {
  for (std::int16_t code : {0, -1, 0x0100, 0x0700, 0x1600, 0x1601, 0x3007, 0x3011, 0x3013}) {
    EXPECT_EQ(CreateMetricPack(code), nullptr) << code;
    EXPECT_EQ(CreateAnyMetricPack(code), nullptr) << code;
  }
}

TEST(MetricPackFactory, DownCheckPackComesWithVersionOne) {
  auto pack = CreateMetricPack(packtype::kDownCheck);
  EXPECT_EQ(dynamic_cast<SMDownCheckPack&>(*pack).ver, 1);
}

}  // namespace
}  // namespace ostrel
