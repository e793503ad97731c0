#pragma once
// sherpa-onnx's diarizer and voice-print extractor behind SpeakerModels.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "zentar/archivo/diarizer.hpp"

namespace zentar::archivo {

inline constexpr std::string_view REJECTED_DIARIZATION = "sherpa-onnx rejected the diarization models";
inline constexpr std::string_view REJECTED_VOICE_PRINT = "sherpa-onnx rejected the voice print model";

// The metadata_props of an ONNX model file, read without loading the graph.
std::expected<std::map<std::string, std::string>, std::string> onnx_metadata(const std::filesystem::path& model);

// Every key sherpa-onnx reads from each model, present and well formed: a
// missing one would make it end the whole process.
bool segmentation_metadata_ok(const std::map<std::string, std::string>& meta);
bool voice_print_metadata_ok(const std::map<std::string, std::string>& meta);

// `debug` makes sherpa-onnx echo its configuration on standard error.
std::expected<std::unique_ptr<SpeakerModels>, std::string> sherpa_models(const std::filesystem::path& segmentation,
                                                                        const std::filesystem::path& voice_print,
                                                                        const DiarizerOptions& options, bool debug);

}  // namespace zentar::archivo
