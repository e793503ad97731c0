#include "zentar/archivo/recording.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
}
#include <fcntl.h>
#include <opus/opus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

#include "zentar/archivo/resampler.hpp"
#include "zentar/base/utf8.hpp"
#include "zentar/base/zero.hpp"

namespace zentar::archivo {

namespace {

constexpr std::string_view UNREADABLE_FORMAT = "Este formato de archivo no se puede leer.";
constexpr std::string_view NO_AUDIO = "El archivo no tiene audio.";
constexpr std::string_view UNREADABLE_CODEC = "El audio de este archivo usa un formato que no se puede leer.";
constexpr std::string_view DAMAGED = "El archivo está dañado: ";
constexpr std::string_view UNDECODABLE = "El audio no se pudo leer: ";
constexpr std::string_view NO_CONVERSION = "No se pudo convertir el audio.";
constexpr std::string_view STOPPED_EARLY = "La lectura del archivo se detuvo antes del final: ";
constexpr std::string_view SHORTER_THAN_STATED = "el archivo es más corto de lo que indica su encabezado";
constexpr std::string_view PARTS_REJECTED = "partes del audio están dañadas y no se pudieron decodificar";
constexpr std::string_view NOTHING_DECODED = "ningún paquete de audio se pudo decodificar";
constexpr std::string_view TOO_MANY_REJECTED = "demasiados paquetes de audio seguidos no se pudieron decodificar";
constexpr std::string_view FORMAT_CHANGES = "el formato del audio cambia a mitad del archivo";

constexpr int IO_BUFFER = 65536;
constexpr std::size_t PROBE_BYTES = 1 << 20;
constexpr std::size_t PROBE_LIMIT = 16 << 20;
constexpr int OPUS_MAX_FRAMES = 5760;  // 120 ms at 48 kHz
// Damaged packets are skipped, as the ffmpeg command line does; this many in
// a row means the rest of the file is not audio we can read.
constexpr std::size_t MAX_REJECTED_IN_A_ROW = 1000;
// How far a compressed track may fall short of its stated length without
// being taken as cut: encoder delay and padding, rounded container times.
constexpr double SHORTFALL_SECONDS = 1.0;
constexpr double SHORTFALL_SHARE = 0.01;

std::string av_text(int err) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> buf{};
  av_strerror(err, buf.data(), buf.size());
  return buf.data();
}

// Errors travel as values; FFmpeg's own log would only reach the terminal,
// from the first probe on.
void silence_ffmpeg() {
  static const bool silenced = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)silenced;
}

bool wanted_codec(std::string_view name) {
  static constexpr std::array<std::string_view, 8> plain = {"aac", "aac_latm", "alac", "flac",
                                                            "mp1", "mp2",      "mp3",  "vorbis"};
  return std::ranges::find(plain, name) != plain.end() || name.starts_with("pcm_") || name.starts_with("adpcm_");
}

// The containers we read, as FFmpeg's demuxers name them.
bool wanted_container(const AVInputFormat* fmt) {
  static constexpr std::array<std::string_view, 9> names = {
      "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "ogg", "wav", "aiff", "caf", "flac", "mp3", "aac"};
  return fmt != nullptr && std::ranges::find(names, std::string_view(fmt->name)) != names.end();
}

}  // namespace

struct Codecs::Impl {
  struct Entry {
    std::string name;
    const AVCodec* ffmpeg = nullptr;  // null: libopus
  };
  std::unordered_map<int, Entry> by_id;
  std::map<std::string, int, std::less<>> by_name;

  void add(AVCodecID id, std::string name, const AVCodec* codec) {
    by_name.emplace(name, static_cast<int>(id));
    by_id.emplace(static_cast<int>(id), Entry{std::move(name), codec});
  }
  const Entry* find(AVCodecID id) const {
    auto it = by_id.find(static_cast<int>(id));
    return it == by_id.end() ? nullptr : &it->second;
  }
};

Codecs::Codecs(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Codecs::~Codecs() = default;

bool Codecs::has(std::string_view codec) const { return impl_->by_name.find(codec) != impl_->by_name.end(); }

std::string Codecs::decoder(std::string_view codec) const {
  auto it = impl_->by_name.find(codec);
  if (it == impl_->by_name.end()) return {};
  const auto* entry = impl_->find(static_cast<AVCodecID>(it->second));
  return entry->ffmpeg == nullptr ? "libopus" : entry->ffmpeg->name;
}

const Codecs& codecs() {
  static const Codecs registry = [] {
    auto impl = std::make_unique<Codecs::Impl>();
    void* it = nullptr;
    while (const AVCodec* c = av_codec_iterate(&it)) {
      if (!av_codec_is_decoder(c) || c->type != AVMEDIA_TYPE_AUDIO) continue;
      if ((c->capabilities & AV_CODEC_CAP_EXPERIMENTAL) != 0) continue;
      const AVCodecDescriptor* d = avcodec_descriptor_get(c->id);
      if (d == nullptr || !wanted_codec(d->name) || impl->find(c->id) != nullptr) continue;
      impl->add(c->id, d->name, c);
    }
    impl->add(AV_CODEC_ID_OPUS, "opus", nullptr);
    silence_ffmpeg();
    return Codecs(std::move(impl));
  }();
  return registry;
}

namespace {

// Outcome of decoding one packet.
enum class Decode { ok, skip, fail };

struct Decoded {
  Decode kind = Decode::ok;
  std::string error;  // the decoder's text for fail
};

// Decoded audio of one packet: interleaved floats, frame by frame.
struct Pcm {
  std::vector<float>& interleaved;
  std::size_t length = 0;
  int channels = 1;
  std::uint32_t rate = 0;

  float* grow(std::size_t more) {
    if (interleaved.size() < length + more) interleaved.resize(length + more, 0.0f);
    float* at = interleaved.data() + length;
    length += more;
    return at;
  }
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual Decoded decode(const AVPacket* packet, Pcm& out) = 0;
  // Frames the decoder still holds at the end of the stream.
  virtual void drain(Pcm& out) = 0;
};

template <class T>
float sample_to_float(T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return (static_cast<float>(v) - 128.0f) / 128.0f;
  if constexpr (std::is_same_v<T, std::int16_t>) return static_cast<float>(v) / 32768.0f;
  if constexpr (std::is_same_v<T, std::int32_t>) return static_cast<float>(static_cast<double>(v) / 2147483648.0);
  if constexpr (std::is_same_v<T, std::int64_t>) return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
  if constexpr (std::is_same_v<T, float>) return v;
  if constexpr (std::is_same_v<T, double>) return static_cast<float>(v);
}

template <class T>
void copy_frame(const AVFrame* f, int channels, bool planar, float* out) {
  const auto frames = static_cast<std::size_t>(f->nb_samples);
  const auto ch = static_cast<std::size_t>(channels);
  if (planar) {
    for (std::size_t c = 0; c < ch; ++c) {
      const T* src = reinterpret_cast<const T*>(f->extended_data[c]);
      for (std::size_t i = 0; i < frames; ++i) out[i * ch + c] = sample_to_float(src[i]);
    }
  } else {
    const T* src = reinterpret_cast<const T*>(f->extended_data[0]);
    for (std::size_t i = 0; i < frames * ch; ++i) out[i] = sample_to_float(src[i]);
  }
}

void wipe_frame(AVFrame* f) {
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    if (f->buf[i] != nullptr && av_buffer_is_writable(f->buf[i]) != 0) base::zero_bytes(f->buf[i]->data, f->buf[i]->size);
  }
  av_frame_unref(f);
}

class FfmpegDecoder final : public Decoder {
 public:
  FfmpegDecoder(AVCodecContext* ctx) : ctx_(ctx), frame_(av_frame_alloc()) {}
  ~FfmpegDecoder() override {
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }

  Decoded decode(const AVPacket* packet, Pcm& out) override {
    const int r = avcodec_send_packet(ctx_, packet);
    if (r < 0 && r != AVERROR(EAGAIN)) return classify(r);
    return receive(out);
  }

  void drain(Pcm& out) override {
    if (avcodec_send_packet(ctx_, nullptr) >= 0) (void)receive(out);
  }

 private:
  // A packet the decoder rejects is skipped whatever the reason it gives:
  // damaged bytes surface as any error code (AAC answers EPERM, ALAC "patches
  // welcome"). Only running out of memory ends the reading.
  static Decoded classify(int err) {
    if (err == AVERROR(ENOMEM)) return {Decode::fail, av_text(err)};
    return {Decode::skip, {}};
  }

  Decoded receive(Pcm& out) {
    for (;;) {
      const int r = avcodec_receive_frame(ctx_, frame_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return classify(r);
      const int channels = std::max(frame_->ch_layout.nb_channels, 1);
      const auto fmt = static_cast<AVSampleFormat>(frame_->format);
      const bool planar = av_sample_fmt_is_planar(fmt) != 0;
      float* dst = out.grow(static_cast<std::size_t>(frame_->nb_samples) * static_cast<std::size_t>(channels));
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: copy_frame<std::uint8_t>(frame_, channels, planar, dst); break;
        case AV_SAMPLE_FMT_S16: copy_frame<std::int16_t>(frame_, channels, planar, dst); break;
        case AV_SAMPLE_FMT_S32: copy_frame<std::int32_t>(frame_, channels, planar, dst); break;
        case AV_SAMPLE_FMT_S64: copy_frame<std::int64_t>(frame_, channels, planar, dst); break;
        case AV_SAMPLE_FMT_FLT: copy_frame<float>(frame_, channels, planar, dst); break;
        case AV_SAMPLE_FMT_DBL: copy_frame<double>(frame_, channels, planar, dst); break;
        default:
          wipe_frame(frame_);
          return {Decode::fail, "unsupported feature: sample format"};
      }
      out.channels = channels;
      out.rate = static_cast<std::uint32_t>(std::max(frame_->sample_rate, 0));
      wipe_frame(frame_);
    }
  }

  AVCodecContext* ctx_;
  AVFrame* frame_;
};

class OpusDecoder final : public Decoder {
 public:
  OpusDecoder(::OpusDecoder* dec, int channels, std::uint32_t rate, std::int64_t preskip)
      : dec_(dec), channels_(channels), rate_(rate), preskip_(std::max<std::int64_t>(preskip, 0)) {}
  ~OpusDecoder() override {
    base::zero(pcm_);
    opus_decoder_destroy(dec_);
  }

  Decoded decode(const AVPacket* packet, Pcm& out) override {
    pcm_.resize(static_cast<std::size_t>(OPUS_MAX_FRAMES * channels_));
    const int n = opus_decode_float(dec_, packet->data, packet->size, pcm_.data(), OPUS_MAX_FRAMES, 0);
    if (n < 0) {
      opus_decoder_ctl(dec_, OPUS_RESET_STATE);
      return {Decode::skip, {}};
    }
    const std::int64_t skip = std::min<std::int64_t>(preskip_, n);
    preskip_ -= skip;
    // The last packet's padding, which the container says to drop; the start
    // is dropped through the pre-skip above.
    std::int64_t end_trim = 0;
    std::size_t side_size = 0;
    if (const std::uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &side_size);
        side != nullptr && side_size >= 8)
      end_trim = AV_RL32(side + 4);
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(n - skip - end_trim, 0));
    const auto ch = static_cast<std::size_t>(channels_);
    std::copy_n(pcm_.data() + static_cast<std::size_t>(skip) * ch, frames * ch, out.grow(frames * ch));
    out.channels = channels_;
    out.rate = rate_;
    return {};
  }

  void drain(Pcm&) override {}

 private:
  ::OpusDecoder* dec_;
  int channels_;
  std::uint32_t rate_;
  std::int64_t preskip_;
  std::vector<float> pcm_;
};

struct File {
  int fd = -1;
};

int read_file(void* opaque, std::uint8_t* buf, int size) {
  const int fd = static_cast<File*>(opaque)->fd;
  for (;;) {
    const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<File*>(opaque)->fd;
  if ((whence & AVSEEK_SIZE) != 0) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
}

// The first bytes of the file, with the zero padding FFmpeg's probes read past
// the end; an ID3 tag is read whole, since the probe looks past it.
std::vector<std::uint8_t> probe_bytes(int fd) {
  std::vector<std::uint8_t> buf(PROBE_BYTES + AVPROBE_PADDING_SIZE, 0);
  ssize_t n = ::pread(fd, buf.data(), PROBE_BYTES, 0);
  if (n < 0) n = 0;
  std::size_t want = PROBE_BYTES;
  if (n >= 10 && std::memcmp(buf.data(), "ID3", 3) == 0) {
    const std::size_t tag = (static_cast<std::size_t>(buf[6] & 0x7f) << 21) | (static_cast<std::size_t>(buf[7] & 0x7f) << 14) |
                            (static_cast<std::size_t>(buf[8] & 0x7f) << 7) | static_cast<std::size_t>(buf[9] & 0x7f);
    want = std::min(PROBE_LIMIT, tag + 10 + PROBE_BYTES);
    if (want > PROBE_BYTES) {
      buf.assign(want + AVPROBE_PADDING_SIZE, 0);
      n = ::pread(fd, buf.data(), want, 0);
      if (n < 0) n = 0;
    }
  }
  buf.resize(static_cast<std::size_t>(n) + AVPROBE_PADDING_SIZE);
  return buf;
}

// The length a WAV header states. FFmpeg drops it when the file is cut short
// of it, which is when it matters; none for the sizes a writer to a pipe
// leaves (0 and 0xFFFFFFFF).
std::optional<double> wav_stated_seconds(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::uint32_t rate = 0;
  std::uint32_t align = 0;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = AV_RL32(b.data() + at + 4);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && at + 24 <= b.size()) {
      rate = AV_RL32(b.data() + at + 12);
      align = AV_RL16(b.data() + at + 20);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (size == 0 || size == 0xffffffffu || rate == 0 || align == 0) return std::nullopt;
      return static_cast<double>(size / align) / rate;
    }
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return std::nullopt;
}

// An ADTS stream has no header for the whole file, but every frame states
// its length, rate and number of 1024-sample blocks: the seconds of the
// frames that lie whole in the file, up to the first byte that is not a frame
// (a trailing tag, junk, a cut).
std::optional<double> adts_seconds(int fd) {
  static constexpr std::array<double, 13> rates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                   22050, 16000, 12000, 11025, 8000,  7350};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::uint8_t> buf(IO_BUFFER);
  std::uint64_t buf_at = 0;
  std::size_t buf_len = 0;
  // n bytes at pos, read through the buffer; null past the end.
  auto at = [&](std::uint64_t pos, std::size_t n) -> const std::uint8_t* {
    if (pos < buf_at || pos + n > buf_at + buf_len) {
      const ssize_t got = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(pos));
      buf_at = pos;
      buf_len = got > 0 ? static_cast<std::size_t>(got) : 0;
      if (n > buf_len) return nullptr;
    }
    return buf.data() + (pos - buf_at);
  };
  std::uint64_t pos = 0;
  if (const std::uint8_t* id3 = at(0, 10); id3 != nullptr && std::memcmp(id3, "ID3", 3) == 0) {
    const std::uint64_t tag = (static_cast<std::uint64_t>(id3[6] & 0x7f) << 21) |
                              (static_cast<std::uint64_t>(id3[7] & 0x7f) << 14) |
                              (static_cast<std::uint64_t>(id3[8] & 0x7f) << 7) | static_cast<std::uint64_t>(id3[9] & 0x7f);
    pos = 10 + tag + ((id3[5] & 0x10) != 0 ? 10 : 0);
  }
  double seconds = 0;
  while (const std::uint8_t* h = at(pos, 7)) {
    if (h[0] != 0xff || (h[1] & 0xf6) != 0xf0) break;
    const std::size_t rate_index = (h[2] >> 2) & 0x0f;
    const std::uint64_t length = (static_cast<std::uint64_t>(h[3] & 0x03) << 11) |
                                 (static_cast<std::uint64_t>(h[4]) << 3) | (static_cast<std::uint64_t>(h[5]) >> 5);
    if (rate_index >= rates.size() || length < 7 || pos + length > size) break;
    seconds += 1024.0 * static_cast<double>((h[6] & 0x03) + 1) / rates[rate_index];
    pos += length;
  }
  if (seconds <= 0) return std::nullopt;
  return seconds;
}

}  // namespace

struct Recording::State {
  File file;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  std::unique_ptr<Decoder> decoder;
  AVPacket* packet = nullptr;
  int track = -1;
  std::optional<double> duration;
  // The track's own stated length, against which a cut file shows; a length
  // the container gives for all its tracks at once is not one.
  std::optional<double> stated;
  bool exact = false;  // PCM: the decoded length equals the stated one
  std::vector<float> interleaved;
  std::optional<Resampler> resampler;
  bool done = false;
  std::optional<std::string> stopped_early;
  double decoded_seconds = 0;
  bool decoded_any = false;
  bool read_any = false;  // a packet of the track came
  std::uint32_t last_rate = 0;
  std::size_t rejected_in_a_row = 0;
  bool rejected_any = false;
  bool last_cut = false;  // the file ended inside the last packet

  ~State() {
    decoder.reset();
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (file.fd >= 0) ::close(file.fd);
    base::zero(interleaved);
  }

  std::expected<std::optional<std::vector<float>>, std::string> read();
  std::expected<std::optional<std::vector<float>>, std::string> finish();
  std::optional<std::string_view> why_early() const;
  std::expected<std::optional<std::vector<float>>, std::string> to_block(std::vector<float> mono, std::uint32_t rate,
                                                                       bool flush);
  std::vector<float> mix(std::size_t length, int channels);
};

Recording::Recording(std::unique_ptr<State> state) : state_(std::move(state)) {}
Recording::Recording(Recording&&) noexcept = default;
Recording& Recording::operator=(Recording&&) noexcept = default;
Recording::~Recording() = default;

std::optional<double> Recording::duration() const { return state_->duration; }
const std::optional<std::string>& Recording::stopped_early() const { return state_->stopped_early; }

std::expected<Recording, std::string> Recording::open(const std::filesystem::path& path) {
  auto s = std::make_unique<State>();
  silence_ffmpeg();
  // Without blocking: a FIFO would wait for a writer forever. Only a regular
  // file is read; a FIFO or a device could feed a job that never ends.
  s->file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (s->file.fd < 0) return std::unexpected("No se pudo abrir el archivo: " + std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(s->file.fd, &st) != 0) return std::unexpected("No se pudo abrir el archivo: " + std::string(std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return std::unexpected("No se pudo abrir el archivo: " + std::string(std::strerror(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(UNREADABLE_FORMAT));
  const int flags = ::fcntl(s->file.fd, F_GETFL);
  if (flags < 0 || ::fcntl(s->file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected("No se pudo abrir el archivo: " + std::string(std::strerror(errno)));

  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  if (!base::utf8::valid(ext)) ext.clear();
  const std::string hinted = ext.empty() ? std::string("archivo") : "archivo." + ext;

  // The container must be recognised by its content: FFmpeg alone would take
  // any file named .mp3 as MP3 on the strength of its name.
  auto bytes = probe_bytes(s->file.fd);
  AVProbeData pd{};
  pd.filename = hinted.c_str();
  pd.buf = bytes.data();
  pd.buf_size = static_cast<int>(bytes.size() - AVPROBE_PADDING_SIZE);
  int score = 0;
  const AVInputFormat* fmt = av_probe_input_format3(&pd, 1, &score);
  AVProbeData by_content = pd;
  by_content.filename = "";
  int content_score = 0;
  const AVInputFormat* content = av_probe_input_format3(&by_content, 1, &content_score);
  if (fmt == nullptr || content == nullptr || !wanted_container(fmt)) return std::unexpected(std::string(UNREADABLE_FORMAT));

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(IO_BUFFER));
  s->io = avio_alloc_context(buffer, IO_BUFFER, 0, &s->file, read_file, nullptr, seek_file);
  if (s->io == nullptr) {
    av_free(buffer);
    return std::unexpected(std::string(UNREADABLE_FORMAT));
  }
  s->format = avformat_alloc_context();
  s->format->pb = s->io;
  s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&s->format, hinted.c_str(), fmt, nullptr) < 0) {
    s->format = nullptr;  // freed by the failed open
    return std::unexpected(std::string(UNREADABLE_FORMAT));
  }
  if (avformat_find_stream_info(s->format, nullptr) < 0) return std::unexpected(std::string(UNREADABLE_FORMAT));

  const int track = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return std::unexpected(std::string(NO_AUDIO));
  const AVStream* stream = s->format->streams[track];
  const AVCodecParameters* par = stream->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO) return std::unexpected(std::string(NO_AUDIO));
  if (par->codec_id == AV_CODEC_ID_NONE) return std::unexpected(std::string(UNREADABLE_FORMAT));
  // A header's rate outside what audio uses is damage, not a format to honour.
  if (par->sample_rate < 0 || (par->sample_rate > 0 && !supported_rate(static_cast<std::uint32_t>(par->sample_rate))))
    return std::unexpected(std::string(UNREADABLE_FORMAT));

  const std::string_view container = fmt->name;
  if (container == "caf" && stream->nb_frames > 0 && par->sample_rate > 0) {
    // CAF counts the track's frames itself.
    s->stated = static_cast<double>(stream->nb_frames) / par->sample_rate;
  } else if (container == "aac") {
    s->stated = adts_seconds(s->file.fd);
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && par->sample_rate > 0 &&
             s->format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    s->stated = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  }
  s->duration = s->stated;
  if (!s->duration && s->format->duration != AV_NOPTS_VALUE && s->format->duration > 0 &&
      s->format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM) {
    // Matroska and WebM state the length of the whole file only.
    s->duration = static_cast<double>(s->format->duration) / AV_TIME_BASE;
  }
  if (const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id); d != nullptr)
    s->exact = std::string_view(d->name).starts_with("pcm_");
  if (!s->stated && s->exact && container == "wav")
    s->stated = wav_stated_seconds(std::span(bytes).first(bytes.size() - AVPROBE_PADDING_SIZE));

  const auto* entry = codecs().impl().find(par->codec_id);
  if (entry == nullptr) return std::unexpected(std::string(UNREADABLE_CODEC));
  if (entry->ffmpeg == nullptr) {
    const int channels = par->ch_layout.nb_channels;
    if (channels < 1 || channels > 2 || par->sample_rate <= 0) return std::unexpected(std::string(UNREADABLE_CODEC));
    int err = OPUS_OK;
    ::OpusDecoder* dec = opus_decoder_create(par->sample_rate, channels, &err);
    if (dec == nullptr || err != OPUS_OK) return std::unexpected(std::string(UNREADABLE_CODEC));
    s->decoder = std::make_unique<OpusDecoder>(dec, channels, static_cast<std::uint32_t>(par->sample_rate),
                                               par->initial_padding);
  } else {
    AVCodecContext* ctx = avcodec_alloc_context3(entry->ffmpeg);
    if (ctx == nullptr) return std::unexpected(std::string(UNREADABLE_CODEC));
    ctx->pkt_timebase = stream->time_base;
    if (avcodec_parameters_to_context(ctx, par) < 0 || avcodec_open2(ctx, entry->ffmpeg, nullptr) < 0) {
      avcodec_free_context(&ctx);
      return std::unexpected(std::string(UNREADABLE_CODEC));
    }
    s->decoder = std::make_unique<FfmpegDecoder>(ctx);
  }
  s->packet = av_packet_alloc();
  s->track = track;
  return Recording(std::move(s));
}

std::expected<std::optional<std::vector<float>>, std::string> Recording::next_block() {
  if (state_->done) return std::nullopt;
  return state_->read();
}

std::vector<float> Recording::State::mix(std::size_t length, int channels) {
  const auto ch = static_cast<std::size_t>(std::max(channels, 1));
  std::vector<float> mono(length / ch);
  if (ch == 1) {
    std::copy_n(interleaved.data(), mono.size(), mono.data());
    return mono;
  }
  const float divisor = static_cast<float>(ch);
  if (ch == 2) {  // the common case, in a loop the compiler can vectorise
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (0.0f + interleaved[2 * i] + interleaved[2 * i + 1]) / divisor;
    return mono;
  }
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < ch; ++c) sum += interleaved[i * ch + c];
    mono[i] = sum / divisor;
  }
  return mono;
}

std::expected<std::optional<std::vector<float>>, std::string> Recording::State::to_block(std::vector<float> mono,
                                                                                       std::uint32_t rate,
                                                                                       bool flush) {
  if (rate == RATE && !resampler) {
    if (mono.empty()) return std::nullopt;
    return std::optional(std::move(mono));
  }
  if (!mono.empty() && (!resampler || resampler->input_rate() != rate)) {
    resampler.reset();  // its pending output is lost with it
    if (rate != RATE) {
      auto made = Resampler::create(rate);
      if (!made) {
        base::zero(mono);
        return std::unexpected(std::string(NO_CONVERSION));
      }
      resampler.emplace(std::move(*made));
    }
  }
  std::vector<float> out;
  if (!resampler) {
    out = std::move(mono);
  } else {
    out = resampler->push(mono);
    base::zero(mono);
    if (flush) {
      auto rest = resampler->flush();
      out.insert(out.end(), rest.begin(), rest.end());
      base::zero(rest);
    }
  }
  if (out.empty()) return std::nullopt;
  return std::optional(std::move(out));
}

// Why reading ended before the whole recording was decoded, if it did. A
// length the track does not state is no evidence: a WAV written to a pipe
// never states its size, and junk after an MP3's last frame is not audio.
std::optional<std::string_view> Recording::State::why_early() const {
  if (read_any && !decoded_any) return NOTHING_DECODED;
  if (!stated) return std::nullopt;
  const double slack = exact ? 0.001 : std::max(SHORTFALL_SECONDS, *stated * SHORTFALL_SHARE);
  if (decoded_seconds + slack >= *stated) return std::nullopt;
  return rejected_any && !last_cut ? PARTS_REJECTED : SHORTER_THAN_STATED;
}

std::expected<std::optional<std::vector<float>>, std::string> Recording::State::finish() {
  done = true;
  Pcm pcm{interleaved};
  decoder->drain(pcm);
  const std::uint32_t rate = pcm.rate != 0 ? pcm.rate : last_rate;
  std::vector<float> rest = pcm.length > 0 ? mix(pcm.length, pcm.channels) : std::vector<float>{};
  if (!rest.empty() && rate != 0) {
    decoded_any = true;
    decoded_seconds += static_cast<double>(rest.size()) / rate;
  }
  if (!stopped_early) {
    if (const auto why = why_early()) stopped_early = std::string(STOPPED_EARLY) + std::string(*why);
  }
  if (rate == 0) return std::nullopt;
  if (!supported_rate(rate)) {
    base::zero(rest);
    return std::unexpected(std::string(UNREADABLE_FORMAT));
  }
  return to_block(std::move(rest), rate, true);
}

std::expected<std::optional<std::vector<float>>, std::string> Recording::State::read() {
  for (;;) {
    const int r = av_read_frame(format, packet);
    if (r == AVERROR_EOF) return finish();
    if (r < 0) return std::unexpected(std::string(DAMAGED) + av_text(r));
    if (packet->stream_index != track) {
      av_packet_unref(packet);
      continue;
    }
    read_any = true;
    last_cut = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
    // New codec headers mid-stream (a chained stream) need a fresh decoder:
    // reading stops there, and says so.
    std::size_t extra_size = 0;
    const std::uint8_t* extra = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &extra_size);
    if (extra != nullptr && decoded_any) {
      const AVCodecParameters* par = format->streams[track]->codecpar;
      if (par->extradata_size < 0 || extra_size != static_cast<std::size_t>(par->extradata_size) ||
          std::memcmp(extra, par->extradata, extra_size) != 0) {
        av_packet_unref(packet);
        stopped_early = std::string(STOPPED_EARLY) + std::string(FORMAT_CHANGES);
        return finish();
      }
    }
    Pcm pcm{interleaved};
    const Decoded d = decoder->decode(packet, pcm);
    if (packet->buf != nullptr && av_buffer_is_writable(packet->buf) != 0)
      base::zero_bytes(packet->buf->data, packet->buf->size);
    av_packet_unref(packet);
    if (d.kind == Decode::fail) return std::unexpected(std::string(UNDECODABLE) + d.error);
    if (d.kind == Decode::skip) {
      rejected_any = true;
      if (++rejected_in_a_row >= MAX_REJECTED_IN_A_ROW) {
        stopped_early = std::string(STOPPED_EARLY) + std::string(TOO_MANY_REJECTED);
        return finish();
      }
      continue;
    }
    rejected_in_a_row = 0;
    std::vector<float> mono = mix(pcm.length, pcm.channels);
    if (mono.empty()) continue;
    // A rate no audio uses is damage; converting it could cost gigabytes.
    if (!supported_rate(pcm.rate)) {
      base::zero(mono);
      return std::unexpected(std::string(UNREADABLE_FORMAT));
    }
    decoded_any = true;
    decoded_seconds += static_cast<double>(mono.size()) / pcm.rate;
    last_rate = pcm.rate;
    auto block = to_block(std::move(mono), pcm.rate, false);
    if (!block || *block) return block;
  }
}

}  // namespace zentar::archivo
