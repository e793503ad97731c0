// The grammar server's lookup, state and switching, without starting Java:
// the process path runs in the integration tests.
#include "zentar/desktop/sidecar/sidecar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "sidecar_events.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/test_support/files.hpp"

namespace zentar::desktop::sidecar {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using fixture::SpellingApp;
using Events = std::vector<std::string>;

// Only the existence of a regular file matters, not its contents.
void touch(const fs::path& p) { write_file(p, "x"); }

TEST(LtStateText, BareStrings) {
  // Every enumerator, checked both as text and as a bare JSON string.
  const std::pair<LtState, const char*> table[] = {{LtState::Off, "off"},
                                                   {LtState::Downloading, "downloading"},
                                                   {LtState::Starting, "starting"},
                                                   {LtState::Ready, "ready"},
                                                   {LtState::Unavailable, "unavailable"}};
  for (const auto& [state, text] : table) {
    EXPECT_EQ(to_string(state), text);
    EXPECT_EQ(to_json(state).dump(), std::string("\"") + text + "\"");
  }
}

// A development tree of sidecars: jdk/<name>/bin/java and languagetool/<name>/languagetool-server.jar.
fs::path dev_tree(const fs::path& root) {
  // The development layout: one runtime folder under jdk and one server folder under languagetool,
  // names free.
  touch(root / "jdk" / "temurin" / "bin" / "java");
  touch(root / "languagetool" / "LanguageTool-6.4" / "languagetool-server.jar");
  return root;
}

TEST(Locate, ComponentFolderOnlyWhenBothFilesAreThere) {
  TempDir tmp;
  const fs::path d = tmp.path() / "languagetool" / "6.4";
  // Development lookup on with a valid root, to show that a component folder never falls back to
  // it.
  const DevLookup dev{true, dev_tree(tmp.path() / "sidecars").string(), std::nullopt};
  // Nothing yet: no fall back to the development tree.
  EXPECT_EQ(locate(d, dev), std::nullopt);
  touch(d / "jre" / "bin" / "java");
  EXPECT_EQ(locate(d, dev), std::nullopt) << "jar missing";
  // A directory named like the jar fails the regular-file check.
  fs::create_directories(d / "languagetool" / "languagetool-server.jar");
  EXPECT_EQ(locate(d, dev), std::nullopt) << "a folder is not the jar";
  fs::remove(d / "languagetool" / "languagetool-server.jar");
  touch(d / "languagetool" / "languagetool-server.jar");
  EXPECT_EQ(locate(d, dev), (Located{d / "jre" / "bin" / "java", d / "languagetool"}));
  fs::remove(d / "jre" / "bin" / "java");
  EXPECT_EQ(locate(d, dev), std::nullopt) << "java missing";
}

TEST(Locate, DevelopmentLookup) {
  TempDir tmp;
  const fs::path root = dev_tree(tmp.path() / "sidecars");
  const Located found{root / "jdk" / "temurin" / "bin" / "java", root / "languagetool" / "LanguageTool-6.4"};
  // The executable path need not exist: the walk only tests each parent for sidecars/languagetool.
  const fs::path exe = tmp.path() / "zentar";

  // ZENTAR_SIDECARS names the root.
  EXPECT_EQ(locate(std::nullopt, DevLookup{true, root.string(), std::nullopt}), found);
  // Set to a folder without "jdk": nothing, and the executable's folders are not searched.
  EXPECT_EQ(locate(std::nullopt, DevLookup{true, (tmp.path() / "empty").string(), exe}), std::nullopt);
  // Unset: "sidecars" beside the executable, found at the walk's second step.
  EXPECT_EQ(locate(std::nullopt, DevLookup{true, std::nullopt, exe}), found);
  // Two levels deeper, the walk tries a/b/zentar, a/b and a before reaching the temporary folder.
  EXPECT_EQ(locate(std::nullopt, DevLookup{true, std::nullopt, tmp.path() / "a" / "b" / "zentar"}), found);
  EXPECT_EQ(locate(std::nullopt, DevLookup{true, std::nullopt, std::nullopt}), std::nullopt);
  // The walk runs up to the root and finds nothing.
  EXPECT_EQ(locate(std::nullopt, DevLookup{true, std::nullopt, fs::path("/nonexistent/zentar")}), std::nullopt);

  // A build without the development lookup never runs Java from such a tree.
  EXPECT_EQ(locate(std::nullopt, DevLookup{false, root.string(), exe}), std::nullopt);
  EXPECT_EQ(locate(std::nullopt, DevLookup{false, std::nullopt, exe}), std::nullopt);
}

TEST(Locate, WithoutAComponentTheEnvironmentCountsOnlyInDevelopmentBuilds) {
  TempDir tmp;
  const fs::path root = dev_tree(tmp.path() / "sidecars");
  // Overwrites any existing value and is unset before the assertion, so other tests never see it.
  ASSERT_EQ(::setenv("ZENTAR_SIDECARS", root.c_str(), 1), 0);
  const auto found = locate(std::nullopt);
  ::unsetenv("ZENTAR_SIDECARS");
  // Without a component folder, locate builds its lookup from the process, so the result follows
  // the build flag.
  EXPECT_EQ(found.has_value(), development_lookup_built());
#ifdef NDEBUG
  EXPECT_FALSE(development_lookup_built()) << "a release build never runs Java from an unverified folder";
#endif
}

TEST(Locate, WindowsJavaIsPreferredWhateverTheListingOrder) {
  TempDir tmp;
  const fs::path root = dev_tree(tmp.path());
  // Three runtimes with bin/java around the one with javaw.exe, so whatever the listing order, it
  // is the javaw.exe that wins.
  for (const char* name : {"a", "m", "z"}) touch(root / "jdk" / name / "bin" / "java");
  touch(root / "jdk" / "k" / "bin" / "javaw.exe");
  EXPECT_EQ(locate(std::nullopt, DevLookup{true, root.string(), std::nullopt})->java,
            root / "jdk" / "k" / "bin" / "javaw.exe");
}

TEST(FindInSubdirs, FirstInListingOrderAndOnlyRegularFiles) {
  TempDir tmp;
  // A folder that cannot be opened gives no result.
  EXPECT_EQ(find_in_subdirs(tmp.path() / "missing", "x.jar"), std::nullopt);
  touch(tmp.path() / "plain-file");
  fs::create_directories(tmp.path() / "dir-only" / "x.jar");
  // Neither a plain file nor a directory named x.jar counts as a match.
  EXPECT_EQ(find_in_subdirs(tmp.path(), "x.jar"), std::nullopt);
  for (const char* name : {"one", "two", "three"}) touch(tmp.path() / name / "x.jar");
  fs::path first;
  // The expected folder comes from the same iteration, since directory order is unspecified.
  for (const auto& e : fs::directory_iterator(tmp.path()))
    if (fs::is_regular_file(e.path() / "x.jar")) {
      first = e.path();
      break;
    }
  EXPECT_EQ(find_in_subdirs(tmp.path(), "x.jar"), first);
}

TEST(SidecarState, SetEnabledWithoutAServer) {
  Sidecar s;
  EXPECT_EQ(s.state(), LtState::Off);
  Events seen;
  // Each notification must come after its state is stored.
  const Notify notify = [&](LtState st) {
    seen.emplace_back(to_string(st));
    // Every notification comes after the state is stored.
    EXPECT_EQ(s.state(), st);
  };
  s.set_enabled(true, std::nullopt, notify);
  EXPECT_EQ(seen, (Events{"starting", "unavailable"}));
  s.mark_downloading();
  EXPECT_EQ(s.state(), LtState::Downloading);
  s.set_enabled(false, std::nullopt, notify);
  // Repeated offs are not merged: each one emits off.
  s.set_enabled(false, std::nullopt, notify);
  EXPECT_EQ(seen, (Events{"starting", "unavailable", "off", "off"}));
  EXPECT_EQ(s.state(), LtState::Off);
  // Stop with nothing running, twice, changes nothing.
  s.stop();
  s.stop();
  EXPECT_EQ(s.state(), LtState::Off);
  EXPECT_EQ(current_client(*s.client), std::nullopt);
}

TEST(SidecarState, StartWithAMissingProgramIsUnavailable) {
  TempDir tmp;
  Sidecar s;
  // A runtime that does not exist yields Unavailable, and no client is published.
  EXPECT_EQ(s.start(tmp.path() / "no-java", tmp.path()), LtState::Unavailable);
  EXPECT_EQ(current_client(*s.client), std::nullopt);
}

// The switch with scripted component store and settings.
class Switching : public ::testing::Test {
 protected:
  Switching() {
    auto& hooks = a.sidecar().hooks;
    // The hook checks the component name and reads the scripted folder under the mutex, since
    // switch threads call it.
    hooks.installed = [this](framework::App&, const std::string& name) -> std::optional<fs::path> {
      EXPECT_EQ(name, "languagetool");
      std::lock_guard lock(mutex);
      return installed;
    };
    // Signals that the wait has begun, then blocks until the test releases it; the 120 s bound
    // turns a hang into a failure.
    hooks.wait_ready = [this](framework::App&, const std::string&) -> std::optional<fs::path> {
      waiting.set_value();
      if (arrived.wait_for(std::chrono::seconds(120)) != std::future_status::ready) ADD_FAILURE() << "never released";
      return arrived.get();
    };
    hooks.advanced_spelling = [this](framework::App&) -> std::optional<bool> {
      std::lock_guard lock(mutex);
      return saved;
    };
  }
  // Waiting for every switch thread keeps the hooks, which capture this fixture, from running
  // after it is gone.
  ~Switching() override {
    // No switch thread may be left waiting for the next test.
    a.settle();
    EXPECT_FALSE(LT_WAITING.load());
  }
  void save(bool on) {
    std::lock_guard lock(mutex);
    saved = on;
  }
  void wait_until_waiting() {
    ASSERT_EQ(waiting_future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  }

  SpellingApp a;
  std::mutex mutex;
  std::optional<fs::path> installed;
  bool saved = true;
  std::promise<void> waiting;
  // Shared futures, so the state can be waited for more than once without being consumed.
  std::shared_future<void> waiting_future = waiting.get_future().share();
  std::promise<std::optional<fs::path>> release;
  std::shared_future<std::optional<fs::path>> arrived = release.get_future().share();
};

TEST_F(Switching, InstalledComponentWithoutItsFiles) {
  TempDir tmp;
  // A folder is reported, so no download wait starts, but it lacks the runtime and jar, so the
  // start is Unavailable.
  installed = tmp.path();
  switch_language_tool(a.app, true);
  EXPECT_EQ(a.events(2), (Events{"starting", "unavailable"}));
  EXPECT_EQ(spelling_state(a.app).dump(), "\"unavailable\"");
  save(false);
  switch_language_tool(a.app, false);
  EXPECT_EQ(a.events(3), (Events{"starting", "unavailable", "off"}));
}

TEST_F(Switching, OffThenOnWhileWaitingTheSettingAfterTheWaitDecides) {
  // Nothing is installed and nothing located, so this thread emits downloading and blocks in
  // wait_ready.
  switch_language_tool(a.app, true);
  wait_until_waiting();
  EXPECT_EQ(a.events(1), (Events{"downloading"}));
  EXPECT_EQ(spelling_state(a.app).dump(), "\"downloading\"");
  EXPECT_TRUE(LT_WAITING.load());

  save(false);
  // Runs while the first thread still waits; under the lock it reads off and emits off.
  switch_language_tool(a.app, false);
  EXPECT_EQ(a.events(2), (Events{"downloading", "off"}));
  save(true);
  switch_language_tool(a.app, true);  // ends at once: a thread already waits
  save(false);
  switch_language_tool(a.app, false);
  EXPECT_EQ(a.events(3), (Events{"downloading", "off", "off"}));
  // Only the thread blocked in wait_ready is still counted.
  a.settle(1);  // only the waiting thread is left
  EXPECT_EQ(a.events(), (Events{"downloading", "off", "off"}));

  // The component cannot be obtained; the option is off by then.
  release.set_value(std::nullopt);
  EXPECT_EQ(a.events(4), (Events{"downloading", "off", "off", "off"}));
  EXPECT_EQ(a.sidecar().state(), LtState::Off);
}

TEST_F(Switching, ComponentThatCannotBeObtainedWhileStillOn) {
  switch_language_tool(a.app, true);
  wait_until_waiting();
  // Still saved on with nothing obtained: starting, then unavailable.
  release.set_value(std::nullopt);
  EXPECT_EQ(a.events(3), (Events{"downloading", "starting", "unavailable"}));
}

TEST_F(Switching, ASwitchThatNoLongerMatchesTheSavedSettingLeavesItToTheLaterOne) {
  // The switch-on thread is still looking for the component when the user
  // switches off; it reaches the switch lock last.
  std::promise<void> looking, go_on;
  auto go = go_on.get_future().share();
  std::atomic<int> reads{0};
  TempDir tmp;  // installed, but without its files
  // Holds the switch-on thread in its folder search, before it reaches the switch lock.
  a.sidecar().hooks.installed = [&](framework::App&, const std::string&) -> std::optional<fs::path> {
    looking.set_value();
    EXPECT_EQ(go.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return tmp.path();
  };
  auto& read = a.sidecar().hooks.advanced_spelling;
  // Counts setting reads: the off thread reads once, so a second read means the late switch-on has
  // read its setting under the lock.
  read = [&, previous = read](framework::App& app) {
    reads++;
    return previous(app);
  };
  switch_language_tool(a.app, true);
  ASSERT_EQ(looking.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  save(false);
  switch_language_tool(a.app, false);
  // Only the off has emitted; the switch-on is still held in the folder search.
  EXPECT_EQ(a.events(1), (Events{"off"}));
  go_on.set_value();
  // The late switch-on reads "off" under the switch lock and starts nothing;
  // the next switch's "off" would come after anything it emitted.
  for (int i = 0; i < 120'000 && reads.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Its off arrives only after the late switch-on has gone, so two offs prove that the switch-on
  // emitted nothing.
  switch_language_tool(a.app, false);
  EXPECT_EQ(a.events(2), (Events{"off", "off"}));
  EXPECT_EQ(a.sidecar().state(), LtState::Off);
}

TEST(SwitchSettings, ReadsTheSavedOptionOfTheManagedApplication) {
  TempDir tmp;
  SpellingApp a;
  // No advanced_spelling hook is set, so the saved option comes from this managed application's
  // settings file.
  auto desktop_app = std::make_shared<desktop::App>();
  desktop_app->folders.config = tmp.path();
  a.app.manage<desktop::App>(desktop_app);
  ASSERT_TRUE(Settings::update(*desktop_app, [](Settings& s) { s.advancedSpelling = false; }));
  a.sidecar().hooks.installed = [&](framework::App&, const std::string&) -> std::optional<fs::path> {
    return tmp.path();
  };
  // A switch off made after a switch on: the on finds the option off and
  // leaves it to the off.
  switch_language_tool(a.app, true);
  // Both threads see the option off: the on returns without events, and only the off emits.
  switch_language_tool(a.app, false);
  EXPECT_EQ(a.events(1), (Events{"off"}));
  ASSERT_TRUE(Settings::update(*desktop_app, [](Settings& s) { s.advancedSpelling = true; }));
  switch_language_tool(a.app, true);
  // With the option saved on, the empty installed folder gives starting, then unavailable.
  EXPECT_EQ(a.events(3), (Events{"off", "starting", "unavailable"}));
}

}  // namespace
}  // namespace zentar::desktop::sidecar
