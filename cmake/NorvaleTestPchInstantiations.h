// Force-included into every test file through the shared test precompiled
// header (cmake/NorvalePch.cmake): the assertions most tests make, on the
// value types they make them on, so that GoogleTest's comparison and
// printing templates are instantiated once in the precompiled header (and,
// with NORVALE_PCH_CODEGEN, compiled once into its object file) instead of
// in every test translation unit. Comparing two JSON values alone cost each
// unit about a second and a half of compiling under the sanitizers.
// Nothing runs these functions; using a template here is what counts.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "NorvalePchInstantiations.h"

namespace norvale::pch_instantiations {

inline void useTestAssertions(const nlohmann::json& value, const std::string& text,
                              std::optional<nlohmann::json> maybe,
                              std::optional<std::string> maybeText) {
  EXPECT_EQ(value, value);
  EXPECT_NE(value, value);
  ASSERT_EQ(value, value);
  EXPECT_EQ(value, "text");
  EXPECT_EQ(value, text);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(value, true);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(maybe, value);
  EXPECT_EQ(maybe, std::nullopt);
  EXPECT_EQ(value.dump(), text);
  EXPECT_EQ(text, text);
  EXPECT_EQ(text, "text");
  EXPECT_NE(text, "text");
  ASSERT_EQ(text, "text");
  EXPECT_EQ(maybeText, text);
  EXPECT_EQ(maybeText, std::nullopt);
  EXPECT_EQ(text.size(), std::size_t{1});
  EXPECT_EQ(text.size(), 1u);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_GE(text.size(), 1u);
  EXPECT_EQ(int{1}, 1);
  EXPECT_EQ(std::int64_t{1}, 1);
  EXPECT_EQ(std::uint64_t{1}, 1u);
  EXPECT_EQ(1.0, 1.0);
  EXPECT_EQ(std::vector<std::string>{}, std::vector<std::string>{});
  EXPECT_TRUE(value.is_object());
  EXPECT_FALSE(value.is_object());
  ASSERT_TRUE(value.is_object());
  ASSERT_FALSE(value.is_object());
  EXPECT_THROW((void)nlohmann::json::parse(text), nlohmann::json::exception);
  EXPECT_NO_THROW((void)nlohmann::json::parse(text));
}

}  // namespace norvale::pch_instantiations
