#pragma once
// The dictation engine with a signed-in account on the stand-in product
// server and a 16 kHz microphone that plays a short Spanish sentence: one
// dictation is a press, the sentence's blocks and a release.
#include <fstream>

#include "dictation_fixture.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/hotkey/sim.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/test_support/speech.hpp"

namespace zentar::desktop::dictation::fixture {

using test_support::Reply;
namespace hk = hotkey;

inline Reply text_reply(const std::string& text, std::chrono::milliseconds delay = 0ms) {
  Reply r;
  r.body = Json{{"texto", text}}.dump();
  r.delay = delay;
  return r;
}

inline Reply status_reply(int status) {
  Reply r;
  r.status = status;
  return r;
}

// About two seconds of Spanish speech at 16 kHz, made once.
inline const std::vector<float>& speech() {
  static const std::vector<float> samples = [] {
    test_support::TempDir dir;
    auto s = test_support::spoken(dir.path(), "el paciente refiere dolor abdominal desde ayer", 0.3, 0.3);
    return s ? *s : std::vector<float>{};
  }();
  return samples;
}

struct Dictating : Engine {
  test_support::ProductServer server;
  std::shared_ptr<audio::sim::SimDevice> speech_mic;

  void SetUp() override {
    Engine::SetUp();
    ASSERT_FALSE(speech().empty()) << "espeak-ng and sox make the speech";
    speech_mic = host->add({.name = "Micrófono 16 kHz", .config = audio::InputConfig{1, 16000, audio::SampleFormat::F32}});
    host->set_default(speech_mic);
    sign_in(server.base());
  }

  void press() {
    keys->push({{hk::sim::flags_changed(hk::keycode::CONTROL, hk::flag::CONTROL), 0ms},
                {hk::sim::flags_changed(hk::keycode::OPTION, hk::flag::CONTROL | hk::flag::ALTERNATE), 0ms}});
  }
  void release() {
    keys->push({{hk::sim::flags_changed(hk::keycode::OPTION, hk::flag::CONTROL), 0ms},
                {hk::sim::flags_changed(hk::keycode::CONTROL, 0), 0ms}});
  }

  // One dictation of the stand-in speech: press, blocks, release.
  void dictate(std::size_t nth = 1) {
    press();
    ASSERT_TRUE(wait_kind("listening", nth));
    ASSERT_TRUE(wait_until([] { return DICTATING.load(); }));
    const auto& s = speech();
    for (std::size_t i = 0; i < s.size(); i += 1600)
      speech_mic->push(std::vector<float>(s.begin() + static_cast<long>(i),
                                          s.begin() + static_cast<long>(std::min(s.size(), i + 1600))));
    release();
  }

  std::string field_text() {
    const auto u = desk->text_of(field);
    std::string out;
    for (const char16_t c : u) base::utf8::append(out, c);
    return out;
  }

  std::vector<std::string> log_lines() {
    std::ifstream in(dir.path() / "com.zentar.dictado-test" / "registro.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

}  // namespace zentar::desktop::dictation::fixture
