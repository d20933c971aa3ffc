// The monitor's state as an Asic of a unit run sees it.
#include <gtest/gtest.h>

#include "ft_device_owner.h"
#include "kx_device.h"

namespace {

TEST(MonitorDeviceOwner, AsicReadsAndWritesTheMonitorState) {
  FT_Monitor m;
  Util u;
  u.monitor = &m;
  m.util = &u;
  m.unit_cores = {{2, {0, 5}}};
  m.stopped[2][0] = m.stopped[2][5] = 1;
  FtDeviceOwner owner(m);
  Asic a(&owner);
  EXPECT_EQ(a.type, "ASIC");
  // The flag bits the device layer names are the monitor's.
  static_assert(devflag::VERBOSE == ftflag::VERBOSE);
  static_assert(devflag::NO_HUGE_PAGES == ftflag::NO_HUGE_PAGES);
  m.set_flag(ftflag::VERBOSE);
  EXPECT_TRUE(owner.verbose());
  // A card that cannot be opened: the stopped flags of the unit are reset first.
  testing::internal::CaptureStdout();
  EXPECT_EQ(a.initialize(9), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.stopped[2][0] + m.stopped[2][5], 0);
  EXPECT_NE(out.find("DRK: [Error] cannot open device file /dev/kxslot9.\n"), std::string::npos);
  gFD[3] = nullptr;
  owner.gfd(3) = reinterpret_cast<kxdl_handle_struct*>(&m);
  EXPECT_EQ(gFD[3], reinterpret_cast<kxdl_handle_struct*>(&m));
  gFD[3] = nullptr;
}

}  // namespace
