// `kestrel boot` with the kernel directory on a web server: the probe kernel and its md image
// fetched from nginx on 127.0.0.1, plain and gzip, booted in qemu-system-arm on an SA-1110 and
// a PXA270 board, named from the server's root or from a directory root. A kernel that arrives
// cut short, or an image whose HEAD and GET disagree, never reaches the jump.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/http_servers.h"

namespace kestrel::e2e {
namespace {

namespace fs = std::filesystem;
using kestrel_testing::HttpServers;

struct HttpCase {
  std::string name;
  std::string platform;
  Kernel kernel;
};

// The case's name, not its bytes, in test listings.
void PrintTo(const HttpCase& c, std::ostream* os) { *os << c.name; }

// Puts the handheld card's kernel and image into the served folder under `tag`/.
void serveCard(const Handheld& handheld, const std::string& tag) {
  const fs::path to = HttpServers::get().www() / tag;
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(handheld.dir() / "Storage Card")) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), to / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

class HttpQemuBootTest : public ::testing::TestWithParam<HttpCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(HttpServers::get().running()) << HttpServers::get().problem(); }
};

TEST_P(HttpQemuBootTest, ProbeKernelAndImageFromNginx) {
  const HttpCase& c = GetParam();
  const bool gzip = c.kernel == Kernel::Gzip;
  Handheld handheld({c.platform, "shuffle:11", c.kernel, true, gzip});
  ASSERT_TRUE(handheld.ready());
  const std::string tag = "e2e-" + c.name;
  serveCard(handheld, tag);
  // The plain files are named from the server's root, the gzip ones from the directory's.
  const std::string kernel = tag + (gzip ? "/corvid.gz" : "/corvid");
  const std::string image = tag + (gzip ? "/miniroot.fs.gz" : "/miniroot.fs");
  const std::string server = "http://127.0.0.1:" + std::to_string(HttpServers::get().port("nginx"));
  const std::string url = gzip ? server + "/" + tag + "/" : server;
  const std::string name = gzip ? "corvid.gz" : kernel, imageName = gzip ? "miniroot.fs.gz" : image;
  CommandResult run = handheld.boot({"--dir", url, "--kernel", name, "--root", "md", "--image", imageName, "--run",
                                     "qemu", "--timeout", "60"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("FileManager: HTTP\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[progress] 3\n127.0.0.1 (127.0.0.1) connected.\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("open http://127.0.0.1/" + kernel + " - header "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("open http://127.0.0.1/" + image + " - header "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("probe: image: ok"), std::string::npos) << probeReport(run.output);
  EXPECT_NE(run.output.find("probe: all checks passed\n"), std::string::npos) << probeReport(run.output);
}

INSTANTIATE_TEST_SUITE_P(Boards, HttpQemuBootTest,
                         ::testing::Values(HttpCase{"Sa1110_Plain", "Compaq iPAQ H3600", Kernel::Plain},
                                           HttpCase{"Sa1110_Gzip", "Compaq iPAQ H3600", Kernel::Gzip},
                                           HttpCase{"Pxa270_Plain", "Sharp W-ZERO3 (WS003SH)", Kernel::Plain},
                                           HttpCase{"Pxa270_Gzip", "Sharp W-ZERO3 (WS003SH)", Kernel::Gzip}),
                         [](const ::testing::TestParamInfo<HttpCase>& info) { return info.param.name; });

// Half a kernel is no kernel: the boot fails at the step that reads it, before any jump.
TEST(HttpBoot, AKernelCutShortFailsBeforeTheJump) {
  ASSERT_TRUE(HttpServers::get().running()) << HttpServers::get().problem();
  for (Kernel kernel : {Kernel::Plain, Kernel::Gzip}) {
    const bool gzip = kernel == Kernel::Gzip;
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    Handheld handheld({"Compaq iPAQ H3600", "sequential", kernel, false, false});
    ASSERT_TRUE(handheld.ready());
    const std::string tag = std::string("e2e-half-") + (gzip ? "gzip" : "plain");
    serveCard(handheld, tag);
    const std::string url = "http://127.0.0.1:" + std::to_string(HttpServers::get().port("scripted"));
    CommandResult run = handheld.boot(
        {"--dir", url, "--kernel", "half/" + tag + (gzip ? "/corvid.gz" : "/corvid"), "--run", "qemu"});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(" bytes arrived.\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[BOOT FAILED]"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("probe: "), std::string::npos) << run.output;
  }
}

// The image's size is that of the body the GET delivers: a HEAD that says otherwise (a file
// changed between the two, a proxy) fails the boot where the image is sized, with both lengths.
TEST(HttpBoot, AnImageWhoseHeadDisagreesWithItsGetFailsWhereItIsSized) {
  ASSERT_TRUE(HttpServers::get().running()) << HttpServers::get().problem();
  Handheld handheld({"Compaq iPAQ H3600", "sequential", Kernel::Plain, true, false});
  ASSERT_TRUE(handheld.ready());
  const std::string tag = "e2e-headlonger";
  serveCard(handheld, tag);
  const std::string image = std::to_string(fs::file_size(HttpServers::get().www() / tag / "miniroot.fs"));
  const std::string url = "http://127.0.0.1:" + std::to_string(HttpServers::get().port("scripted")) + "/headlonger/" + tag;
  CommandResult run = handheld.boot({"--dir", url, "--kernel", "corvid", "--root", "md", "--image", "miniroot.fs",
                                     "--run", "none"});
  EXPECT_EQ(run.status, 2) << run.output;
  const std::string line = "http://127.0.0.1/headlonger/" + tag + "/miniroot.fs: the HEAD answer gives " +
                           std::to_string(std::stoul(image) + 100) + " bytes, the GET answer " + image + " bytes.\n";
  const std::size_t step = run.output.find("[progress] 3\n"), failure = run.output.find(line);
  EXPECT_NE(step, std::string::npos) << run.output;
  EXPECT_NE(failure, std::string::npos) << run.output;
  EXPECT_LT(step, failure) << run.output;
  EXPECT_EQ(run.output.find("[progress] 4\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Can't open file system image."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("stopped at the jump"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace kestrel::e2e
