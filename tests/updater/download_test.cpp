// The worker's jobs against a local HTTPS server: the manifest check, the
// installer download and the installer's start, each failure with its exact
// text and without a file left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <thread>

#include "support.h"
#include "updater/updater.h"
#include "tests/support/wait.h"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CountingRepaint;
using test::next_event;

// The path the update check requests under the base URL. Manifest routes are keyed by this exact
// text, and a path without a route answers 404.
const std::string MANIFEST_PATH = "/updates/latest.json";

// Fills the buffer from a xorshift generator with a fixed, non-zero seed, so every run gets the
// same bytes and a shorter installer is a prefix of a longer one. Each byte is the low eight bits
// of the next state.
std::string installer_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 0x12345678u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// One server with a certificate for 127.0.0.1 and one whose certificate names
// another host, both from the test authority, for the whole program.
class UpdateServerTest : public ::testing::Test {
 protected:
  // Both servers outlive the single tests, so files, routes and logged requests carry over from
  // one test to the next. That is why tests set their own routes, and drain the request log before
  // they count what was asked.
  static void SetUpTestSuite() {
    const auto& certs = test::test_certificates();
    server_ = new test::HttpsServer(certs.server_cert, certs.server_key);
    other_host_ = new test::HttpsServer(certs.other_host_cert, certs.other_host_key);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_host_;
    server_ = other_host_ = nullptr;
  }

  // Runs after the test body has returned, so results local to the test have already dropped their
  // files, while temp_ is still alive as a member. A test that keeps a file on purpose has to
  // remove it itself, or this check fails.
  void TearDown() override {
    EXPECT_TRUE(test::folder_entries(temp_.path()).empty()) << "a download left a file behind";
  }

  // What the shipped program uses, but this server, key, authority and
  // folder, and time-outs short enough for a test.
  UpdateConfig config(const test::HttpsServer& server) const {
    UpdateConfig c;
    c.base_url = server.base_url();
    // The key pair belongs to the fixture object and is new for every test, so manifests must be
    // signed with this test's key_ to be accepted.
    c.public_key = key_.public_text();
    c.ca_file = test::test_certificates().ca;
    c.temp_folder = temp_.path();
    // The first value limits the whole request and the last one the time without data. The
    // expected texts "Request timed out after 5 seconds" and "No data received for 1 second"
    // repeat these numbers, so they change together.
    c.check_timeouts = {5s, 2s, 1s};
    c.download_timeouts = {5s, 2s, 1s};
    return c;
  }

  // Builds one entry of the server's route table. The path is quoted here but the members are
  // inserted as they are, so they must already be valid JSON: "/a" with "status":503 becomes
  // "/a":{"status":503}. Callers join entries with commas and add the outer braces.
  static std::string route(const std::string& path, const std::string& members) {
    return test::json_quote(path) + ":{" + members + "}";
  }

  test::SigningKey key_ = test::make_signing_key();
  test::ScratchFolder temp_;
  static test::HttpsServer* server_;
  static test::HttpsServer* other_host_;
};

test::HttpsServer* UpdateServerTest::server_ = nullptr;
test::HttpsServer* UpdateServerTest::other_host_ = nullptr;

// Flattens the two layers of a check into one string for the tables: a failed Result gives its
// error text, an empty optional means no newer build, and a release of build 5 gives "available
// 5".
std::string check_result(const Result<std::optional<Release>>& r) {
  if (!r) return r.error();
  return *r ? "available " + std::to_string((*r)->build) : "up to date";
}

TEST_F(UpdateServerTest, CheckReportsTheVerifiedReleaseOrWhyNot) {
  const std::string installer = installer_bytes(100);
  // Build 5 must count as newer and build 4 must not, which ties both numbers to the program's own
  // build. Raising that build means raising these two and the expected "available 5".
  const Release newer = test::release_for(5, installer);
  const Release same = test::release_for(4, installer);
  const test::SigningKey stranger = test::make_signing_key();
  std::string bad_signature = key_.sign(newer);
  // Changes the first character whatever it was: an 'a' becomes 'b', anything else becomes 'a'.
  // The length stays the same, so the signature differs in content alone.
  bad_signature[0] = bad_signature[0] == 'a' ? 'b' : 'a';
  server_->put_file("newer.json", test::manifest_text(newer, key_.sign(newer)));
  server_->put_file("same.json", test::manifest_text(same, key_.sign(same)));
  server_->put_file("bad-signature.json", test::manifest_text(newer, bad_signature));
  server_->put_file("stranger.json", test::manifest_text(newer, stranger.sign(newer)));
  // A correctly signed manifest followed by 20,000 spaces. Trailing blanks are valid JSON, so the
  // size limit of 16,384 bytes is the one reason left to refuse it.
  server_->put_file("huge.json",
                    test::manifest_text(newer, key_.sign(newer)) + std::string(20'000, ' '));

  // The redirect points to plain http, and the expected result is the same text as for an answer
  // without content: the check reports that it got no manifest instead of following the redirect.
  const std::string http_location =
      "\"headers\":{\"Location\":\"http://127.0.0.1:" + std::to_string(server_->port()) +
      "/updates/latest.json\"}";
  const struct {
    const char* name;
    std::string route;  // members of the manifest's route; empty: no route (404)
    std::string result;
    // The flags come last and default to false, so most rows leave them out. A single trailing
    // true selects the other host's server; "false, true" keeps the normal server and selects the
    // system store.
    bool other_host = false;
    bool system_store = false;
  } cases[] = {
      {"newer build", "\"file\":\"newer.json\"", "available 5"},
      {"build not newer", "\"file\":\"same.json\"", "up to date"},
      {"bad signature", "\"file\":\"bad-signature.json\"",
       "Release signature does not match Quorl's trusted public key"},
      {"signed by another key", "\"file\":\"stranger.json\"",
       "Release signature does not match Quorl's trusted public key"},
      {"garbage", "\"body\":\"<html>oops</html>\"",
       "Invalid release manifest: expected value at line 1 column 1"},
      {"longer than 16 KiB", "\"file\":\"huge.json\"", "Release manifest exceeds 16 KiB"},
      {"not found", "", "Cannot check updates: http status: 404"},
      {"server error", "\"status\":503", "Cannot check updates: http status: 503"},
      {"no content", "\"status\":204", "Update server did not return a release manifest"},
      {"redirect to http", "\"status\":302," + http_location,
       "Update server did not return a release manifest"},
      {"stalls before answering", "\"file\":\"newer.json\",\"delay_headers\":30",
       "Cannot check updates: No data received for 1 second"},
      {"stalls inside the body", "\"file\":\"newer.json\",\"stall_after\":10",
       "No data received for 1 second"},
      {"certificate for another host", "\"file\":\"newer.json\"",
       "Cannot check updates: SSL: no alternative certificate subject name matches target host "
       "name '127.0.0.1'",
       true},
      {"authority not in the system store", "\"file\":\"newer.json\"",
       "Cannot check updates: SSL certificate problem: unable to get local issuer certificate",
       false, true},
  };
  for (const auto& c : cases) {
    const test::HttpsServer& server = c.other_host ? *other_host_ : *server_;
    // An empty route yields the table "{}", which gives the 404 case. The routes are set anew for
    // every row because the server is shared.
    server.set_routes("{" + (c.route.empty() ? "" : route(MANIFEST_PATH, c.route)) + "}");
    UpdateConfig conf = config(server);
    // Without a CA file the check falls back to the system's certificate store, which does not
    // know the test authority. The other rows trust that authority, so the wrong-host row fails on
    // the name alone.
    if (c.system_store) conf.ca_file.clear();
    EXPECT_EQ(check_result(check_for_update(conf)), c.result) << c.name;
  }
}

TEST_F(UpdateServerTest, CheckAsksOnlyOverHttpsWithItsUserAgent) {
  const Release newer = test::release_for(5, "x");
  server_->put_file("newer.json", test::manifest_text(newer, key_.sign(newer)));
  server_->set_routes("{" + route(MANIFEST_PATH, "\"file\":\"newer.json\"") + "}");
  // Called for its side effect: it empties the log of requests left by earlier tests on the shared
  // server, so that the count of one below is exact.
  server_->take_requests();
  ASSERT_EQ(check_result(check_for_update(config(*server_))), "available 5");
  const auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 1u);
  // Logged requests are searched as text, so the match depends on the log's spacing and its
  // lower-case header names.
  EXPECT_NE(requests[0].find("\"path\": \"/updates/latest.json\""), std::string::npos);
  EXPECT_NE(requests[0].find("\"user-agent\": \"Quorl/0.1.0\""), std::string::npos) << requests[0];

  // The same host and port with the scheme changed to http. The expected error comes from
  // libcurl's own protocol restriction, and the log, drained just above, must stay empty.
  UpdateConfig plain = config(*server_);
  plain.base_url = "http://127.0.0.1:" + std::to_string(server_->port());
  EXPECT_EQ(check_result(check_for_update(plain)),
            "Cannot check updates: Protocol \"http\" not supported or disabled in libcurl");
  EXPECT_TRUE(server_->take_requests().empty());
}

std::string download_result(const Result<DownloadedInstaller>& r) {
  return r ? "verified" : r.error();
}

TEST_F(UpdateServerTest, DownloadKeepsOnlyAVerifiedInstaller) {
  const std::string installer = installer_bytes(300'000);
  const Release release = test::release_for(5, installer);
  std::string tampered = installer;
  // Flips one bit in the middle and leaves the size at 300,000 bytes, so the digest has to catch
  // it. The short and long variants differ by a single byte to test the exact size limit.
  tampered[150'000] ^= 1;
  server_->put_file("good.exe", installer);
  server_->put_file("tampered.exe", tampered);
  server_->put_file("short.exe", installer.substr(0, installer.size() - 1));
  server_->put_file("long.exe", installer + "!");

  // The release holds its path without a leading slash, while routes are keyed with one.
  const std::string path = "/" + release.installer_path;
  const std::string http_location =
      "\"headers\":{\"Location\":\"http://127.0.0.1:" + std::to_string(server_->port()) + path +
      "\"}";
  const std::string verification = "Installer verification failed: wrong size or SHA-256 digest";
  // The slow row sends 300,000 bytes in chunks of 20,000 with half a second between them, about 7
  // seconds in all. Each pause stays below the 1-second idle limit, so the 5-second limit on the
  // whole request must end it. The stalled row goes silent after 100,000 bytes and meets the idle
  // limit first.
  const struct {
    const char* name;
    std::string route;
    std::string result;
    bool other_host = false;
    bool cancelled = false;
    bool missing_folder = false;
  } cases[] = {
      {"good", "\"file\":\"good.exe\"", "verified"},
      {"one byte changed", "\"file\":\"tampered.exe\"", verification},
      {"one byte short", "\"file\":\"short.exe\"", verification},
      {"one byte long", "\"file\":\"long.exe\"",
       "Installer is larger than the signed release size"},
      {"empty", "\"body\":\"\"", verification},
      {"not found", "", "http status: 404"},
      {"no content", "\"status\":204", "Update server did not return an installer"},
      {"redirect to http", "\"status\":301," + http_location,
       "Update server did not return an installer"},
      {"stalls inside the body", "\"file\":\"good.exe\",\"stall_after\":100000",
       "Update download failed: No data received for 1 second"},
      {"too slow for the whole request",
       "\"file\":\"good.exe\",\"chunk\":20000,\"chunk_delay\":0.5",
       "Update download failed: Request timed out after 5 seconds"},
      {"certificate for another host", "\"file\":\"good.exe\"",
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'", true},
      {"cancelled before it starts", "\"file\":\"good.exe\"", "Update download cancelled", false,
       true},
      {"no temporary folder", "\"file\":\"good.exe\"", "No such file or directory (os error 2)",
       false, false, true},
  };
  for (const auto& c : cases) {
    const test::HttpsServer& server = c.other_host ? *other_host_ : *server_;
    server.set_routes("{" + (c.route.empty() ? "" : route(path, c.route)) + "}");
    std::atomic<std::uint64_t> downloaded{0};
    // For the cancelled row the flag is already set when the download is called, which covers a
    // cancel that arrives before any byte.
    std::atomic<bool> cancel{c.cancelled};
    UpdateConfig conf = config(server);
    // Names a subfolder that is never created, so the temporary file cannot be opened there.
    if (c.missing_folder) conf.temp_folder /= "missing";
    auto result = download_installer(conf, release, downloaded, cancel);
    EXPECT_EQ(download_result(result), c.result) << c.name;
    if (result) {
      EXPECT_EQ(downloaded.load(), installer.size());
      EXPECT_EQ(result->release, release);
      const fs::path file = result->file.path();
      EXPECT_EQ(file.parent_path(), temp_.path());
      EXPECT_TRUE(file.filename().string().starts_with("Quorl-Setup-")) << file;
      EXPECT_EQ(file.extension(), ".exe");
      // Compares lengths because the six characters after the prefix vary from download to
      // download.
      EXPECT_EQ(file.filename().string().size(), std::string("Quorl-Setup-123456.exe").size());
      EXPECT_EQ(test::read_file(file), installer);
      // A downloaded installer is readable and writable by its owner and not yet executable; the
      // launch test below finds the execute permission added after the start.
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      // Even when the server sends one byte too many, the progress count must not pass the signed
      // size, so progress never shows more than 100 percent.
      EXPECT_LE(downloaded.load(), installer.size()) << c.name;
    }
    result = fail("dropped");  // an installer removes its file as it goes
    EXPECT_TRUE(test::folder_entries(temp_.path()).empty()) << c.name;
  }
}

TEST_F(UpdateServerTest, DownloadAsksForTheInstallerByteForByte) {
  const std::string installer = installer_bytes(1000);
  const Release release = test::release_for(7, installer);
  server_->put_file("good.exe", installer);
  server_->set_routes("{" + route("/releases/7/Quorl-Setup.exe", "\"file\":\"good.exe\"") + "}");
  server_->take_requests();
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<bool> cancel{false};
  ASSERT_EQ(download_result(download_installer(config(*server_), release, downloaded, cancel)),
            "verified");
  const auto requests = server_->take_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"path\": \"/releases/7/Quorl-Setup.exe\""), std::string::npos);
  // The signed size and digest describe the installer's own bytes, so the request asks for them
  // without any content encoding.
  EXPECT_NE(requests[0].find("\"accept-encoding\": \"identity\""), std::string::npos)
      << requests[0];
  EXPECT_EQ(requests[0].find("user-agent"), std::string::npos) << requests[0];
}

TEST_F(UpdateServerTest, DownloadRefusesAReleaseThatFailsThePlausibilityRules) {
  Release release = test::release_for(5, "x");
  // The release goes straight to download_installer without a manifest check, so the path rule
  // must be applied there as well. The empty log afterwards shows that the refusal comes before
  // any request.
  release.installer_path = "releases/5/../../etc/passwd";
  server_->take_requests();
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<bool> cancel{false};
  EXPECT_EQ(download_result(download_installer(config(*server_), release, downloaded, cancel)),
            "Release installer path is not an immutable Quorl release path");
  EXPECT_TRUE(server_->take_requests().empty());
}

// The whole road through the worker: check, download with progress, cancel,
// and the installer started with "/UPDATE".
// An installer that records how it was started and exits.
std::string recording_installer(const fs::path& record) {
  return "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + ".part'\nmv '" +
         record.string() + ".part' '" + record.string() + "'\n";
}

TEST_F(UpdateServerTest, AVerifiedUpdateIsDownloadedAndStartedWithUpdateArgument) {
  // The record needs its own folder, because TearDown expects temp_ to be empty.
  test::ScratchFolder outside;
  const fs::path record = outside.path() / "started-with.txt";
  const std::string installer = recording_installer(record);
  const Release release = test::release_for(9, installer);
  server_->put_file("manifest.json", test::manifest_text(release, key_.sign(release)));
  server_->put_file("setup.exe", installer);
  server_->set_routes("{" + route(MANIFEST_PATH, "\"file\":\"manifest.json\"") + "," +
                      route("/releases/9/Quorl-Setup.exe", "\"file\":\"setup.exe\"") + "}");

  auto repaint = std::make_shared<CountingRepaint>();
  auto worker = spawn_update_worker(repaint, config(*server_));
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(send_update_request(*worker, {UpdateRequest::Check{}}));
  auto checked = next_event(*worker);
  ASSERT_TRUE(checked);
  // std::get throws if the event is of another kind, so this also asserts that the answer matches
  // the request. The outcome is then unwrapped twice: first the Result, then the optional release.
  auto& check = std::get<UpdateEvent::CheckFinished>(checked->value);
  ASSERT_TRUE(check.outcome) << check.outcome.error();
  ASSERT_TRUE(*check.outcome);
  EXPECT_EQ(**check.outcome, release);

  ASSERT_TRUE(send_update_request(*worker, {UpdateRequest::Download{**check.outcome}}));
  auto downloaded = next_event(*worker);
  ASSERT_TRUE(downloaded);
  auto& download = std::get<UpdateEvent::DownloadFinished>(downloaded->value);
  ASSERT_TRUE(download.outcome) << download.outcome.error();
  EXPECT_EQ(worker->downloaded->load(), installer.size());
  EXPECT_FALSE(worker->busy);
  // The worker wakes the window after it sends the event, so the wake may
  // still be on its way when the event is read.
  EXPECT_TRUE(test::wait_until([&] { return repaint->count.load() >= 2; }));
  // Two requests, two events, two wakes: the wait above accepts two or more, and this line rules
  // out an extra one seen by now.
  EXPECT_EQ(repaint->count.load(), 2);

  // The path is copied first, since the move on the next line hands the file over and leaves
  // nothing to ask for it.
  const fs::path file = download.outcome->file.path();
  ASSERT_TRUE(launch_installer(std::move(*download.outcome)));
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // The installer runs as a separate process, so its record may appear after launch_installer has
  // returned. Ten seconds bounds the wait, and a missing record then fails the comparison below.
  while (!fs::exists(record) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(test::read_file(record), "1\n/UPDATE\n");
  // The started installer is the caller's to keep: it stays, executable by its owner alone.
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove(file);
}

TEST_F(UpdateServerTest, CancelStopsADownloadMidWayAndRemovesTheFile) {
  const std::string installer = installer_bytes(2'000'000);
  const Release release = test::release_for(5, installer);
  server_->put_file("slow.exe", installer);
  // 2,000,000 bytes in chunks of 16,384 make 123 chunks, and 0.02 seconds between them stretches
  // the transfer to about 2.4 seconds, which leaves time to cancel in the middle.
  server_->set_routes("{" +
                      route("/releases/5/Quorl-Setup.exe",
                            "\"file\":\"slow.exe\",\"chunk\":16384,\"chunk_delay\":0.02") +
                      "}");
  UpdateConfig conf = config(*server_);
  // Wider limits than the fixture's, so that no time-out can end the download before the cancel
  // does.
  conf.download_timeouts = {60s, 5s, 5s};
  // A null repaint is accepted: this worker has no window to wake, and the test reads the event
  // directly.
  auto worker = spawn_update_worker(nullptr, conf);
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(send_update_request(*worker, {UpdateRequest::Download{release}}));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // Waits for the first bytes, so the cancel hits a running transfer and not one that has yet to
  // start.
  while (worker->downloaded->load() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(worker->downloaded->load(), 0u);
  ASSERT_FALSE(test::folder_entries(temp_.path()).empty()) << "the download is under way";
  // The flag is shared with the worker and set directly, without a request. Relaxed order is
  // enough because no other data is published through it.
  worker->cancel->store(true, std::memory_order_relaxed);
  const auto cancelled_at = std::chrono::steady_clock::now();
  auto event = next_event(*worker);
  ASSERT_TRUE(event);
  auto& download = std::get<UpdateEvent::DownloadFinished>(event->value);
  EXPECT_EQ(download_result(download.outcome), "Update download cancelled");
  // Strictly less than the full size shows that the transfer was cut short and not merely reported
  // as cancelled after its end.
  EXPECT_LT(worker->downloaded->load(), installer.size());
  // Well before the 5-second idle limit: the cancel is not waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 4s);
}

// launch_installer takes the file over with its argument, so a failed launch must remove it as
// well. The second row has neither a known executable header nor a "#!" line, so the system
// refuses to run it with error 8.
TEST(LaunchInstallerTest, FailuresRemoveTheFileAndSayWhy) {
  test::ScratchFolder folder;
  const struct {
    const char* name;
    std::string contents;  // empty: the file is gone before the launch
    std::string message;
  } cases[] = {
      {"deleted after the download", "",
       "failed to persist temporary file path: No such file or directory (os error 2)"},
      {"not a program", "MZ this is no program for this system",
       "Cannot open the update installer: Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    const fs::path path = folder.path() / "Quorl-Setup-abcdef.exe";
    if (!c.contents.empty()) std::ofstream(path) << c.contents;
    auto launched =
        launch_installer(DownloadedInstaller{test::release_for(5, "x"), InstallerFile(path)});
    EXPECT_EQ(launched ? "started" : launched.error(), c.message) << c.name;
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
}

TEST(InstallerFileTest, TheFileLivesAsLongAsItsOwner) {
  test::ScratchFolder folder;
  const fs::path a = folder.path() / "a.exe";
  const fs::path b = folder.path() / "b.exe";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  {
    InstallerFile first(a);
    InstallerFile second(b);
    InstallerFile moved(std::move(first));
    // A moved-from owner has an empty path, so its destructor has nothing to delete and cannot
    // take the file away from the new owner.
    EXPECT_TRUE(first.path().empty());
    second = std::move(moved);  // b's file goes, a's is now held by `second`
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(a));
  }
  EXPECT_FALSE(fs::exists(a));

  std::ofstream(a) << "a";
  {
    InstallerFile kept(a);
    // keep() returns the path and gives up ownership, so the end of the scope leaves the file in
    // place, unlike the block above.
    EXPECT_EQ(kept.keep(), a);
  }
  EXPECT_TRUE(fs::exists(a));
}

}  // namespace
}  // namespace quorl
