#pragma once
// Tables of reply cases: a valid answer, changed one key at a time, must read or fail with a
// message that names what is wrong.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/json_reader.hpp"

namespace tessellon::testing {

// Sets the value at a JSON pointer, or removes that key when `value` is none.
struct Edit {
  std::string pointer;
  std::optional<nlohmann::json> value;
};

struct ReplyCase {
  std::string name;
  std::vector<Edit> edits;
  // Replaces the edited answer's text when set (a repeated key cannot be built as a value).
  std::optional<std::string> raw;
  // None: the answer reads. Else a text the failure's message must contain.
  std::optional<std::string> error;
};

inline nlohmann::json edited(nlohmann::json base, const std::vector<Edit>& edits) {
  for (const auto& e : edits) {
    const nlohmann::json::json_pointer p(e.pointer);
    if (e.value) {
      base[p] = *e.value;
    } else {
      base[p.parent_pointer()].erase(p.back());
    }
  }
  return base;
}

// Runs every case through `read` (text -> JsonResult<T>) and checks its outcome.
template <class Read>
void check_cases(const nlohmann::json& base, const std::vector<ReplyCase>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.raw ? *c.raw : edited(base, c.edits).dump();
    auto result = read(text);
    if (c.error) {
      ASSERT_FALSE(result) << "read although it should fail: " << text;
      EXPECT_THAT(result.error(), ::testing::HasSubstr(*c.error));
    } else {
      EXPECT_TRUE(result) << result.error() << " in " << text;
    }
  }
}

}  // namespace tessellon::testing
