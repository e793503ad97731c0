// The summary job: the local language model started from its component,
// the transcript summarised, and the summary checked against it.
#include <thread>

#include "grabacion_internal.hpp"
#include "zentar/desktop/account/settings.hpp"
#include "zentar/resumen/summary.hpp"
#include "zentar/resumen/verify.hpp"
#include "zentar/text/tagger.hpp"

namespace zentar::desktop::grabacion {

std::expected<Summarized, std::string> summary(const framework::App& app, const std::string& transcript) {
  auto& r = recordings(app);
  const Hooks& hooks = r.hooks();
  set_summary(app, summary_state::Downloading{});
  auto dir = hooks.fetch_now ? hooks.fetch_now(app, "resumen")
                             : std::expected<std::filesystem::path, std::string>(
                                   std::unexpected(std::string("No está disponible para descargar.")));
  if (!dir) return std::unexpected(dir.error());
  if (r.summary_cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(CANCELLED));
  set_summary(app, summary_state::Starting{});

  const unsigned processors = hooks.processor_threads ? hooks.processor_threads() : std::thread::hardware_concurrency();
  resumen::StartOptions options = hooks.model;
  // Kept at once, so a cancel or the exit can kill a server that is still
  // loading; a cancel that came just before is honoured here.
  options.on_spawned = [&r](const resumen::Stopper& stopper) {
    Slots::set_stopper(r, stopper);
    if (r.summary_cancel.load(std::memory_order_acquire)) stopper.stop();
  };
  auto model = resumen::LocalModel::start_in(*dir, server_threads(processors), std::move(options));
  if (r.summary_cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(CANCELLED));
  if (!model) return std::unexpected(model.error());
  Slots::set_stopper(r, model->stopper());
  if (r.summary_cancel.load(std::memory_order_acquire)) return std::unexpected(std::string(CANCELLED));

  const auto* server = app.try_state<desktop::App>();
  const auto specialty = server != nullptr ? Settings::load(*server).specialty : text::user::Specialty::Medicine;
  auto paragraphs = resumen::split_paragraphs(transcript);
  const resumen::Progress progress = [&](std::string_view step, std::size_t done, std::size_t total) {
    set_summary(app, summary_state::Working{std::string(step_text(step)), done, total});
  };
  auto text = resumen::summarize(*model, specialty, paragraphs, progress, &r.summary_cancel);
  for (auto& p : paragraphs) base::zero(p);
  {
    // The server goes before the check.
    auto gone = std::move(*model);
  }
  if (!text) return std::unexpected(text.error());
  const auto tagger = text::TermTagger::builtin();
  Summarized out;
  out.unsupported = resumen::verify::unsupported(*text, transcript, tagger);
  out.text = std::move(*text);
  return out;
}

void summary_thread(framework::App app, std::string transcript) {
  guarded(app, true, [&] {
    auto& r = recordings(app);
    auto outcome = summary(app, transcript);
    base::zero(transcript);
    Slots::set_stopper(r, std::nullopt);
    if (!outcome) {
      if (r.summary_cancel.load(std::memory_order_acquire))
        set_summary(app, summary_state::Idle{});
      else
        set_summary(app, summary_state::Failed{outcome.error()});
      return;
    }
    if (Slots::accept_text(r, outcome->text)) {
      set_summary(app, summary_state::Ready{std::move(outcome->unsupported)});
      // A wipe between the store and the report has taken the summary.
      if (r.forget.load(std::memory_order_acquire)) set_summary(app, summary_state::Idle{});
    } else {
      base::zero(outcome->text);
      set_summary(app, summary_state::Idle{});
    }
  });
}

}  // namespace zentar::desktop::grabacion
