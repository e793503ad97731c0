#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "../env_fixture.hpp"
#include "zentar/framework/app.hpp"
#include "zentar/framework/chooser.hpp"
#include "zentar/framework/sim.hpp"
#include "zentar/test_support/files.hpp"

namespace zf = zentar::framework;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder holding a stand-in chooser program: it records its arguments
// (NUL-separated) and then does what the "mode" file says: "cancel" (exit
// 1), "fail" (exit 5), "wait" (until a "release" file appears), or print the
// file's text as the chosen paths.
struct StandIn {
  zentar::test_support::TempDir dir;
  fs::path bin() const { return dir.path() / "bin"; }

  explicit StandIn(const std::string& program = "zenity") {
    fs::create_directory(bin());
    const fs::path script = bin() / program;
    std::ofstream(script) << "#!/bin/sh\n"
                             "d=$(dirname \"$0\")\n"
                             "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args.tmp\"\n"
                             "mv \"$d/args.tmp\" \"$d/args\"\n"
                             "mode=$(cat \"$d/mode\")\n"
                             "case \"$mode\" in\n"
                             "  cancel) exit 1 ;;\n"
                             "  fail) exit 5 ;;\n"
                             "  wait) echo $$ > \"$d/pid\"; while [ ! -e \"$d/release\" ]; do sleep 0.05; done; exit 1 ;;\n"
                             "  *) cat \"$d/mode\" ;;\n"
                             "esac\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  void mode(const std::string& text) const { std::ofstream(bin() / "mode") << text; }
  std::vector<std::string> args() const {
    std::ifstream in(bin() / "args", std::ios::binary);
    std::vector<std::string> out;
    for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
    return out;
  }
  zf::EnvLookup env() const { return zf::fixtures::env({{"PATH", bin().string()}, {"DISPLAY", ":0"}}); }
};

using Paths = std::optional<std::vector<fs::path>>;
using Opened = std::expected<Paths, std::string>;

}  // namespace

TEST(FrameworkChooser, OpenDialogRunsZenityWithTheCallersOptions) {
  const zf::OpenDialogOptions audio{"Abrir grabación; $(rm -rf ~)", {{"Audio", {"wav", "mp3"}}}, "/home/ana", false, false};
  const zf::OpenDialogOptions several{"Abrir", {}, std::nullopt, true, false};
  const zf::OpenDialogOptions folder{"", {}, "/home/ana", false, true};
  struct Case {
    const char* name;
    zf::OpenDialogOptions options;
    std::string mode;
    std::vector<std::string> args;
    std::expected<Paths, std::string> answer;
  } cases[] = {
      {"one file, title passed untouched", audio, "/home/ana/una toma.wav\n",
       {"--file-selection", "--title=Abrir grabación; $(rm -rf ~)", "--filename=/home/ana", "--file-filter=Audio | *.wav *.mp3"},
       Paths{{"/home/ana/una toma.wav"}}},
      {"several files", several, "/x/1.wav\n/x/2.wav\n",
       {"--file-selection", "--title=Abrir", "--multiple", "--separator=\n"}, Paths{{"/x/1.wav", "/x/2.wav"}}},
      {"a folder", folder, "/home/ana/casos\n", {"--file-selection", "--directory", "--filename=/home/ana/"},
       Paths{{"/home/ana/casos"}}},
      {"cancelled", audio, "cancel", {}, Paths{}},
      {"the chooser fails", audio, "fail", {}, std::unexpected(std::string(zf::kChooserFailed))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn zenity;
    zenity.mode(c.mode);
    zf::NativeChooser chooser(zenity.env());
    EXPECT_EQ(chooser.open(c.options), c.answer);
    if (!c.args.empty()) {
      EXPECT_EQ(zenity.args(), c.args);
    }
  }
}

TEST(FrameworkChooser, SaveDialogProposesTheNameInTheDefaultFolder) {
  StandIn zenity;
  zenity.mode("/home/ana/informe final.txt\n");
  zf::NativeChooser chooser(zenity.env());
  const zf::SaveDialogOptions options{"Guardar", {{"Texto", {"txt"}}}, "/home/ana", "informe.txt"};
  using Saved = std::expected<std::optional<fs::path>, std::string>;
  EXPECT_EQ(chooser.save(options), Saved(std::optional<fs::path>("/home/ana/informe final.txt")));
  EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Guardar",
                                                      "--filename=/home/ana/informe.txt", "--file-filter=Texto | *.txt"}));
  zenity.mode("cancel");
  EXPECT_EQ(chooser.save(options), Saved(std::optional<fs::path>()));
}

TEST(FrameworkChooser, KdialogServesWhereZenityIsMissingAndNeitherIsAnError) {
  StandIn kdialog("kdialog");
  kdialog.mode("/home/ana/a.wav\n");
  zf::NativeChooser chooser(kdialog.env());
  const zf::OpenDialogOptions options{"Abrir", {{"Audio", {"wav", "mp3"}}}, "/home/ana", false, false};
  EXPECT_EQ(chooser.open(options), Opened(Paths{{"/home/ana/a.wav"}}));
  EXPECT_EQ(kdialog.args(),
            (std::vector<std::string>{"--title", "Abrir", "--getopenfilename", "/home/ana", "Audio (*.wav *.mp3)"}));

  zentar::test_support::TempDir empty;
  zf::NativeChooser none(zf::fixtures::env({{"PATH", empty.path().string()}, {"DISPLAY", ":0"}}));
  EXPECT_EQ(none.open(options), std::unexpected(std::string(zf::kNoChooser)));
  EXPECT_EQ(none.save({}), std::unexpected(std::string(zf::kNoChooser)));

  // Without a display the stand-in desktop's scripted choosers stay.
  EXPECT_FALSE(zf::desktop_chooser(zf::fixtures::env({{"PATH", empty.path().string()}})));
  EXPECT_TRUE(zf::desktop_chooser(zf::fixtures::env({{"WAYLAND_DISPLAY", "wayland-0"}})));
}

TEST(FrameworkChooser, AnOpenChooserBlocksNoOtherWindowAndEndsWithTheApplication) {
  StandIn zenity;
  zenity.mode("wait");
  auto desktop = std::make_shared<zf::sim::Desktop>();
  desktop->use_chooser(std::make_shared<zf::NativeChooser>(zenity.env()));
  zf::WindowSpec main_window;
  main_window.label = "main";
  zf::App app(zf::AppConfig{"com.example.test", "Prueba", "1.0.0", {main_window}}, desktop);
  auto loop = std::async(std::launch::async, [&] { return app.run(nullptr, nullptr); });
  ASSERT_TRUE(app.wait_ready(20s));

  auto chosen = std::async(std::launch::async, [&] { return app.open_dialog({"Abrir", {}, std::nullopt, false, false}); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(zenity.bin() / "pid") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  pid_t pid = 0;
  std::ifstream(zenity.bin() / "pid") >> pid;
  ASSERT_GT(pid, 0);

  // While the person is choosing, the windows keep answering.
  auto main = app.window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->show());
  EXPECT_EQ(main->is_visible(), true);
  EXPECT_EQ(desktop->open_dialogs_shown().size(), 1u);
  EXPECT_EQ(chosen.wait_for(0s), std::future_status::timeout);

  // Shutting down ends the chooser, which answers as cancelled.
  app.exit(0);
  ASSERT_EQ(loop.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(loop.get(), 0);
  ASSERT_EQ(chosen.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(chosen.get(), Opened(Paths{}));
  EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
  std::ofstream(zenity.bin() / "release") << "";
}
