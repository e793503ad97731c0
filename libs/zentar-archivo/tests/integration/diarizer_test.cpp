// The real sherpa-onnx path with tiny models made at test time: our
// declarations of its C API, the configuration it is given, and damaged
// models that must be refused without ending the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "../../src/sherpa_models.hpp"
#include "fixtures.hpp"
#include "zentar/archivo/diarizer.hpp"
#include "zentar/archivo/recording.hpp"

// sherpa-onnx keeps a few bytes of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsherpa-onnx-c-api.so\nleak:libonnxruntime.so\n"; }

namespace fs = std::filesystem;
using namespace zentar::archivo;

namespace {

class DiarizerModels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(fixtures::temp_dir());
    ASSERT_TRUE(fixtures::run("/usr/bin/python3 " ZENTAR_SOURCE_DIR "/libs/zentar-archivo/tests/integration/make_models.py " +
                              fixtures::q(*dir)));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir);
    delete dir;
  }
  static inline fs::path* dir = nullptr;
};

// Standard error of a call, through a temporary file.
template <class F>
std::string stderr_of(F&& f) {
  const fs::path out = fs::temp_directory_path() / ("archivo-err-" + std::to_string(::getpid()));
  std::fflush(stderr);
  const int saved = ::dup(2);
  FILE* file = std::fopen(out.c_str(), "w");
  ::dup2(::fileno(file), 2);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(file);
  std::ifstream in(out);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  fs::remove(out);
  return text;
}

TEST_F(DiarizerModels, DebugEchoesTheConfigurationWeLaidOut) {
  DiarizerOptions options;
  options.threads = 3;
  options.cluster_threshold = 0.75f;
  std::expected<std::unique_ptr<SpeakerModels>, std::string> made = std::unexpected("not run");
  const std::string echo = stderr_of([&] { made = sherpa_models(*dir / "segmentacion.onnx", *dir / "huella.onnx", options, true); });
  ASSERT_TRUE(made) << made.error() << "\n" << echo;
  // The whole line must read back as we set it: a drift in the record layout
  // shifts every field after it.
  const std::string seg = (*dir / "segmentacion.onnx").string();
  const std::string print = (*dir / "huella.onnx").string();
  const std::string expected =
      "OfflineSpeakerDiarizationConfig(segmentation=OfflineSpeakerSegmentationModelConfig(pyannote="
      "OfflineSpeakerSegmentationPyannoteModelConfig(model=\"" + seg + "\", window_shift_ratio=0.1), num_threads=3, "
      "debug=True, provider=\"cpu\"), embedding=SpeakerEmbeddingExtractorConfig(model=\"" + print + "\", num_threads=3, "
      "debug=True, provider=\"cpu\"), clustering=FastClusteringConfig(num_clusters=-1, threshold=0.75, "
      "compute_confidence=False), min_duration_on=0.3, min_duration_off=0.5)";
  EXPECT_NE(echo.find(expected), std::string::npos) << echo;
}

TEST_F(DiarizerModels, RealModelsDiarizeAWindow) {
  auto d = Diarizer::create(*dir / "segmentacion.onnx", *dir / "huella.onnx", DiarizerOptions{});
  ASSERT_TRUE(d) << d.error();
  ASSERT_TRUE(fixtures::run("espeak-ng -v es -w " + fixtures::q(*dir / "voz.wav") +
                            " 'Buenos días. El paciente refiere dolor abdominal desde ayer en la noche.'"));
  auto rec = Recording::open(*dir / "voz.wav");
  ASSERT_TRUE(rec) << rec.error();
  std::vector<float> samples;
  while (auto block = rec->next_block()) {
    if (!*block) break;
    samples.insert(samples.end(), (*block)->begin(), (*block)->end());
  }
  const double length = static_cast<double>(samples.size()) / 16000.0;
  const auto turns = d->window(samples, 610.0);
  ASSERT_FALSE(turns.empty());
  ASSERT_FALSE(d->known().empty());
  for (const Turn& t : turns) {
    EXPECT_GE(t.start, 610.0);
    EXPECT_LE(t.end, 610.0 + length + 0.5);
    EXPECT_LT(t.start, t.end);
    ASSERT_LT(t.speaker, d->known().size());
  }
  for (const Known& k : d->known()) {
    if (k.print.empty()) continue;
    float sum = 0;
    for (float v : k.print) sum += v * v;
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
    EXPECT_EQ(k.print.size(), 8u);
  }
  // Silence: nothing to diarize, nobody new.
  const auto known = d->known().size();
  EXPECT_TRUE(d->window(std::vector<float>(16000 * 3, 0.0f), 620.0).empty());
  EXPECT_TRUE(d->window({}, 630.0).empty());
  EXPECT_EQ(d->known().size(), known);
}

TEST_F(DiarizerModels, DamagedModelsAreRefusedAndTheProcessGoesOn) {
  const fs::path text = *dir / "texto.onnx";
  std::ofstream(text) << "no es un modelo";
  struct Case {
    fs::path segmentation, print;
  };
  for (const Case& c : {Case{*dir / "sin-clave-segmentacion.onnx", *dir / "huella.onnx"},
                        Case{*dir / "segmentacion.onnx", *dir / "sin-clave-huella.onnx"},
                        Case{*dir / "mala-segmentacion.onnx", *dir / "huella.onnx"},
                        Case{text, *dir / "huella.onnx"},
                        Case{*dir / "no-existe.onnx", *dir / "huella.onnx"}}) {
    SCOPED_TRACE(c.segmentation.filename().string() + " " + c.print.filename().string());
    std::expected<Diarizer, std::string> d = std::unexpected("not run");
    (void)stderr_of([&] { d = Diarizer::create(c.segmentation, c.print, DiarizerOptions{}); });
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "sherpa-onnx rejected the diarization models");
  }
}

TEST_F(DiarizerModels, MetadataIsReadWithoutLoadingTheModel) {
  const auto meta = onnx_metadata(*dir / "segmentacion.onnx");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->at("receptive_field_shift"), "160");
  EXPECT_TRUE(segmentation_metadata_ok(*meta));
  EXPECT_FALSE(voice_print_metadata_ok(*meta));
  auto broken = *meta;
  broken["num_classes"] = "-7";
  EXPECT_FALSE(segmentation_metadata_ok(broken));
  const auto print = onnx_metadata(*dir / "huella.onnx");
  ASSERT_TRUE(print);
  EXPECT_TRUE(voice_print_metadata_ok(*print));
  EXPECT_FALSE(onnx_metadata(*dir / "no-existe.onnx"));
}

}  // namespace
