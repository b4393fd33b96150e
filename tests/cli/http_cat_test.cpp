// `kestrel cat` over HTTP, run as a program: from each real server it writes exactly what
// gzip -dc writes for the served file; from every misbehaving server it ends non-zero with the
// line that names the fault, and none of them makes it hang.
#include <gtest/gtest.h>

#include <string>

#include "tests/file/file_test_support.h"
#include "tests/support/handheld_fixture.h"
#include "tests/support/http_servers.h"

namespace kestrel {
namespace {

using file_test::Bytes;
using file_test::quoted;
using file_test::run;
using kestrel_testing::HttpServers;

// Runs the kestrel program as a shell command and collects its exit status, stdout bytes and
// stderr text into an Outcome. The fixture's SetUp stops each test when the shared HTTP servers
// are not running. cat builds one command per fetch and redirects both streams into files in a
// scratch directory, which it reads back after the run. The first test compares the fetched bytes
// with a gzip round trip from each real server; the second walks a table of scripted server modes,
// each paired with the stderr fragment it must produce.
struct Outcome {
  int status;
  Bytes out;
  std::string err;
};

class HttpCatTest : public ::testing::Test {
 protected:
  // Stops with the servers' own problem text, so no test runs against a server that failed to
  // start.
  void SetUp() override { ASSERT_TRUE(HttpServers::get().running()) << HttpServers::get().problem(); }

  Outcome cat(const std::string& root, const std::string& name) {
    const auto out = scratch_ / "out", err = scratch_ / "err";
    // The program runs without KESTREL_HANDHELD in its environment, so the handheld comes from
    // --handheld alone. The root and the name are single-quoted, so a name with a space, such as
    // "k 100%.gz", reaches the program as one argument.
    const std::string command = "env -u KESTREL_HANDHELD " + quoted(KESTREL_PROGRAM) + " cat --handheld " +
                                quoted(handheld_.dir()) + " --dir '" + root + "' '" + name + "' > " + quoted(out) +
                                " 2> " + quoted(err);
    // stdout stays raw bytes for an exact comparison; stderr becomes a string so the tests can
    // search it with find.
    Outcome o{run(command), file_test::readBytes(out), {}};
    const Bytes e = file_test::readBytes(err);
    o.err.assign(e.begin(), e.end());
    return o;
  }

  // The one-second net_timeout here is what the "stall" and "slowheader" cases expect to see
  // reported as "in 1 s".
  kestrel_testing::TempHandheld handheld_{{"Compaq iPAQ H3600", {"Storage Card"}, true, "net_timeout = 1\n"}};
  file_test::ScratchDir scratch_;
};

TEST_F(HttpCatTest, DeliversWhatGzipDeliversFromEveryServer) {
  const Bytes kernel = file_test::kernelLike(400000, 31);
  const Bytes gz = file_test::compressWith("gzip -c IN > OUT", kernel, scratch_);
  const std::string name = "cat-corvid.gz";
  HttpServers::get().put(name, gz);
  const Bytes expected = file_test::compressWith("gzip -dc IN > OUT", gz, scratch_);
  // Checks the reference itself: if gzip -dc did not give back the original bytes, a later
  // mismatch would not be kestrel's fault.
  ASSERT_EQ(expected, kernel);
  for (const std::string& server : HttpServers::realServers()) {
    SCOPED_TRACE(server);
    const Outcome o = cat(HttpServers::get().root(server), name);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out == expected) << o.out.size() << " bytes";
    EXPECT_NE(o.err.find("FileManager: HTTP\n127.0.0.1 (127.0.0.1) connected.\n"), std::string::npos) << o.err;
  }
  // From a directory root, a name with a space and a '%' in it: the server's own file, not
  // the one at its top.
  HttpServers::get().put("cat-sub dir/k 100%.gz", gz);
  // A smaller file with the same name at the top of the server: a fetch from the wrong path would
  // give bytes unequal to expected.
  HttpServers::get().put("k 100%.gz", file_test::compressWith("gzip -c IN > OUT", file_test::kernelLike(1000, 33), scratch_));
  const Outcome o = cat(HttpServers::get().root("nginx") + "cat-sub dir/", "k 100%.gz");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out == expected) << o.out.size() << " bytes";
  // In the logged URL the space becomes %20 and the '%' becomes %25.
  EXPECT_NE(o.err.find("open http://127.0.0.1/cat-sub%20dir/k%20100%25.gz - header "), std::string::npos) << o.err;
}

TEST_F(HttpCatTest, EveryMisbehavingServerEndsItWithItsLine) {
  const Bytes kernel = file_test::kernelLike(50000, 32);
  const std::string name = "cat-bad.gz";
  HttpServers::get().put(name, file_test::compressWith("gzip -c IN > OUT", kernel, scratch_));
  const std::string root = HttpServers::get().root("scripted");
  const std::pair<const char*, const char*> cases[] = {
      {"half", " bytes arrived.\n"},
      {"status404", ": server answered status 404.\n"},
      {"nolength", "No Content-Length.\n"},
      {"huge", ": content-length too large.\n"},
      {"negative", ": bad content-length.\n"},
      {"notanumber", ": bad content-length.\n"},
      {"big", ": can't allocate 2000000000 bytes for the body.\n"},
      {"longheader", ": response header longer than 8192 bytes.\n"},
      {"silent", ": no answer from server (timed out).\n"},
      {"silentget", ": no answer from server (timed out).\n"},
      {"stall", ": fewer than 1024 bytes in 1 s (timed out), "},
      {"slowheader", ": fewer than 1024 bytes in 1 s (timed out), response header not complete after "},
      {"headlonger", " bytes, the GET answer "},
  };
  // For each mode, a failed fetch must leave stdout empty, end non-zero and print its fragment.
  for (const auto& [mode, line] : cases) {
    SCOPED_TRACE(mode);
    const Outcome o = cat(root, std::string(mode) + "/" + name);
    EXPECT_NE(o.status, 0);
    EXPECT_TRUE(o.out.empty()) << "nothing of a failed file is written";
    EXPECT_NE(o.err.find(line), std::string::npos) << o.err;
  }
  // Nothing answers on the blackhole port, so the fetch must fail at connect time.
  const Outcome refused = cat("http://127.0.0.1:" + std::to_string(HttpServers::get().port("blackhole")), name);
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("127.0.0.1 can't connect server.\n"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace kestrel
