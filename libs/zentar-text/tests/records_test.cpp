#include "zentar/text/records.hpp"

#include <gtest/gtest.h>

namespace zentar::text::records {
namespace {

using user::UserEntry;
using templates::Template;

TEST(EntryJson, ReadsAndRefuses) {
  struct Case {
    const char* json;
    std::optional<std::vector<UserEntry>> expected;  // nothing: the read fails
    const char* error_part = "";
  };
  const Case cases[] = {
      {R"([{"spoken":"eme ge","written":"mg"}])", std::vector<UserEntry>{{"eme ge", "mg"}}},
      {R"([{"written":"Pérez"}])", std::vector<UserEntry>{{"", "Pérez"}}},
      {R"([{"written":"a","color":"rojo","n":3}])", std::vector<UserEntry>{{"", "a"}}},
      {R"([])", std::vector<UserEntry>{}},
      {R"([{"spoken":"a"}])", std::nullopt, "written"},
      {R"([{"written":"a"},{"spoken":"b"}])", std::nullopt, "element 1"},
      {R"([{"spoken":null,"written":"a"}])", std::nullopt, "spoken"},
      {R"([{"written":null}])", std::nullopt, "written"},
      {R"([{"written":5}])", std::nullopt, "written"},
      {R"([{"written":"a","written":"b"}])", std::nullopt, "duplicate"},
      {"\xEF\xBB\xBF[]", std::nullopt, "byte-order"},
      {R"({"written":"a"})", std::nullopt, "array"},
      {R"([{"written":"a"})", std::nullopt, "JSON"},
  };
  for (const auto& c : cases) {
    const auto got = parse_entries(c.json);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.json << " -> " << got.error();
    }
  }
}

TEST(TemplateJson, ReadsAndRefuses) {
  auto ok = parse_templates(R"([{"name":"ingreso","text":"Paciente.\nPlan:","extra":true}])");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<Template>{{"ingreso", "Paciente.\nPlan:"}}));
  const std::pair<const char*, const char*> refused[] = {
      {R"([{"name":"a"}])", "text"},
      {R"([{"text":"a"}])", "name"},
      {R"([{"name":"a","text":null}])", "text"},
      {R"([{"name":"a","text":"b","name":"c"}])", "duplicate"},
  };
  for (const auto& [json, part] : refused) {
    const auto got = parse_templates(json);
    ASSERT_FALSE(got.has_value()) << json;
    EXPECT_NE(got.error().find(part), std::string::npos) << got.error();
  }
}

TEST(RecordsJson, WritesMembersInOrderPrettyAndCompact) {
  const std::vector<UserEntry> entries{{"", "Pérez"}};
  EXPECT_EQ(base::json::compact(to_json(std::span<const UserEntry>(entries))), R"([{"spoken":"","written":"Pérez"}])");
  EXPECT_EQ(base::json::pretty(to_json(std::span<const UserEntry>(entries))),
            "[\n  {\n    \"spoken\": \"\",\n    \"written\": \"Pérez\"\n  }\n]");
  const std::vector<Template> tpls{{"n", "t"}};
  EXPECT_EQ(base::json::compact(to_json(std::span<const Template>(tpls))), R"([{"name":"n","text":"t"}])");
  // Round trip through text.
  EXPECT_EQ(*parse_entries(base::json::pretty(to_json(std::span<const UserEntry>(entries)))), entries);
}

TEST(SpecialtyJson, ReadsOnlyTheTwoLowerCaseNames) {
  EXPECT_EQ(specialty_from_json("medicina"), user::Specialty::Medicine);
  EXPECT_EQ(specialty_from_json("derecho"), user::Specialty::Law);
  for (const char* bad : {"Medicina", "Derecho", "", "law"}) EXPECT_FALSE(specialty_from_json(bad).has_value()) << bad;
  EXPECT_FALSE(specialty_from_json(Json(3)).has_value());
  EXPECT_EQ(to_json(user::Specialty::Law), "derecho");
  EXPECT_EQ(to_json(user::Specialty::Medicine), "medicina");
}

TEST(RecordsJson, DeepNestingIsRefusedNotRecursed) {
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  EXPECT_EQ(parse_entries(deep).error(), "nested too deeply");
  EXPECT_EQ(parse_templates(deep).error(), "nested too deeply");
}

}  // namespace
}  // namespace zentar::text::records
