// The scanner that reads patch lists against the parser's tree: both must accept and
// refuse every document alike, and read the same elements and attribute values.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "support/xml_trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (quor::XmlTextForm(bytes) == quor::TXmlTextForm::Other) return 0;
  constexpr quor::TXmlLimits kLimits{.MaxDepth = 16, .MaxNodes = 4096};
  const auto scanned = quor::test::ScannerTrace(bytes, kLimits);
  const auto tree = quor::test::TreeTrace(bytes, kLimits);
  QUOR_FUZZ_CHECK(scanned.has_value() == tree.has_value());
  if (scanned) QUOR_FUZZ_CHECK(*scanned == *tree);
  return 0;
}
