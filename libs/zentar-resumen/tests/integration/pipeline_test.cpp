// The whole summary, as the summary job runs it, against the stand-in
// language-model server: a recorded consultation, and a cancel at every step.
#include <gtest/gtest.h>

#include <thread>

#include "zentar/resumen/server.hpp"
#include "zentar/resumen/summary.hpp"
#include "zentar/resumen/verify.hpp"
#include "standin.hpp"

namespace zentar::resumen {
namespace {

using namespace std::chrono_literals;
using base::json::Json;
using test_support::LlmComponent;
using test_support::llm_reply;

const std::string kData = std::string(ZENTAR_SOURCE_DIR) + "/libs/zentar-resumen/tests/data/";

// The model's answers for the recorded consultation: the first facts answer
// is cut off, so the part is asked again in two halves.
Json consultation_script() {
  return Json{{"replies", Json::array({
                              llm_reply("[00:00:04]\n- Dolor torácico", "length"),
                              llm_reply("[00:00:09]\n"
                                        "- Dolor torácico opresivo de 3 días, con el esfuerzo, cede con el reposo\n"
                                        "[00:00:25]\n"
                                        "- Hipertenso hace 8 años\n"
                                        "- Losartán 50 mg cada 12 h\n"
                                        "- Sin alergias"),
                              llm_reply("[00:00:37]\n"
                                        "- TA 150/95, FC 88\n"
                                        "- Se ordena electrocardiograma y troponina\n"
                                        "[00:01:02]\n"
                                        "- EKG sin cambios agudos\n"
                                        "* Angina estable\n"
                                        "- Ácido acetilsalicílico 100 mg al día y atorvastatina 40 mg en la noche\n"
                                        "[00:01:45]\n"
                                        "• Control en 15 días con troponina y prueba de esfuerzo\n"
                                        "- Metoprolol 50 mg\n"
                                        "- Sin alergias"),
                              llm_reply("1, 5, 7, 9 y 11"),
                          })}};
}

TEST(Pipeline, RecordedConsultation) {
  const std::string transcript = test_support::read_file(kData + "consulta.txt");
  const auto paragraphs = split_paragraphs(transcript);
  ASSERT_EQ(paragraphs.size(), 8u);

  LlmComponent c(consultation_script());
  auto model = LocalModel::start_in(c.dir(), 2, fast());
  ASSERT_TRUE(model) << model.error();
  std::vector<std::string> steps;
  auto summary = summarize(*model, Specialty::Medicine, paragraphs,
                           [&](std::string_view s, std::size_t d, std::size_t t) {
                             steps.push_back(std::string(s) + " " + std::to_string(d) + "/" + std::to_string(t));
                           });
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, test_support::read_file(kData + "consulta.resumen.txt"));
  EXPECT_EQ(steps, (std::vector<std::string>{"hechos 0/1", "hechos 1/1", "esencial 0/1", "esencial 1/1"}));

  const auto chats = c.log("chat");
  ASSERT_EQ(chats.size(), 4u);
  std::vector<std::string> asked;
  for (const auto& chat : chats) {
    EXPECT_EQ(chat["authorized"], true);
    EXPECT_EQ(chat["body"]["cache_prompt"], false);
    asked.push_back(std::to_string(chat["body"]["max_tokens"].get<int>()) + " " +
                    chat["body"]["messages"][1]["content"].get<std::string>());
  }
  const auto half = [&](std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += (i > from ? "\n\n" : "") + paragraphs[i];
    return s;
  };
  EXPECT_EQ(asked[0], "3000 " + facts_user_prompt("1 de 1", transcript));
  EXPECT_EQ(asked[1], "3000 " + facts_user_prompt("1 de 1", half(0, 4)));
  EXPECT_EQ(asked[2], "3000 " + facts_user_prompt("1 de 1", half(4, 8)));
  EXPECT_EQ(asked[3], "600 " + test_support::read_file(kData + "consulta.esenciales.txt"));
  EXPECT_EQ(chats[0]["body"]["messages"][0]["content"], facts_system_prompt(Specialty::Medicine));
  EXPECT_EQ(chats[3]["body"]["messages"][0]["content"], essentials_system_prompt(Specialty::Medicine));

  // As the summary job does: the server goes first, then the check.
  { [[maybe_unused]] LocalModel done = std::move(*model); }
  const auto unsupported = verify::unsupported(*summary, transcript, text::TermTagger::builtin());
  EXPECT_EQ(unsupported, (std::vector<std::string>{"3", "8", "Metoprolol"}));
}

// Kills the server while request `n` (1-based) is in flight; 0 kills it
// while it is still starting.
std::expected<std::string, std::string> cancelled_at(std::size_t n) {
  Json script = n == 0 ? Json{{"healthNotReady", 1000000}} : consultation_script();
  if (n > 0) script["replies"][n - 1]["delayMs"] = 600000;
  LlmComponent c(script);
  const auto paragraphs = split_paragraphs(test_support::read_file(kData + "consulta.txt"));
  auto options = fast();
  // As the application does with the handle it keeps: quit during the start.
  if (n == 0) options.on_spawned = [](const Stopper& s) { s.stop(); };
  auto model = LocalModel::start_in(c.dir(), 1, options);
  if (!model) return std::unexpected(model.error());
  std::jthread canceller([&c, n, s = model->stopper()] {
    wait_for_log(c, "chat", n);
    s.stop();
  });
  auto summary = summarize(*model, Specialty::Medicine, paragraphs, nullptr);
  EXPECT_EQ(c.log("chat").size(), n);
  return summary;
}

TEST(Pipeline, KillingTheServerEndsItAtEveryStep) {
  EXPECT_EQ(cancelled_at(0),
            std::unexpected(std::string("El modelo de resumen se cerró al iniciar (signal: 9 (SIGKILL)).")));
  // The first facts request, each half after a cut-off answer, the essentials.
  for (std::size_t n = 1; n <= 4; ++n) {
    auto got = cancelled_at(n);
    ASSERT_FALSE(got) << n;
    EXPECT_TRUE(got.error().starts_with("El modelo de resumen no respondió: ")) << n << ": " << got.error();
  }
}

}  // namespace
}  // namespace zentar::resumen
