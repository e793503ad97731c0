// Decoding real files made at test time: containers, codecs, mixing,
// resampling, and the Spanish messages for files that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numeric>
#include <thread>

#include "fixtures.hpp"
#include "zentar/archivo/recording.hpp"
#include "zentar/archivo/resampler.hpp"
#include "zentar/nube/wav.hpp"

namespace fs = std::filesystem;
using zentar::archivo::Recording;

namespace {

struct Read {
  std::vector<std::vector<float>> blocks;
  std::vector<float> all;
  std::optional<std::string> error;
  std::optional<std::string> early;
  std::optional<double> duration;
};

Read read_all(const fs::path& p) {
  Read r;
  auto rec = Recording::open(p);
  if (!rec) {
    r.error = rec.error();
    return r;
  }
  r.duration = rec->duration();
  for (int guard = 0; guard < 1000000; ++guard) {
    auto b = rec->next_block();
    if (!b) {
      r.error = b.error();
      break;
    }
    if (!*b) {
      // The end stays the end.
      EXPECT_FALSE(rec->next_block().value().has_value());
      EXPECT_FALSE(rec->next_block().value().has_value());
      break;
    }
    EXPECT_FALSE((*b)->empty());
    r.all.insert(r.all.end(), (*b)->begin(), (*b)->end());
    r.blocks.push_back(std::move(**b));
  }
  r.early = rec->stopped_early();
  return r;
}

double rms(std::span<const float> v) {
  double s = 0;
  for (float x : v) s += static_cast<double>(x) * x;
  return v.empty() ? 0.0 : std::sqrt(s / static_cast<double>(v.size()));
}

// Ogg pages carry a CRC of their own; a page edited in place gets it anew.
void fix_ogg_crcs(std::vector<unsigned char>& b) {
  std::uint32_t table[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
    table[i] = r;
  }
  std::size_t at = 0;
  while (at + 27 <= b.size() && std::memcmp(&b[at], "OggS", 4) == 0) {
    const std::size_t segments = b[at + 26];
    std::size_t len = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) len += b[at + 27 + i];
    std::memset(&b[at + 22], 0, 4);
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < len; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ b[at + i]) & 0xff];
    for (int i = 0; i < 4; ++i) b[at + 22 + i] = static_cast<unsigned char>(crc >> (8 * i));
    at += len;
  }
}

// Makes the chosen Opus packets invalid for libopus (code 3 with no frames),
// leaving the container intact.
void damage_opus_packets(const fs::path& file, const std::function<bool(std::size_t)>& which) {
  const auto probe = nlohmann::json::parse(fixtures::output(
      "ffprobe -v error -select_streams a -show_entries packet=pos,size,data -show_data -of json " + fixtures::q(file)));
  auto bytes = fixtures::read_bytes(file);
  std::size_t index = 0;
  for (const auto& packet : probe.at("packets")) {
    const bool damage = which(index++);
    if (!damage) continue;
    // The first dump line holds the packet's first bytes as hex groups.
    const std::string dump = packet.at("data").get<std::string>();
    const auto colon = dump.find(':');
    std::vector<unsigned char> head;
    for (std::size_t i = colon + 2; head.size() < 8 && i + 4 <= dump.size() && dump[i] != ' '; i += 5) {
      head.push_back(static_cast<unsigned char>(std::stoi(dump.substr(i, 2), nullptr, 16)));
      head.push_back(static_cast<unsigned char>(std::stoi(dump.substr(i + 2, 2), nullptr, 16)));
    }
    const auto pos = static_cast<std::size_t>(std::stoll(packet.at("pos").get<std::string>()));
    auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(), head.begin(), head.end());
    ASSERT_NE(it, bytes.end());
    it[0] = static_cast<unsigned char>(it[0] | 0x03);
    it[1] = 0;
  }
  if (file.extension() == ".ogg") fix_ogg_crcs(bytes);
  fixtures::write_bytes(file, bytes);
}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = fixtures::temp_dir(); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(RecordingTest, SixteenKilohertzMonoWavGivesItsSamplesUnchanged) {
  std::vector<float> samples(40000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
  const auto bytes = zentar::nube::wav(samples);
  fixtures::write_bytes(dir / "a.wav", {bytes.begin(), bytes.end()});
  const auto r = read_all(dir / "a.wav");
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.all.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float expected = static_cast<float>(static_cast<std::int16_t>(samples[i] * 32767.0f)) / 32768.0f;
    ASSERT_EQ(r.all[i], expected) << i;
  }
  EXPECT_GT(r.blocks.size(), 1u);  // packet by packet, not the whole file
  ASSERT_TRUE(r.duration);
  EXPECT_DOUBLE_EQ(*r.duration, 2.5);
  EXPECT_FALSE(r.early);
}

TEST_F(RecordingTest, StereoFilesAreMixedToMonoAndResampled) {
  // Left and right opposite: the mean is silence. Left and right equal: the
  // sine itself, at 16 kHz.
  for (const std::string ext : {"flac", "mp3"}) {
    SCOPED_TRACE(ext);
    const auto opposite = fixtures::ffmpeg(dir / ("opposite." + ext),
                                           "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|-0.5*sin(2*PI*440*t):s=44100:d=2\"");
    const auto same = fixtures::ffmpeg(dir / ("same." + ext),
                                       "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=2\"");
    const auto a = read_all(opposite);
    const auto b = read_all(same);
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    EXPECT_NEAR(static_cast<double>(b.all.size()), 32000.0, 1300.0);
    EXPECT_LT(rms(a.all), 0.01);
    EXPECT_NEAR(rms(std::span(b.all).subspan(2000, 28000)), 0.5 / std::sqrt(2.0), 0.03);
    ASSERT_TRUE(b.duration);
    EXPECT_NEAR(*b.duration, 2.0, 0.1);
    EXPECT_FALSE(b.early);
  }
}

TEST_F(RecordingTest, EightKilohertzIsResampledWithItsOwnCutoff) {
  EXPECT_FLOAT_EQ(zentar::archivo::Resampler::cutoff(8000), 3960.0f);
  EXPECT_FLOAT_EQ(zentar::archivo::Resampler::cutoff(44100), 7920.0f);
  const auto f = fixtures::ffmpeg(dir / "low.wav", "-f lavfi -i \"sine=frequency=300:sample_rate=8000:duration=3\"");
  const auto r = read_all(f);
  ASSERT_FALSE(r.error);
  EXPECT_NEAR(static_cast<double>(r.all.size()), 48000.0, 100.0);
  EXPECT_NEAR(rms(std::span(r.all).subspan(1000, 40000)), 0.125 / std::sqrt(2.0), 0.01);
}

TEST_F(RecordingTest, SpokenAudioSurvivesTheResampler) {
  ASSERT_TRUE(fixtures::run("espeak-ng -v es -w " + fixtures::q(dir / "voz.wav") + " 'Buenos días, doctora.'"));
  const auto r = read_all(dir / "voz.wav");  // espeak-ng speaks at 22 050 Hz
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(r.duration);
  EXPECT_NEAR(static_cast<double>(r.all.size()) / 16000.0, *r.duration, 0.05);
  EXPECT_GT(rms(r.all), 0.01);
}

TEST_F(RecordingTest, VideoFilesGiveTheirAudioOnly) {
  const auto video = fixtures::ffmpeg(
      dir / "clip.mp4",
      "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 -f lavfi -i \"sine=frequency=500:duration=3\" "
      "-c:v mpeg4 -c:a aac -shortest");
  const auto r = read_all(video);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_NEAR(static_cast<double>(r.all.size()), 48000.0, 2000.0);
  EXPECT_GT(rms(r.all), 0.05);

  const auto mute = fixtures::ffmpeg(dir / "mute.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4");
  EXPECT_EQ(read_all(mute).error, "El archivo no tiene audio.");
}

TEST_F(RecordingTest, FilesThatAreNotAudioGetTheirMessage) {
  fixtures::write_bytes(dir / "nota.mp3", {'h', 'o', 'l', 'a', '\n'});
  EXPECT_EQ(read_all(dir / "nota.mp3").error, "Este formato de archivo no se puede leer.");

  std::string text;
  while (text.size() < 70000) text += "Paciente de 45 años con dolor torácico de dos horas de evolución.\n";
  fixtures::write_bytes(dir / "largo.mp3", {text.begin(), text.end()});
  EXPECT_EQ(read_all(dir / "largo.mp3").error, "Este formato de archivo no se puede leer.");

  fixtures::write_bytes(dir / "vacio.wav", {});
  EXPECT_EQ(read_all(dir / "vacio.wav").error, "Este formato de archivo no se puede leer.");

  EXPECT_EQ(read_all(dir / "no-existe.wav").error, "No se pudo abrir el archivo: No such file or directory");
}

TEST_F(RecordingTest, DurationComesFromTheContainerOnly) {
  const auto wav = fixtures::ffmpeg(dir / "diez.wav", "-f lavfi -i \"sine=sample_rate=44100:duration=10\"");
  const auto r = read_all(wav);
  ASSERT_TRUE(r.duration);
  EXPECT_DOUBLE_EQ(*r.duration, 10.0);
  // A raw ADTS stream says nothing of its length.
  const auto adts = fixtures::ffmpeg(dir / "raw.aac", "-f lavfi -i \"sine=duration=2\" -c:a aac -f adts");
  const auto a = read_all(adts);
  ASSERT_FALSE(a.error);
  EXPECT_FALSE(a.duration);
  EXPECT_GT(a.all.size(), 30000u);
}

TEST_F(RecordingTest, DamagedOpusPacketsAreSkippedAndTheRestStillComes) {
  for (const std::string ext : {"ogg", "webm"}) {
    SCOPED_TRACE(ext);
    const auto clean = fixtures::ffmpeg(dir / ("clean." + ext), "-f lavfi -i \"sine=frequency=300:duration=3:sample_rate=48000\" -c:a libopus -b:a 32k");
    const auto one = dir / ("one." + ext);
    fs::copy_file(clean, one);
    damage_opus_packets(one, [](std::size_t i) { return i == 20; });
    const auto whole = read_all(clean);
    const auto r = read_all(one);
    ASSERT_FALSE(r.error) << *r.error;
    // One 20 ms packet fewer, at 16 kHz.
    EXPECT_NEAR(static_cast<double>(whole.all.size() - r.all.size()), 320.0, 2.0);
    EXPECT_FALSE(r.early);
    EXPECT_NEAR(rms(std::span(r.all).subspan(r.all.size() - 16000)), 0.125 / std::sqrt(2.0), 0.02);

    // A file in which no packet decodes gives no audio, and says it stopped.
    const auto all = dir / ("all." + ext);
    fs::copy_file(clean, all);
    damage_opus_packets(all, [](std::size_t) { return true; });
    const auto none = read_all(all);
    EXPECT_FALSE(none.error);
    EXPECT_TRUE(none.all.empty());
    ASSERT_TRUE(none.early);
    EXPECT_TRUE(none.early->starts_with("La lectura del archivo se detuvo antes del final: ")) << *none.early;
  }
}

TEST_F(RecordingTest, TruncatedFileIsReportedAsStoppedEarly) {
  const auto wav = fixtures::ffmpeg(dir / "largo.wav", "-f lavfi -i \"sine=sample_rate=16000:duration=10\"");
  auto bytes = fixtures::read_bytes(wav);
  bytes.resize(bytes.size() - 2 * 16000 * 6 - 1001);  // cut 6 s short, mid-packet
  fixtures::write_bytes(dir / "cortado.wav", bytes);
  const auto r = read_all(dir / "cortado.wav");
  ASSERT_FALSE(r.error);
  EXPECT_NEAR(static_cast<double>(r.all.size()), 64000.0, 600.0);
  ASSERT_TRUE(r.early);
  EXPECT_EQ(*r.early, "La lectura del archivo se detuvo antes del final: the file ends in the middle of a packet");

  // A FLAC stream that states its length and stops short of it.
  const auto flac = fixtures::ffmpeg(dir / "largo.flac", "-f lavfi -i \"sine=sample_rate=16000:duration=10\"");
  auto fb = fixtures::read_bytes(flac);
  fb.resize(fb.size() / 2);
  fixtures::write_bytes(dir / "cortado.flac", fb);
  const auto f = read_all(dir / "cortado.flac");
  ASSERT_FALSE(f.error);
  ASSERT_TRUE(f.early);
  EXPECT_LT(f.all.size(), 100000u);
}

TEST_F(RecordingTest, ChainedOggOpusIsReadWhole) {
  // A mono stream followed by a stereo one: the decoder made for the first
  // reads the second too, so nothing is lost and nothing stops early.
  const auto a = fixtures::ffmpeg(dir / "a.ogg", "-f lavfi -i \"sine=frequency=300:duration=2:sample_rate=48000\" -ac 1 -c:a libopus");
  const auto b = fixtures::ffmpeg(dir / "b.ogg", "-f lavfi -i \"sine=frequency=300:duration=2:sample_rate=48000\" -ac 2 -c:a libopus");
  auto bytes = fixtures::read_bytes(a);
  const auto more = fixtures::read_bytes(b);
  bytes.insert(bytes.end(), more.begin(), more.end());
  fixtures::write_bytes(dir / "chained.ogg", bytes);
  const auto r = read_all(dir / "chained.ogg");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_NEAR(static_cast<double>(r.all.size()), 64000.0, 1000.0);
  EXPECT_FALSE(r.early);
}

TEST(Codecs, OneRegistryWithOpusThroughLibopus) {
  const zentar::archivo::Codecs* seen[4] = {};
  {
    std::vector<std::jthread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &zentar::archivo::codecs(); });
  }
  for (auto* s : seen) EXPECT_EQ(s, &zentar::archivo::codecs());
  const auto& c = zentar::archivo::codecs();
  EXPECT_EQ(c.decoder("opus"), "libopus");
  for (const char* name : {"aac", "alac", "flac", "mp1", "mp2", "mp3", "vorbis", "pcm_s16le", "pcm_f32le", "adpcm_ima_wav"})
    EXPECT_TRUE(c.has(name)) << name;
  EXPECT_FALSE(c.has("h264"));
  EXPECT_FALSE(c.has("wmav2"));
}

}  // namespace
