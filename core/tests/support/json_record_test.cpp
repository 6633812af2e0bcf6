#include "support/json_record.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sample {

struct Inner {
  std::string name;
};

// Found by the shared writer beside its type.
yorl::base::Json to_json(const Inner& inner) { return yorl::base::Json("inner " + inner.name); }

struct Record {
  std::string id;
  std::uint32_t port = 0;
  bool secure = true;
  std::optional<std::string> label;
  std::optional<std::string> note;
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::variant<std::string, bool, double>> tags;
  std::vector<Inner> inner;
};

}  // namespace sample

namespace {

using sample::Record;
using yorl::base::Json;
using yorl::base::parse_json;
using yorl::base::Strictness;
using yorl::support::ArrayForm;
using yorl::support::field;
using yorl::support::Rule;

std::expected<void, std::string> positive_port(const std::uint32_t& port) {
  if (port == 0) return std::unexpected(std::string("The port must be positive."));
  return {};
}

constexpr yorl::support::FieldTable kFields{
    field("id", &Record::id),
    field("port", &Record::port).checked(positive_port),
    field("label", &Record::label, Rule::optional),
    field("note", &Record::note, Rule::nullable),
    field("secure", &Record::secure, Rule::defaulted),
};

// A record that is only written: every kind of value the writer knows.
constexpr yorl::support::FieldTable kWrittenFields{
    field("id", &Record::id),
    field("label", &Record::label, Rule::optional),
    field("note", &Record::note, Rule::nullable),
    field("headers", &Record::headers),
    field("tags", &Record::tags),
    field("inner", &Record::inner),
};

std::expected<Record, std::string> read(std::string_view text, Strictness strictness, ArrayForm form) {
  return yorl::support::read_record(*parse_json(text), "struct Record", kFields, strictness, form);
}

TEST(JsonRecord, ReadsEachRuleFromTheObjectAndTheArrayForm) {
  auto full =
      read(R"({"id":"a","port":8080,"label":"x","note":null,"secure":false})", Strictness::strict, ArrayForm::whole);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->id, "a");
  EXPECT_EQ(full->port, 8080U);
  EXPECT_EQ(full->label, "x");
  EXPECT_EQ(full->note, std::nullopt);
  EXPECT_FALSE(full->secure);

  auto least = read(R"({"id":"a","port":1})", Strictness::strict, ArrayForm::whole);
  ASSERT_TRUE(least) << least.error();
  EXPECT_EQ(least->label, std::nullopt);
  EXPECT_TRUE(least->secure);  // absent keeps the default

  // The whole array form may leave off trailing defaulted fields only.
  auto array = read(R"(["a",2,null,"n"])", Strictness::strict, ArrayForm::whole);
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->note, "n");
  EXPECT_TRUE(array->secure);
  auto prefix = read(R"(["a",2])", Strictness::strict, ArrayForm::prefix);
  ASSERT_TRUE(prefix) << prefix.error();
  EXPECT_EQ(prefix->port, 2U);
}

TEST(JsonRecord, RefusesWithTheReadersSentencesInTableOrder) {
  struct Case {
    std::string_view text;
    Strictness strictness;
    ArrayForm form;
    std::string_view sentence;
  };
  const Case cases[] = {
      {R"({"port":1})", Strictness::strict, ArrayForm::whole, "missing field `id`"},
      {R"(["a"])", Strictness::strict, ArrayForm::prefix, "missing field `port`"},
      {R"(["a",1,null])", Strictness::strict, ArrayForm::whole,
       "invalid length 3, expected struct Record with 5 elements"},
      {R"(["a",1,null,null,true,1])", Strictness::strict, ArrayForm::prefix,
       "invalid length 6, expected struct Record with 5 elements"},
      {R"({"id":"a","port":1,"secure":null})", Strictness::strict, ArrayForm::whole,
       "invalid type: null, expected a boolean"},
      {R"({"id":"a","port":1,"other":1})", Strictness::strict, ArrayForm::whole,
       "unknown field `other`, expected one of `id`, `port`, `label`, `note`, `secure`"},
      // A field's own rule speaks before a later field is read.
      {R"({"id":"a","port":0,"label":5})", Strictness::lenient, ArrayForm::whole, "The port must be positive."},
      {R"({"id":"a","port":-1,"label":5})", Strictness::lenient, ArrayForm::whole,
       "invalid value: integer `-1`, expected u32"},
      {R"("a")", Strictness::lenient, ArrayForm::whole, "invalid type: string \"a\", expected struct Record"},
  };
  for (const Case& c : cases) {
    auto decoded = read(c.text, c.strictness, c.form);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.sentence) << c.text;
  }
  EXPECT_TRUE(read(R"({"id":"a","port":1,"other":1})", Strictness::lenient, ArrayForm::whole));
}

TEST(JsonRecord, WritesKeysInTableOrderWithEachValuesForm) {
  Record record;
  record.id = "a";
  record.headers = {{"accept", "*/*"}};
  record.tags = {{"b", true}, {"a", 1.5}, {"c", std::string("x")}};
  record.inner = {{"one"}};
  EXPECT_EQ(*yorl::base::write_json(yorl::support::write_record(record, kWrittenFields)),
            R"({"id":"a","note":null,"headers":[["accept","*/*"]],"tags":{"a":1.5,"b":true,"c":"x"},)"
            R"("inner":["inner one"]})");

  record.label = "l";
  record.note = "n";
  EXPECT_EQ(*yorl::base::write_json(yorl::support::write_record(record, kFields)),
            R"({"id":"a","port":0,"label":"l","note":"n","secure":true})");
}

}  // namespace
