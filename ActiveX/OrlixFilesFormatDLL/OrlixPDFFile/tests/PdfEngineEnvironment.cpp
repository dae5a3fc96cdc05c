// The engine lives for the whole core test program, as it does for the module.
#include "core/PdfEngine.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class CEngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_scope = std::make_unique<CPdfEngineScope>(); }
    void TearDown() override { m_scope.reset(); }

private:
    std::unique_ptr<CPdfEngineScope> m_scope;
};

[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CEngineEnvironment);

} // namespace
