/*
 * Static initialisation hands GoogleTest an environment whose SetUp registers the built-in formats
 * before the first test runs.
 */
#include <gtest/gtest.h>

#include "formats/register_formats.h"

namespace {

class RegisterFormatsEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { ardenvale::formats::RegisterBuiltinFormats(); }
};

[[maybe_unused]] ::testing::Environment* const kFormatsEnvironment =
    ::testing::AddGlobalTestEnvironment(new RegisterFormatsEnvironment);

}  // namespace
