/*
 * Integration tests for the component store. It fetches a signed list of components, downloads
 * each listed file by its SHA-256 from a local ProductServer, resumes or restarts ".part" files,
 * verifies digests, and installs versions under the data folder, marking a finished one with a
 * ".listo" file. The Store fixture points XDG_DATA_HOME at a temp folder before building the App,
 * so store_root() matches where Components writes. Sleep and free_bytes are injected, so backoff
 * pauses are only recorded and disk space can be faked. serve, publish and kinds set up files,
 * sign lists and read per-component "componentes" events; the plain TESTs cover df parsing,
 * addresses, list validation and naming.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "zentar/desktop/componentes/componentes.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/test_support/signing.hpp"

namespace zentar::desktop::componentes {
namespace {

using namespace std::chrono_literals;

using test_support::reply;
using test_support::FileServing;
using test_support::ProductServer;
using test_support::Reply;
using test_support::TempDir;

const std::string kEmail = "soporte@quenlar.co";
// Texts for failures the installer retries by itself; some tests expect a detail appended in
// parentheses.
const std::string kNoConnection = "Sin conexión con el servidor de Quenlar. Se reintenta solo.";
const std::string kDamaged = "Un archivo descargado llegó dañado; se descarga de nuevo.";

// Lowercase hex SHA-256 via libsodium, the form used both in the list and in download addresses; a
// byte 0xab becomes "ab".
std::string sha256_hex(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Deterministic bytes. i * 31 % 251 is evaluated first and then added to seed, so for i = 9 the
// byte is seed + 28 (279 % 251). Different seeds give different, repeatable contents.
std::string content(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
  return s;
}

// tmp and server are declared before app so make_app can use them; comps is set by make_app
// itself.
struct Store : ::testing::Test {
  TempDir tmp;
  ProductServer server;
  test_support::Ed25519Keys keys = test_support::Ed25519Keys::generate();
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::pair<std::string, Json>> events;
  std::optional<std::uint64_t> free_space;  // none: df is asked
  std::shared_ptr<Components> comps;
  framework::App app = make_app();

  framework::App make_app() {
    ::setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    // The app id names the folder under XDG_DATA_HOME that store_root() builds on.
    framework::App a(framework::AppConfig{"com.zentar.componentes-test", "Quenlar", "0.1.2", {}});
    Config c;
    c.api_base = server.base();
    c.list_pubkey = keys.public_base64();
    c.support_email = kEmail;
    // Backoff pauses are recorded and return at once, so retry tests run without waiting.
    c.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      pauses.push_back(d);
    };
    // Returns the faked free_space when it is set; otherwise it asks the real system.
    c.free_bytes = [this](const fs::path& d) { return free_space ? free_space : sys::free_bytes(d); };
    comps = std::make_shared<Components>(std::move(c));
    a.manage<Components>(comps);
    // payload[0] is the component name and payload[1] its state. Events come from installer
    // threads, hence the lock.
    a.listen([this](const framework::Emitted& e) {
      if (e.name != "componentes") return;
      std::lock_guard lock(mutex);
      events.emplace_back(e.payload[0].get<std::string>(), e.payload[1]);
    });
    return a;
  }
  // Stops installer threads before the members their callbacks capture are destroyed.
  ~Store() override { comps->stop(); }

  fs::path store_root() { return tmp.path() / "data" / "com.zentar.componentes-test" / "componentes"; }

  // Serves `data` at its digest's address; returns its list entry.
  Json serve(const std::string& ruta, const std::string& data, FileServing how = {}, bool exe = false) {
    const std::string sha = sha256_hex(data);
    const fs::path file = tmp.path() / "served" / sha;
    test_support::write_file(file, data);
    // Served at /descargas/c/<digest>, the address download_address builds, so a wrong listed
    // digest fetches a different file.
    server.serve_file("/descargas/c/" + sha, file, how);
    Json e = Json::object();
    e["ruta"] = ruta;
    e["tamano"] = data.size();
    e["sha256"] = sha;
    if (exe) e["ejecutable"] = true;
    return e;
  }
  // Turns a list entry into a FileEntry; "ejecutable" is false when absent.
  FileEntry entry(const Json& e) {
    return FileEntry{e["ruta"].get<std::string>(), e["tamano"].get<std::uint64_t>(), e["sha256"].get<std::string>(),
                     e.value("ejecutable", false)};
  }
  void publish(const Json& componentes) {
    Json m = Json::object();
    m["componentes"] = componentes;
    // The signed list is scripted as the single reply on the "componentes" path.
    server.script("componentes", {reply(200, test_support::signed_list(m.dump(), keys))});
  }
  // Keeps only events for name and collapses runs of the same kind.
  std::vector<std::string> kinds(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [n, p] : events)
      if (n == name && (out.empty() || out.back() != p["kind"])) out.push_back(p["kind"]);
    return out;
  }
  std::vector<std::chrono::milliseconds> recorded_pauses() {
    std::lock_guard lock(mutex);
    return pauses;
  }
};

Json component(const std::string& version, std::vector<Json> files) {
  Json c = Json::object();
  c["version"] = version;
  c["archivos"] = files;
  return c;
}

TEST_F(Store, FirstStartInstallsBothAutomaticComponents) {
  // Leftover "modelo" and "transcripcion" folders are expected to be removed when the store
  // starts.
  fs::create_directories(store_root() / "modelo" / "x");
  fs::create_directories(store_root() / "transcripcion");
  Json list = Json::object();
  list["languagetool-linux-x64"] =
      component("6.4", {serve("jre/bin/java", content(70000, 'j'), {}, true),
                        serve("languagetool-server.jar", content(300000, 'l'))});
  list["hablantes"] = component("2", {serve("segmentacion.onnx", content(5000, 's')), serve("huella.onnx", content(9000, 'h'))});
  publish(list);

  start(app);
  // Bounded wait for the first install pass; without the bound a hang would block the suite.
  ASSERT_TRUE(comps->wait_installer(30s));
  EXPECT_FALSE(fs::exists(store_root() / "modelo"));
  EXPECT_FALSE(fs::exists(store_root() / "transcripcion"));
  for (const std::string name : {"languagetool", "hablantes"}) {
    EXPECT_EQ(kinds(name), (std::vector<std::string>{"waiting", "downloading", "ready"})) << name;
    const auto dir = wait_ready(app, name);
    ASSERT_TRUE(dir);
    EXPECT_TRUE(fs::is_regular_file(*dir / ".listo"));
    EXPECT_EQ(installed(app, name), dir);
  }
  const fs::path java = store_root() / "languagetool" / "6.4" / "jre" / "bin" / "java";
  EXPECT_EQ(test_support::read_file(java), content(70000, 'j'));
  EXPECT_EQ(fs::status(java).permissions() & fs::perms::all, fs::perms(0755));
  // Once finished, no ".part" file remains beside the file.
  EXPECT_FALSE(fs::exists(part_path(java)));
  const Json progress = components_progress(app);
  EXPECT_EQ(progress["languagetool"], Json::parse(R"({"kind":"ready"})"));
  // The last downloading report says everything is there.
  std::lock_guard lock(mutex);
  Json last_download;
  for (const auto& [n, p] : events)
    if (n == "hablantes" && p["kind"] == "downloading") last_download = p;
  // hablantes' total is the sum of its two files, 5000 + 9000 = 14000, and done reaches it.
  EXPECT_EQ(last_download.dump(), R"({"kind":"downloading","done":14000,"total":14000})");
}

TEST_F(Store, ResumesAfterTheServerDropsMidBody) {
  const std::string data = content(600000, 'r');
  // The server supports ranges and cuts the body once, after 250000 bytes.
  const Json e = serve("modelo.bin", data, FileServing{.ranges = true, .drop_after = 250000, .drops = 1});
  const fs::path dir = store_root() / "resumen" / "1";
  const auto done = download(app, "resumen", {entry(e)}, dir);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(test_support::read_file(dir / "modelo.bin"), data);
  const auto reqs = server.requests_for("/descargas/c/" + e["sha256"].get<std::string>());
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].headers.count("Range"), 0u);
  const auto range = reqs[1].headers.find("Range");
  ASSERT_NE(range, reqs[1].headers.end());
  // The retry resumes from the 250000 bytes already kept; the first request asked for the whole
  // file.
  EXPECT_EQ(range->second, "bytes=" + std::to_string(250000) + "-");
  // A single retry, so a single 2000ms pause.
  EXPECT_EQ(recorded_pauses(), (std::vector<std::chrono::milliseconds>{2000ms}));
}

TEST_F(Store, PartialFilesAreResumedRestartedOrTakenAsTheyAre) {
  const std::string data = content(100000, 'p');
  const fs::path dir = store_root() / "resumen" / "1";
  fs::create_directories(dir);
  struct Case {
    const char* what;
    std::string part;        // what lies in the ".part" before the call
    FileServing how;
    std::size_t requests;    // how many reach the server
    const char* range;       // the first request's Range, "" for none
  } cases[] = {
      {"complete partial file", data, {}, 0, ""},
      {"longer than listed restarts", data + "sobra", {}, 1, ""},
      {"server ignores the range", data.substr(0, 4000), FileServing{.ranges = false}, 1, "bytes=4000-"},
      {"resumed", data.substr(0, 4000), {}, 1, "bytes=4000-"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses its own file name so a file finished in an earlier case cannot satisfy a
    // later one.
    const std::string ruta = "f" + std::to_string(n++);
    // A fresh server per case keeps request counts at zero and ignores what earlier cases served.
    ProductServer fresh;
    comps->config.api_base = fresh.base();
    const std::string sha = sha256_hex(data);
    const fs::path served = tmp.path() / "served" / sha;
    test_support::write_file(served, data);
    fresh.serve_file("/descargas/c/" + sha, served, c.how);
    // The ".part" is written before download runs, so download finds it already there.
    test_support::write_file(part_path(dir / ruta), c.part);
    // Expected per case: a complete part is taken with no request; one longer than listed is
    // dropped and fetched whole with no Range; a short part sends Range bytes=4000-, both when the
    // server honours it and when it replies with the whole file.
    const auto done = download(app, "resumen", {FileEntry{ruta, data.size(), sha, false}}, dir);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(test_support::read_file(dir / ruta), data);
    const auto reqs = fresh.requests_for("/descargas/c/" + sha);
    ASSERT_EQ(reqs.size(), c.requests);
    if (c.requests > 0) {
      const auto r = reqs[0].headers.find("Range");
      EXPECT_EQ(r == reqs[0].headers.end() ? "" : r->second, c.range);
    }
  }
}

TEST_F(Store, FailedAttemptsEndWithTheThirdText) {
  const std::string data = content(50000, 'd');
  struct Case {
    const char* what;
    FileEntry listed;
    FileServing how;
    std::string text;
  } cases[] = {
      {"wrong digest", FileEntry{"a", data.size(), "", false}, {}, kDamaged},
      {"longer than listed", FileEntry{"b", data.size() - 100, "", false}, {}, kDamaged},
      {"range not satisfiable", FileEntry{"c", data.size(), "", false}, FileServing{.status = 416},
       "El servidor respondió 416 al descargar. Se reintenta solo."},
      {"short body", FileEntry{"d", data.size(), "", false}, FileServing{.ranges = false, .drop_after = 1000, .drops = 9},
       ""},
  };
  const fs::path dir = store_root() / "x" / "1";
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sha = sha256_hex(data);
    // Each case serves its data from its own file name under served.
    const fs::path served = tmp.path() / "served" / (std::string(c.what));
    test_support::write_file(served, data);
    // The list's digest is what the file is fetched by; a wrong one names
    // another file's bytes.
    if (std::string(c.what) == "wrong digest") sha = sha256_hex("otra cosa");
    server.serve_file("/descargas/c/" + sha, served, c.how);
    c.listed.sha256 = sha;
    {
      std::lock_guard lock(mutex);
      pauses.clear();
    }
    // Every case fails all three attempts; the two pauses between them are 2000ms and 4000ms, and
    // the last attempt's text is returned.
    auto r = download(app, "x", {c.listed}, dir);
    ASSERT_FALSE(r);
    if (!c.text.empty()) EXPECT_EQ(r.error(), c.text);
    else EXPECT_TRUE(r.error().starts_with(kNoConnection)) << r.error();
    EXPECT_EQ(recorded_pauses(), (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
    // A failed download never leaves the final file in place.
    EXPECT_FALSE(fs::exists(dir / c.listed.ruta));
    // Never more on disk than the list promised.
    EXPECT_LE(part_len(dir / c.listed.ruta), c.listed.tamano);
  }
}

TEST_F(Store, AnOversizedPartialFileCountsAsNothingDone) {
  const std::string small = content(1000, 'a'), big = content(50000, 'b');
  const Json first = serve("a", small), second = serve("b", big);
  const fs::path dir = store_root() / "x" / "1";
  // The part for "b" is 50008 bytes, more than the 50000 listed, so it must count as nothing done.
  test_support::write_file(part_path(dir / "b"), big + "de sobra");
  // Each call returns a time one second after the previous one.
  comps->config.now = [n = std::chrono::steady_clock::time_point{}]() mutable { return n += 1s; };
  ASSERT_TRUE(download(app, "x", {entry(first), entry(second)}, dir));
  std::lock_guard lock(mutex);
  std::uint64_t last = 0;
  for (const auto& [n, p] : events) {
    // Every report gives the same total, 1000 + 50000 = 51000, whatever lies in the oversized
    // part.
    ASSERT_EQ(p["total"], 51000u);
    const auto done = p["done"].get<std::uint64_t>();
    EXPECT_LE(done, 51000u);
    EXPECT_GE(done, last);  // never runs backwards, never wraps
    last = done;
  }
  // Progress starts at 0 and ends at exactly 51000.
  EXPECT_EQ(events.front().second["done"], 0u);
  EXPECT_EQ(last, 51000u);
}

TEST_F(Store, NotEnoughDiskSpaceStopsBeforeAnyRequest) {
  const Json e = serve("grande", content(1000, 'g'));
  // 100 MiB (104857600 bytes) free, shown as 0.1 GB in the message; the check fails before any
  // request is sent.
  free_space = 100ull * 1024 * 1024;
  auto r = download(app, "x", {entry(e)}, store_root() / "x" / "1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No hay espacio suficiente en el disco: se necesitan 0.2 GB libres y hay 0.1 GB.");
  EXPECT_TRUE(server.requests().empty());
}

TEST(FreeSpace, ReadsDfOutput) {
  // The Available column of the data line is read in 1024-byte blocks: 600 blocks give 614400
  // bytes. A missing data line, a non-numeric field or empty output gives no value.
  EXPECT_EQ(sys::parse_df("Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                          "/dev/sda1   1000   400   600  40% /\n"),
            600u * 1024);
  EXPECT_FALSE(sys::parse_df("Filesystem\n"));
  EXPECT_FALSE(sys::parse_df("a b c d\nx y z nope\n"));
  EXPECT_FALSE(sys::parse_df(""));
  // Runs the real query on the temp folder, which must report some free space.
  const auto real = sys::free_bytes(std::filesystem::temp_directory_path());
  ASSERT_TRUE(real);
  EXPECT_GT(*real, 0u);
}

TEST(DownloadAddress, DropsTheApiVersion) {
  // The trailing /v1 segment is dropped, with or without its slash, and /descargas/c/<digest> is
  // appended to what remains.
  EXPECT_EQ(download_address("https://api.quenlar.com/v1/", "ab"), "https://api.quenlar.com/descargas/c/ab");
  EXPECT_EQ(download_address("http://127.0.0.1:9/v1", "ab"), "http://127.0.0.1:9/descargas/c/ab");
}

TEST(SignedList, PathVersionAndDigestRules) {
  const auto keys = test_support::Ed25519Keys::generate();
  const std::string sha(64, 'a');
  // Builds a one-file list for hablantes, signs it with a fresh key, and reports whether verify
  // accepts it.
  auto check = [&](const std::string& version, const std::string& ruta, const std::string& digest) {
    Json f = Json::object();
    f["ruta"] = ruta;
    f["tamano"] = 1;
    f["sha256"] = digest;
    Json m;
    m["componentes"]["hablantes"] = component(version, {f});
    const std::string datos = m.dump();
    const auto sig = keys.sign(datos);
    return verify(Signed{datos, test_support::base64(std::span<const std::uint8_t>(sig))}, keys.public_base64(), kEmail)
        .has_value();
  };
  EXPECT_TRUE(check("2", "jre/bin/java", sha));
  // Dots inside names and dashes in versions are allowed.
  EXPECT_TRUE(check("2.1-b", "a.b/c..d", sha));
  // Refused paths: empty, absolute, with an empty segment, a trailing slash, "." or ".." segments,
  // a drive-like colon or a backslash.
  for (const std::string bad : {"", "/etc/passwd", "a//b", "a/", "./a", "a/../b", "..", "c:x", "a\\b"})
    EXPECT_FALSE(check("2", bad, sha)) << bad;
  // A version must be a single plain segment: no separators, no dots alone, no colon.
  for (const std::string bad : {"", "..", ".", "a/b", "/abs", "c:", "a\\b"}) EXPECT_FALSE(check(bad, "x", sha)) << bad;
  // Digests must be exactly 64 characters; uppercase hex still passes verify.
  EXPECT_FALSE(check("2", "x", std::string(63, 'a')));
  EXPECT_FALSE(check("2", "x", std::string(65, 'a')));
  EXPECT_TRUE(check("2", "x", std::string(64, 'A')));  // the download's comparison refuses it
}

TEST(SignedList, SignatureAndShape) {
  const auto keys = test_support::Ed25519Keys::generate();
  // An unknown key ("extra") and trailing whitespace do not invalidate a correctly signed list.
  const std::string datos =
      R"({"componentes":{"hablantes":{"version":"2","extra":1,"archivos":[{"ruta":"a","tamano":3,"sha256":")" +
      std::string(64, 'f') + R"("}]}}} )";
  const auto sig = keys.sign(datos);
  const std::string firma = test_support::base64(std::span<const std::uint8_t>(sig));
  const std::string invalid = "La lista de descargas no es válida. Escriba a " + kEmail + ".";
  auto ok = verify(Signed{datos, firma}, keys.public_base64(), kEmail);
  ASSERT_TRUE(ok);
  // "ejecutable" is absent from the file entry, so it defaults to false.
  EXPECT_FALSE(ok->at("hablantes").archivos[0].ejecutable);
  std::string tampered = datos;
  // Changes tamano from 3 to 4 after signing, so the signature no longer matches.
  tampered[tampered.find(":3") + 1] = '4';
  EXPECT_EQ(verify(Signed{tampered, firma}, keys.public_base64(), kEmail).error(), invalid);
  std::string unpadded = firma;
  while (unpadded.ends_with("=")) unpadded.pop_back();
  EXPECT_EQ(verify(Signed{datos, unpadded}, keys.public_base64(), kEmail).error(), invalid);
  EXPECT_EQ(verify(Signed{datos, firma}, test_support::Ed25519Keys::generate().public_base64(), kEmail).error(), invalid);
  EXPECT_EQ(verify(Signed{datos, firma}, "", kEmail).error(), invalid);
  // A list repeating "componentes" is refused even though its signature is valid.
  const std::string twice = R"({"componentes":{},"componentes":{}})";
  const auto s2 = keys.sign(twice);
  EXPECT_FALSE(verify(Signed{twice, test_support::base64(std::span<const std::uint8_t>(s2))}, keys.public_base64(), kEmail));
  // An empty component map is a valid list.
  const std::string empty = R"({"componentes":{}})";
  const auto s3 = keys.sign(empty);
  EXPECT_TRUE(verify(Signed{empty, test_support::base64(std::span<const std::uint8_t>(s3))}, keys.public_base64(), kEmail));
}

TEST_F(Store, ListFailuresGiveTheConnectionOrInvalidText) {
  server.script("componentes", {reply(503, "{}")});
  auto r = fetch_manifest(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoConnection + " (HTTP 503)");
  // A body of 10 MiB plus 10 bytes exceeds the size limit and is refused as "body too large".
  server.script("componentes", {reply(200, std::string(10 * 1024 * 1024 + 10, ' '))});
  r = fetch_manifest(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoConnection + " (body too large)");
  // Signed by another key: tampered.
  server.script("componentes", {reply(200, test_support::signed_list(R"({"componentes":{}})",
                                                                     test_support::Ed25519Keys::generate()))});
  EXPECT_EQ(fetch_manifest(app).error(), "La lista de descargas no es válida. Escriba a " + kEmail + ".");
}

TEST_F(Store, InstallerBacksOffUntilAPassSucceeds) {
  Json list = Json::object();
  list["languagetool-linux-x64"] = component("1", {serve("a", content(10, 'a'))});
  Json m;
  m["componentes"] = list;
  std::vector<Reply> replies(4, reply(503, "{}"));
  replies.push_back(reply(200, test_support::signed_list(m.dump(), keys)));
  // Four 503 replies, then a valid list.
  server.script("componentes", replies);
  start(app);
  ASSERT_TRUE(comps->wait_installer(30s));
  // Backoff between failed passes doubles from 15s and stays at 60s.
  EXPECT_EQ(recorded_pauses(), (std::vector<std::chrono::milliseconds>{15000ms, 30000ms, 60000ms, 60000ms}));
  EXPECT_EQ(kinds("languagetool"), (std::vector<std::string>{"waiting", "failed", "downloading", "ready"}));
  // Absent from the list and not installed: resolved as not downloadable.
  EXPECT_EQ(kinds("hablantes"), (std::vector<std::string>{"waiting", "failed"}));
  // A component settled as failed gives waiters nothing instead of leaving them waiting.
  EXPECT_EQ(wait_ready(app, "hablantes"), std::nullopt);
  EXPECT_EQ(components_progress(app)["hablantes"]["reason"],
            "No está disponible para descargar. Escriba a " + kEmail + ".");
}

TEST_F(Store, InstalledVersionsAndTheirCleanUp) {
  const fs::path comp = store_root() / "hablantes";
  for (const char* v : {"1", "2", "3"}) fs::create_directories(comp / v);
  test_support::write_file(comp / "1" / ".listo", "");
  test_support::write_file(comp / "3" / ".listo", "");
  test_support::write_file(comp / "suelto.txt", "x");
  // Version 1's marker is an hour older, so version 3's marker is the newest.
  fs::last_write_time(comp / "1" / ".listo", fs::file_time_type::clock::now() - 1h);
  // "2" has no marker and is never chosen; of the complete ones the newest wins.
  EXPECT_EQ(installed(app, "hablantes"), comp / "3");
  // mark_ready makes version 1 the one installed reports.
  mark_ready(app, "hablantes", comp / "1");
  EXPECT_EQ(installed(app, "hablantes"), comp / "1");
  // Version 2 is the folder passed in and version 1 the installed one; both stay. Version 3 goes,
  // and loose files in the component folder are left.
  remove_other_versions(comp, comp / "2", app, "hablantes");
  EXPECT_TRUE(fs::exists(comp / "1"));
  EXPECT_TRUE(fs::exists(comp / "2"));
  EXPECT_FALSE(fs::exists(comp / "3"));
  EXPECT_TRUE(fs::exists(comp / "suelto.txt"));
}

TEST_F(Store, FetchNowOnDemand) {
  // Installed: answered without the list.
  const fs::path have = store_root() / "resumen" / "7";
  fs::create_directories(have);
  test_support::write_file(have / ".listo", "");
  // A component already on disk is returned without any request.
  EXPECT_EQ(fetch_now(app, "resumen"), have);
  EXPECT_TRUE(server.requests().empty());
  fs::remove_all(store_root() / "resumen");

  // An empty list: "otro" is not listed, so it fails with the contact text and its progress shows
  // failed.
  Store::publish(Json::object());
  auto r = fetch_now(app, "otro");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No está disponible para descargar. Escriba a " + kEmail + ".");
  EXPECT_EQ(components_progress(app)["otro"]["kind"], "failed");

  Json list = Json::object();
  // "nuevo" has no platform suffix, so it is listed under its own name.
  list["nuevo"] = component("3", {serve("llama-server", content(2000, 'x'), {}, true)});
  publish(list);
  auto got = fetch_now(app, "nuevo");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::is_regular_file(*got / ".listo"));
  EXPECT_EQ(wait_ready(app, "nuevo"), got);
}

TEST_F(Store, AnEmptyListedFileIsMadeAndVerifiedLikeAnyOther) {
  const std::string data = content(3000, 'v');
  const Json empty = serve("modelo/vacio.txt", ""), full = serve("datos.bin", data);
  Json list = Json::object();
  list["resumen-linux-x64"] = component("4", {empty, full});
  publish(list);
  const auto got = fetch_now(app, "resumen");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(fs::is_regular_file(*got / "modelo" / "vacio.txt"));
  EXPECT_EQ(fs::file_size(*got / "modelo" / "vacio.txt"), 0u);
  EXPECT_FALSE(fs::exists(part_path(*got / "modelo" / "vacio.txt")));
  EXPECT_EQ(test_support::read_file(*got / "datos.bin"), data);
  // A zero-length file is created locally without any request.
  EXPECT_TRUE(server.requests_for("/descargas/c/" + empty["sha256"].get<std::string>()).empty())
      << "nothing to fetch for it";

  // Its digest is checked all the same: an empty file listed with another
  // file's digest is damaged.
  FileEntry wrong = entry(empty);
  // Listed with the other file's digest, the empty file fails its digest check.
  wrong.sha256 = full["sha256"];
  const auto damaged = download(app, "x", {wrong}, store_root() / "x" / "1");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), kDamaged);
  EXPECT_FALSE(fs::exists(store_root() / "x" / "1" / wrong.ruta));
}

// The model fetched for a summary: nothing tries again by itself, so no text
// says it does, and no HTTP status or client English reaches the user.
TEST_F(Store, OnDemandFailuresSayNothingOfRetryingOrStatuses) {
  const std::string data = content(4000, 'm');
  // The on-demand text for connection failures and HTTP errors; unlike kNoConnection, it does not
  // say the download is retried automatically.
  const std::string connection =
      "No se pudo descargar desde el servidor de Quenlar. Revise la conexión e inténtelo de nuevo.";
  struct Case {
    const char* what;
    bool list_fails;
    std::function<void(Json&)> arrange;  // the list's components
    std::string text;
  } cases[] = {
      {"list answered 503", true, [](Json&) {}, connection},
      {"file answered 503", false,
       [&](Json& list) {
         list["resumen-linux-x64"] = component("1", {serve("modelo.gguf", data, FileServing{.status = 503})});
       },
       connection},
      {"file breaks off", false,
       [&](Json& list) {
         list["resumen-linux-x64"] =
             component("2", {serve("modelo.gguf", data, FileServing{.ranges = false, .drop_after = 100, .drops = 9})});
       },
       connection},
      {"file damaged", false,
       [&](Json& list) {
         Json e = serve("modelo.gguf", data);
         const std::string other = sha256_hex("otra cosa");
         // Serves the real bytes under a different digest's address, so they arrive but do not
         // match the listed digest.
         server.serve_file("/descargas/c/" + other, tmp.path() / "served" / e["sha256"].get<std::string>());
         e["sha256"] = other;
         list["resumen-linux-x64"] = component("3", {e});
       },
       "Un archivo descargado llegó dañado. Inténtelo de nuevo."},
      {"not listed", false, [](Json&) {}, "No está disponible para descargar. Escriba a " + kEmail + "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json list = Json::object();
    c.arrange(list);
    if (c.list_fails)
      server.script("componentes", {reply(503, "{}")});
    else
      publish(list);
    const auto r = fetch_now(app, "resumen");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    // The same text is kept both in progress and in failure() for the component.
    EXPECT_EQ(components_progress(app)["resumen"], (Json{{"kind", "failed"}, {"reason", c.text}}));
    EXPECT_EQ(failure(app, "resumen"), c.text);
  }
  // The installer's passes do run again: their text still says so.
  server.script("componentes", {reply(503, "{}")});
  // A full installer pass still uses the retry text with its HTTP status.
  EXPECT_EQ(update_all(app).error(), kNoConnection + " (HTTP 503)");
  EXPECT_EQ(failure(app, "languagetool"), std::nullopt) << "no state set yet";
}

// A build without the list's key: nothing is asked of the server, what is
// not on disk is settled at once with a Spanish text, and what is there is used.
TEST_F(Store, WithoutTheListKeyNothingIsRequested) {
  const std::string text = "Esta versión no puede comprobar las descargas de componentes.";
  // An empty key, text that is not base64, and base64 that still gives no usable key.
  for (const std::string key : {"", "no es base64", "c2hvcnQ="}) {
    SCOPED_TRACE(key);
    TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const fs::path installed_lt = data.path() / "com.zentar.componentes-test" / "componentes" / "languagetool" / "6.4";
    fs::create_directories(installed_lt);
    test_support::write_file(installed_lt / ".listo", "");
    framework::App a(framework::AppConfig{"com.zentar.componentes-test", "Quenlar", "0.1.2", {}});
    Config config;
    config.api_base = server.base();
    config.list_pubkey = key;
    // Fails the test if anything tries to pause for a retry.
    config.sleep = [](std::chrono::milliseconds) { ADD_FAILURE() << "no pass to retry"; };
    auto store = std::make_shared<Components>(std::move(config));
    a.manage<Components>(store);

    start(a);
    // A zero wait succeeds because no installer thread was started.
    EXPECT_TRUE(store->wait_installer(0ms)) << "no installer thread";
    EXPECT_EQ(wait_ready(a, "languagetool"), installed_lt) << "what is on disk is used";
    // hablantes is not on disk, so it is settled at once as failed with the key text.
    EXPECT_EQ(components_progress(a)["hablantes"], (Json{{"kind", "failed"}, {"reason", text}}));
    EXPECT_EQ(wait_ready(a, "hablantes"), std::nullopt) << "a waiter is not left waiting";
    const auto fetched = fetch_now(a, "resumen");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), text);
    EXPECT_EQ(fetch_manifest(a).error(), text);
    store->stop();
  }
  ::setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
  // Across all three keys, not a single request reaches the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Names, PlatformSuffix) {
  // listed_name adds the -linux-x64 suffix to languagetool and resumen but not to hablantes;
  // Downloading serializes with done and total.
  EXPECT_EQ(listed_name("languagetool"), "languagetool-linux-x64");
  EXPECT_EQ(listed_name("resumen"), "resumen-linux-x64");
  EXPECT_EQ(listed_name("hablantes"), "hablantes");
  EXPECT_EQ(to_json(Downloading{1, 2}).dump(), R"({"kind":"downloading","done":1,"total":2})");
}

}  // namespace
}  // namespace zentar::desktop::componentes
