#include "sherpa_models.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>

#include "sherpa.hpp"
#include "zentar/archivo/resampler.hpp"

namespace zentar::archivo {

namespace {

constexpr std::uint64_t METADATA_PROPS = 14;  // ModelProto.metadata_props
constexpr std::uint64_t MAX_ENTRY = 1 << 20;

bool read_varint(std::istream& in, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const int c = in.get();
    if (c == EOF) return false;
    v |= static_cast<std::uint64_t>(c & 0x7f) << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

// key = 1, value = 2 of a StringStringEntryProto.
bool parse_entry(const std::string& bytes, std::string& key, std::string& value) {
  std::size_t at = 0;
  const auto varint = [&](std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
      const auto c = static_cast<unsigned char>(bytes[at++]);
      v |= static_cast<std::uint64_t>(c & 0x7f) << shift;
      if ((c & 0x80) == 0) return true;
    }
    return false;
  };
  while (at < bytes.size()) {
    std::uint64_t tag = 0;
    std::uint64_t len = 0;
    if (!varint(tag) || (tag & 7) != 2 || !varint(len) || len > bytes.size() - at) return false;
    const std::string field = bytes.substr(at, len);
    at += len;
    if (tag >> 3 == 1) key = field;
    if (tag >> 3 == 2) value = field;
  }
  return true;
}

bool whole_number(const std::map<std::string, std::string>& meta, const std::string& key, bool positive) {
  const auto it = meta.find(key);
  if (it == meta.end() || it->second.empty() || it->second.size() > 9) return false;
  if (!std::ranges::all_of(it->second, [](char c) { return c >= '0' && c <= '9'; })) return false;
  return !positive || std::stol(it->second) > 0;
}

bool text(const std::map<std::string, std::string>& meta, const std::string& key) {
  const auto it = meta.find(key);
  return it != meta.end() && !it->second.empty();
}

class SherpaModels final : public SpeakerModels {
 public:
  SherpaModels(const SherpaOnnxOfflineSpeakerDiarization* sd, const SherpaOnnxSpeakerEmbeddingExtractor* ex)
      : sd_(sd), ex_(ex) {}
  ~SherpaModels() override {
    try {
      SherpaOnnxDestroySpeakerEmbeddingExtractor(ex_);
      SherpaOnnxDestroyOfflineSpeakerDiarization(sd_);
    } catch (...) {
    }
  }

  std::optional<std::vector<Segment>> segments(std::span<const float> samples) override {
    if (samples.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const SherpaOnnxOfflineSpeakerDiarizationResult* result = nullptr;
    const SherpaOnnxOfflineSpeakerDiarizationSegment* segs = nullptr;
    std::optional<std::vector<Segment>> out;
    try {
      result = SherpaOnnxOfflineSpeakerDiarizationProcess(sd_, samples.data(), static_cast<std::int32_t>(samples.size()));
      if (result != nullptr) {
        out.emplace();
        const std::int32_t n = SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments(result);
        if (n > 0) segs = SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime(result);
        if (segs != nullptr)
          for (std::int32_t i = 0; i < n; ++i) out->push_back(Segment{segs[i].start, segs[i].end, segs[i].speaker});
      }
    } catch (...) {
      out.reset();
    }
    try {
      if (segs != nullptr) SherpaOnnxOfflineSpeakerDiarizationDestroySegment(segs);
      if (result != nullptr) SherpaOnnxOfflineSpeakerDiarizationDestroyResult(result);
    } catch (...) {
    }
    return out;
  }

  std::optional<std::vector<float>> embed(std::span<const float> samples) override {
    if (samples.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    const SherpaOnnxOnlineStream* stream = nullptr;
    const float* v = nullptr;
    std::optional<std::vector<float>> out;
    try {
      stream = SherpaOnnxSpeakerEmbeddingExtractorCreateStream(ex_);
      if (stream != nullptr) {
        SherpaOnnxOnlineStreamAcceptWaveform(stream, static_cast<std::int32_t>(RATE), samples.data(),
                                             static_cast<std::int32_t>(samples.size()));
        SherpaOnnxOnlineStreamInputFinished(stream);
        if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(ex_, stream) != 0) {
          v = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(ex_, stream);
          const std::int32_t dim = SherpaOnnxSpeakerEmbeddingExtractorDim(ex_);
          if (v != nullptr) out.emplace(v, v + std::max(dim, 0));
        }
      }
    } catch (...) {
      out.reset();
    }
    try {
      if (v != nullptr) SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(v);
      if (stream != nullptr) SherpaOnnxDestroyOnlineStream(stream);
    } catch (...) {
    }
    return out;
  }

 private:
  const SherpaOnnxOfflineSpeakerDiarization* sd_;
  const SherpaOnnxSpeakerEmbeddingExtractor* ex_;
};

}  // namespace

std::expected<std::map<std::string, std::string>, std::string> onnx_metadata(const std::filesystem::path& model) {
  std::ifstream in(model, std::ios::binary);
  if (!in) return std::unexpected("cannot open the model");
  std::map<std::string, std::string> meta;
  for (;;) {
    std::uint64_t tag = 0;
    if (!read_varint(in, tag)) {
      if (in.eof()) return meta;
      return std::unexpected("not an ONNX model");
    }
    std::uint64_t len = 0;
    switch (tag & 7) {
      case 0:
        if (!read_varint(in, len)) return std::unexpected("not an ONNX model");
        break;
      case 1:
        in.seekg(8, std::ios::cur);
        break;
      case 5:
        in.seekg(4, std::ios::cur);
        break;
      case 2:
        if (!read_varint(in, len)) return std::unexpected("not an ONNX model");
        if (tag >> 3 == METADATA_PROPS) {
          if (len > MAX_ENTRY) return std::unexpected("metadata entry too large");
          std::string bytes(len, '\0');
          if (!in.read(bytes.data(), static_cast<std::streamsize>(len))) return std::unexpected("not an ONNX model");
          std::string key;
          std::string value;
          if (!parse_entry(bytes, key, value)) return std::unexpected("not an ONNX model");
          meta[key] = value;
        } else {
          in.seekg(static_cast<std::streamoff>(len), std::ios::cur);
        }
        break;
      default:
        return std::unexpected("not an ONNX model");
    }
    if (!in) return std::unexpected("not an ONNX model");
  }
}

bool segmentation_metadata_ok(const std::map<std::string, std::string>& meta) {
  for (const char* key : {"sample_rate", "window_size", "receptive_field_size", "receptive_field_shift", "num_speakers",
                          "num_classes"})
    if (!whole_number(meta, key, true)) return false;
  return whole_number(meta, "powerset_max_classes", false);
}

bool voice_print_metadata_ok(const std::map<std::string, std::string>& meta) {
  return text(meta, "framework") && text(meta, "language") && whole_number(meta, "output_dim", true) &&
         whole_number(meta, "sample_rate", true) && whole_number(meta, "normalize_samples", false);
}

std::expected<std::unique_ptr<SpeakerModels>, std::string> sherpa_models(const std::filesystem::path& segmentation,
                                                                        const std::filesystem::path& voice_print,
                                                                        const DiarizerOptions& options, bool debug) {
  const auto seg_meta = onnx_metadata(segmentation);
  const auto print_meta = onnx_metadata(voice_print);
  if (!seg_meta || !print_meta || !segmentation_metadata_ok(*seg_meta) || !voice_print_metadata_ok(*print_meta))
    return std::unexpected(std::string(REJECTED_DIARIZATION));

  const std::string seg_path = segmentation.string();
  const std::string print_path = voice_print.string();
  SherpaOnnxSpeakerEmbeddingExtractorConfig embedding{print_path.c_str(), options.threads, debug ? 1 : 0, "cpu"};
  SherpaOnnxOfflineSpeakerDiarizationConfig config{};
  config.segmentation.pyannote.model = seg_path.c_str();
  config.segmentation.pyannote.window_shift_ratio = 0.1f;
  config.segmentation.num_threads = options.threads;
  config.segmentation.debug = debug ? 1 : 0;
  config.segmentation.provider = "cpu";
  config.embedding = embedding;
  config.clustering.num_clusters = -1;  // the threshold decides
  config.clustering.threshold = options.cluster_threshold;
  config.clustering.compute_confidence = 0;
  config.min_duration_on = 0.3f;
  config.min_duration_off = 0.5f;

  const SherpaOnnxOfflineSpeakerDiarization* sd = nullptr;
  try {
    sd = SherpaOnnxCreateOfflineSpeakerDiarization(&config);
  } catch (...) {
    sd = nullptr;
  }
  if (sd == nullptr) return std::unexpected(std::string(REJECTED_DIARIZATION));
  const SherpaOnnxSpeakerEmbeddingExtractor* ex = nullptr;
  try {
    ex = SherpaOnnxCreateSpeakerEmbeddingExtractor(&embedding);
  } catch (...) {
    ex = nullptr;
  }
  if (ex == nullptr) {
    try {
      SherpaOnnxDestroyOfflineSpeakerDiarization(sd);
    } catch (...) {
    }
    return std::unexpected(std::string(REJECTED_VOICE_PRINT));
  }
  return std::make_unique<SherpaModels>(sd, ex);
}

}  // namespace zentar::archivo
