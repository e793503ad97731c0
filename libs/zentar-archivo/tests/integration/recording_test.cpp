// Decoding real files made at test time: containers, codecs, mixing,
// resampling, and the Spanish messages for files that cannot be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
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

// Rewrites the chosen packets of the audio track in place, leaving the
// container intact. ffprobe gives where each packet's page or cluster starts;
// the packet itself is found there by its first bytes.
void edit_packets(const fs::path& file, const std::function<bool(std::size_t)>& which,
                  const std::function<void(std::span<unsigned char>)>& edit) {
  const auto probe = nlohmann::json::parse(fixtures::output(
      "ffprobe -v error -select_streams a -show_entries packet=pos,size,data -show_data -of json " + fixtures::q(file)));
  auto bytes = fixtures::read_bytes(file);
  std::size_t index = 0;
  // Packets sharing a page or block follow one another: each is looked for
  // after the one before, since a steady tone makes many alike.
  std::size_t page = SIZE_MAX;
  auto from = bytes.begin();
  for (const auto& packet : probe.at("packets")) {
    const bool chosen = which(index++);
    // The first dump line holds the packet's first bytes as hex groups.
    const std::string dump = packet.at("data").get<std::string>();
    const auto colon = dump.find(':');
    std::vector<unsigned char> head;
    for (std::size_t i = colon + 2; head.size() < 8 && i + 4 <= dump.size() && dump[i] != ' '; i += 5) {
      head.push_back(static_cast<unsigned char>(std::stoi(dump.substr(i, 2), nullptr, 16)));
      if (dump[i + 2] == ' ') break;  // a packet of an odd number of bytes
      head.push_back(static_cast<unsigned char>(std::stoi(dump.substr(i + 2, 2), nullptr, 16)));
    }
    const auto pos = static_cast<std::size_t>(std::stoll(packet.at("pos").get<std::string>()));
    if (pos != page) from = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
    page = pos;
    auto it = std::search(from, bytes.end(), head.begin(), head.end());
    ASSERT_NE(it, bytes.end());
    const auto size = std::min<std::size_t>(static_cast<std::size_t>(std::stoll(packet.at("size").get<std::string>())),
                                            static_cast<std::size_t>(bytes.end() - it));
    from = it + static_cast<std::ptrdiff_t>(size);
    if (chosen) edit(std::span(&*it, size));
  }
  if (file.extension() == ".ogg") fix_ogg_crcs(bytes);
  fixtures::write_bytes(file, bytes);
}

// Invalid for libopus: code 3 with no frames.
void damage_opus_packets(const fs::path& file, const std::function<bool(std::size_t)>& which) {
  edit_packets(file, which, [](std::span<unsigned char> p) {
    p[0] = static_cast<unsigned char>(p[0] | 0x03);
    p[1] = 0;
  });
}

// An AAC packet that FFmpeg's decoder refuses with EPERM rather than
// "invalid data": a data-stream element that skips to the last 8 bytes, then a
// program configuration claiming more channels than bits remain.
void refuse_aac_packet(std::span<unsigned char> p) {
  ASSERT_GE(p.size(), 16u);
  ASSERT_LE(p.size(), 264u);
  std::size_t at = 0;
  const auto put = [&](std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++at) {
      const auto mask = static_cast<unsigned char>(0x80u >> (at % 8));
      p[at / 8] = static_cast<unsigned char>(((value >> i) & 1u) != 0 ? p[at / 8] | mask : p[at / 8] & ~mask);
    }
  };
  const std::size_t skip = p.size() - 2 - 8;
  put(4, 3), put(0, 4), put(0, 1), put(static_cast<std::uint32_t>(skip), 8);  // data stream, tag, no align, length
  at += skip * 8;
  put(5, 3), put(0, 4), put(1, 2), put(4, 4);       // program configuration, tag, object type, rate index
  put(15, 4), put(15, 4), put(15, 4);               // front, side and back elements
  put(3, 2), put(7, 3), put(15, 4), put(0, 3);      // LFE, data and coupling elements, no mixdown
}

// The offset of a RIFF chunk's header.
std::size_t riff_chunk(const std::vector<unsigned char>& b, std::string_view id) {
  for (std::size_t at = 12; at + 8 <= b.size();) {
    if (std::memcmp(&b[at], id.data(), 4) == 0) return at;
    const std::uint32_t size = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (static_cast<std::uint32_t>(b[at + 7]) << 24);
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  ADD_FAILURE() << "no " << id << " chunk";
  return 0;
}

void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

using Spoil = std::function<void(const fs::path&)>;

void edit_bytes(const fs::path& p, const std::function<void(std::vector<unsigned char>&)>& edit) {
  auto b = fixtures::read_bytes(p);
  edit(b);
  fixtures::write_bytes(p, b);
}

// What ffmpeg writes to a pipe: RIFF and data sizes it could not go back to fill.
const Spoil piped = [](const fs::path& p) {
  edit_bytes(p, [](auto& b) {
    put32(b, 4, 0xffffffffu);
    put32(b, riff_chunk(b, "data") + 4, 0xffffffffu);
  });
};

Spoil header_rate(std::uint32_t rate) {
  return [rate](const fs::path& p) {
    edit_bytes(p, [rate](auto& b) {
      const std::size_t fmt = riff_chunk(b, "fmt ") + 8;
      const std::uint32_t align = b[fmt + 12] | (b[fmt + 13] << 8);
      put32(b, fmt + 4, rate);
      put32(b, fmt + 8, rate * align);
    });
  };
}

const Spoil junk_after_end = [](const fs::path& p) {
  edit_bytes(p, [](auto& b) {
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) b.push_back(static_cast<unsigned char>(random()));
  });
};

// One packet at 40 % of the file.
Spoil one_packet(const std::function<void(std::span<unsigned char>)>& edit) {
  return [edit](const fs::path& p) {
    const auto count = nlohmann::json::parse(fixtures::output("ffprobe -v error -select_streams a -count_packets "
                                                              "-show_entries stream=nb_read_packets -of json " +
                                                              fixtures::q(p)))
                           .at("streams")
                           .at(0)
                           .at("nb_read_packets")
                           .get<std::string>();
    const std::size_t chosen = std::stoul(count) * 2 / 5;
    edit_packets(p, [chosen](std::size_t i) { return i == chosen; }, edit);
  };
}

// The same file decoded by the ffmpeg command line to 16 kHz mono.
std::vector<float> ffmpeg_decoded(const fs::path& p) {
  const std::string raw = fixtures::output("ffmpeg -nostdin -v quiet -i " + fixtures::q(p) + " -ac 1 -ar 16000 -f f32le -");
  std::vector<float> out(raw.size() / sizeof(float));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
  return out;
}

bool have_ffmpeg() { return fixtures::run("ffmpeg -version") && fixtures::run("ffprobe -version"); }

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the files";
    dir = fixtures::temp_dir();
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  fs::path dir;
};

constexpr std::string_view UNREADABLE_FORMAT = "Este formato de archivo no se puede leer.";
constexpr std::string_view STOPPED_EARLY = "La lectura del archivo se detuvo antes del final: ";

// Two seconds of a 440 Hz tone in each container and codec we read, some
// spoiled after making. A whole file decodes like the ffmpeg command line
// decodes it and carries no note; a hostile one gets the format message.
struct Format {
  std::string name;
  std::string file;
  std::string codec;  // ffmpeg output options
  Spoil spoil;
  bool stated = true;  // the container or stream tells the length
  std::optional<std::string_view> error;
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

const std::vector<Format>& formats() {
  static const std::vector<Format> table = {
      {"m4a_aac", "a.m4a", "-c:a aac", {}, true, {}},
      {"m4a_alac", "a.m4a", "-c:a alac", {}, true, {}},
      {"mkv_flac", "a.mkv", "-c:a flac", {}, true, {}},
      {"mkv_aac", "a.mkv", "-c:a aac", {}, true, {}},
      {"webm_opus", "a.webm", "-c:a libopus", {}, true, {}},
      {"webm_vorbis", "a.webm", "-c:a libvorbis", {}, true, {}},
      {"ogg_vorbis", "a.ogg", "-c:a libvorbis", {}, true, {}},
      {"ogg_opus", "a.ogg", "-c:a libopus", {}, true, {}},
      {"ogg_flac", "a.ogg", "-c:a flac", {}, true, {}},
      {"wav_s16", "a.wav", "-c:a pcm_s16le", {}, true, {}},
      {"wav_f32", "a.wav", "-c:a pcm_f32le", {}, true, {}},
      {"wav_u8", "a.wav", "-c:a pcm_u8", {}, true, {}},
      {"wav_adpcm", "a.wav", "-c:a adpcm_ima_wav", {}, true, {}},
      {"aiff", "a.aiff", "-c:a pcm_s16be", {}, true, {}},
      {"caf_pcm", "a.caf", "-c:a pcm_s16le", {}, true, {}},
      {"caf_alac", "a.caf", "-c:a alac", {}, true, {}},
      {"flac", "a.flac", "-c:a flac", {}, true, {}},
      {"mp3", "a.mp3", "-c:a libmp3lame", {}, true, {}},
      {"mp2", "a.mp2", "-c:a mp2", {}, false, {}},
      {"adts_aac", "a.aac", "-c:a aac -f adts", {}, true, {}},
      {"mp3_without_length", "a.mp3", "-c:a libmp3lame -write_xing 0", {}, false, {}},
      {"wav_from_a_pipe", "a.wav", "-c:a pcm_s16le", piped, false, {}},
      {"mp3_with_junk_after_its_end", "a.mp3", "-c:a libmp3lame -write_xing 0", junk_after_end, false, {}},
      {"aac_packet_refused", "a.m4a", "-c:a aac -b:a 32k", one_packet(refuse_aac_packet), true, {}},
      // Element type 2, coupling, which FFmpeg's ALAC decoder does not implement.
      {"alac_packet_refused", "a.m4a", "-c:a alac", one_packet([](std::span<unsigned char> p) { p[0] = 0x40; }), true, {}},
      {"wav_at_2147483647_hz", "a.wav", "-ar 16000 -c:a pcm_s16le", header_rate(2147483647u), false, UNREADABLE_FORMAT},
      {"wav_at_1000003_hz", "a.wav", "-ar 16000 -c:a pcm_s16le", header_rate(1000003u), false, UNREADABLE_FORMAT},
      {"wav_at_999_hz", "a.wav", "-ar 16000 -c:a pcm_s16le", header_rate(999u), false, UNREADABLE_FORMAT},
  };
  return table;
}

class Formats : public RecordingTest, public ::testing::WithParamInterface<Format> {};

TEST_P(Formats, DecodeWholeLikeTheFfmpegCommandLine) {
  const Format& f = GetParam();
  const auto file = fixtures::ffmpeg(dir / f.file, "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=2\" " + f.codec);
  if (f.spoil) f.spoil(file);
  const auto r = read_all(file);
  if (f.error) {
    EXPECT_EQ(r.error, *f.error);
    return;
  }
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.early) << *r.early;
  const auto reference = ffmpeg_decoded(file);
  ASSERT_GT(reference.size(), 30000u);
  EXPECT_NEAR(static_cast<double>(r.all.size()), static_cast<double>(reference.size()), 160.0);
  EXPECT_NEAR(rms(r.all), rms(reference), 0.02 * rms(reference));
  EXPECT_EQ(r.duration.has_value(), f.stated);
  if (r.duration) {
    EXPECT_NEAR(*r.duration, 2.0, 0.06);
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, Formats, ::testing::ValuesIn(formats()),
                         [](const auto& info) { return info.param.name; });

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
  // An MP3 stream without a frame-count header says nothing of its length
  // (FFmpeg's guess from the bit rate is not taken).
  const auto mp3 = fixtures::ffmpeg(dir / "raw.mp3", "-f lavfi -i \"sine=duration=2\" -c:a libmp3lame -write_xing 0");
  const auto a = read_all(mp3);
  ASSERT_FALSE(a.error);
  EXPECT_FALSE(a.duration);
  EXPECT_GT(a.all.size(), 30000u);
  // A raw ADTS stream has no header for the whole file: its frames are
  // counted, up to a trailing tag or a cut frame.
  const auto adts = fixtures::ffmpeg(dir / "raw.aac", "-f lavfi -i \"sine=duration=2\" -c:a aac -f adts");
  auto bytes = fixtures::read_bytes(adts);
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at + 7 <= bytes.size(); at += ((bytes[at + 3] & 3u) << 11) | (bytes[at + 4] << 3) | (bytes[at + 5] >> 5))
    starts.push_back(at);
  const std::size_t frames = starts.size();
  const std::size_t last = bytes.size() - starts.back();
  const std::string tag = "TAG" + std::string(125, ' ');
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  fixtures::write_bytes(dir / "tagged.aac", bytes);
  bytes.resize(starts.back() + last / 2);
  fixtures::write_bytes(dir / "cut.aac", bytes);
  const auto tagged = read_all(dir / "tagged.aac");
  const auto cut = read_all(dir / "cut.aac");
  ASSERT_TRUE(tagged.duration && cut.duration);
  EXPECT_DOUBLE_EQ(*tagged.duration, static_cast<double>(frames) * 1024.0 / 44100.0);
  EXPECT_DOUBLE_EQ(*cut.duration, static_cast<double>(frames - 1) * 1024.0 / 44100.0);
  EXPECT_FALSE(tagged.early);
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
  EXPECT_EQ(*r.early, std::string(STOPPED_EARLY) + "el archivo es más corto de lo que indica su encabezado");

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

TEST_F(RecordingTest, AThousandRejectedPacketsInARowEndTheReading) {
  // 2.5 ms packets: 1200 in three seconds, 40 samples each at 16 kHz.
  const auto clean = fixtures::ffmpeg(dir / "clean.ogg", "-f lavfi -i \"sine=frequency=300:duration=3:sample_rate=48000\" "
                                                         "-c:a libopus -b:a 32k -frame_duration 2.5");
  struct Case {
    std::size_t rejected;  // packets 100 on
    double samples;        // what comes, give or take a packet and the pre-skip
    std::string_view note;
  };
  for (const Case& c : {Case{999, 8000, "partes del audio están dañadas y no se pudieron decodificar"},
                        Case{1000, 4000, "demasiados paquetes de audio seguidos no se pudieron decodificar"}}) {
    SCOPED_TRACE(c.rejected);
    const auto file = dir / ("rejected-" + std::to_string(c.rejected) + ".ogg");
    fs::copy_file(clean, file);
    damage_opus_packets(file, [&](std::size_t i) { return i >= 100 && i < 100 + c.rejected; });
    const auto r = read_all(file);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_NEAR(static_cast<double>(r.all.size()), c.samples, 160.0);
    ASSERT_TRUE(r.early);
    EXPECT_EQ(*r.early, std::string(STOPPED_EARLY) + std::string(c.note));
  }
}

TEST_F(RecordingTest, OnlyRegularFilesAreRead) {
  // A FIFO chosen as a recording: opening it must not wait for a writer.
  const auto fifo = dir / "grabacion.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] {
    auto r = Recording::open(fifo);
    return r ? std::string("opened") : r.error();
  });
  if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A writer that comes and goes frees the waiting open.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    FAIL() << "opening a FIFO waited for a writer";
  }
  EXPECT_EQ(opened.get(), UNREADABLE_FORMAT);
  for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(read_all(device).error, UNREADABLE_FORMAT);
  }
  EXPECT_EQ(read_all(dir).error, "No se pudo abrir el archivo: Is a directory");
}

// FFmpeg's log is process-wide and stays quiet once quieted, so this runs in
// a process of its own in which no file has been opened yet.
TEST(RecordingLog, FfmpegWritesNothingFromTheFirstFileOn) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is needed to make the files";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto dir = fixtures::temp_dir();
        // FFmpeg warns about a WAV's missing size as it opens it, and fails
        // an MP4 whose index is missing with an error line.
        const auto wav = fixtures::ffmpeg(dir / "tubo.wav", "-f lavfi -i \"sine=duration=1\"");
        piped(wav);
        auto m4a = fixtures::read_bytes(fixtures::ffmpeg(dir / "a.m4a", "-f lavfi -i \"sine=duration=1\" -c:a aac"));
        m4a.resize(m4a.size() / 2);
        fixtures::write_bytes(dir / "sin-indice.m4a", m4a);
        const int log = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int saved = ::dup(2);
        ::dup2(log, 2);
        const auto first = read_all(wav);
        const auto second = read_all(dir / "sin-indice.m4a");
        ::dup2(saved, 2);
        ::close(saved);
        ::close(log);
        const auto logged = fixtures::read_bytes(dir / "stderr");
        fs::remove_all(dir);
        const bool expected = !first.error && second.error == UNREADABLE_FORMAT;
        if (!logged.empty()) std::fprintf(stderr, "logged: %.*s", static_cast<int>(logged.size()), reinterpret_cast<const char*>(logged.data()));
        std::exit(expected && logged.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
