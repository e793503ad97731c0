// A generated dictation (silence, espeak-ng speech, silence) goes through
// prepare, wav and transcribe to the stand-in server, which checks the WAV it
// got; the text it returns is cleaned for the piece's length.
#include <gtest/gtest.h>

#include "zentar/base/wav.hpp"
#include "zentar/desktop/account/servidor.hpp"
#include "zentar/nube/voice.hpp"
#include "zentar/nube/transcript.hpp"
#include "zentar/nube/wav.hpp"
#include "zentar/test_support/files.hpp"
#include "zentar/test_support/product_server.hpp"
#include "zentar/test_support/speech.hpp"

namespace zentar::desktop {
namespace {

using base::read_le32;

TEST(DictationPath, SpeechToCleanText) {
  test_support::TempDir dir;
  const auto audio = test_support::spoken(dir.path(), "La temperatura es de treinta y ocho punto cinco grados.", 2.0, 2.0);
  ASSERT_TRUE(audio.has_value()) << "espeak-ng and sox are needed";
  const auto prepared = nube::prepare(*audio);
  ASSERT_TRUE(prepared.has_value());
  ASSERT_EQ(prepared->pieces.size(), 1u);
  const auto& piece = prepared->pieces[0];

  test_support::ProductServer server;
  server.handle("transcribir", [&](const test_support::Recorded& r) {
    test_support::Reply reply;
    const std::string& b = r.body;
    // The body must be the 44-byte WAV header plus 2 bytes per sample: rate 16000 at offset 24,
    // data length at offset 40 equal to the body minus 44, one channel at byte 22, and 16 bits at
    // byte 34.
    const bool header_ok = b.size() == 44 + 2 * piece.size() && b.compare(0, 4, "RIFF") == 0 &&
                           b.compare(8, 8, "WAVEfmt ") == 0 && read_le32(b, 24) == 16000 && read_le32(b, 40) == b.size() - 44 &&
                           b[22] == 1 && b[34] == 16;
    // The stored audio must be the piece: its loudest sample matches.
    int peak = 0;
    // Samples are read back as signed little-endian 16-bit values; the i + 1 bound skips an odd
    // trailing byte.
    for (std::size_t i = 44; i + 1 < b.size(); i += 2)
      peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(
                                static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8))));
    float want_peak = 0.0f;
    for (float x : piece) want_peak = std::max(want_peak, std::abs(x));
    // A gap of 1 allows for rounding in the float-to-int16 conversion; any mismatch answers 422,
    // so transcribe returns nothing.
    if (!header_ok || std::abs(peak - static_cast<int>(want_peak * 32767.0f)) > 1) {
      reply.status = 422;
      return reply;
    }
    // The leading spaces, the line break and "38.5" are left for clean to trim and rewrite with a
    // decimal comma.
    reply.body = R"({"texto":"  La temperatura es de 38.5\n grados."})";
    return reply;
  });
  auto session = std::make_shared<MemorySession>();
  session->sign_in("ana@clinica.co", "tok");
  const App app{server.base(), session, nullptr, {}};
  const auto bytes = nube::wav(piece);
  const auto text = servidor::transcribe(app, *servidor::session_token(app), bytes, false, {});
  ASSERT_TRUE(text.has_value());
  // The duration is samples over 16000; for example, 96000 samples give 6.0 s.
  EXPECT_EQ(nube::clean(*text, static_cast<double>(piece.size()) / 16000.0), "La temperatura es de 38,5 grados.");
  // One request means the first attempt succeeded.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace zentar::desktop
