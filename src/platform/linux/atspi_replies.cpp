/*
 * Turns raw values from AT-SPI replies into typed ones without calling the bus or keeping state;
 * unusable input gives none or false.
 */
#include "platform/linux/atspi_replies.h"

namespace tolvenmarch::platform::linux::atspi {

std::optional<ObjectRef> object_ref(std::string bus, std::string path) {
  if (bus.empty() || path.empty() || path == "/org/a11y/atspi/null") return std::nullopt;
  return ObjectRef{std::move(bus), std::move(path)};
}

bool has_state(std::span<const std::uint32_t> words, State state) {
  auto bit = static_cast<unsigned>(state);
  std::size_t word = bit / 32;
  // read_only (43) is bit 11 of word 1, so a one-word reply fails the size check instead of being
  // read past its end.
  return word < words.size() && (words[word] >> (bit % 32) & 1u) != 0;
}

std::optional<Box> box_of(GVariant* reply) {
  if (!reply) return std::nullopt;
  Box box;
  // g_variant_get needs a format that matches the value, so the type is tested first; the caller
  // keeps its reference.
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("((iiii))"))) {
    g_variant_get(reply, "((iiii))", &box.x, &box.y, &box.width, &box.height);
  } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(iiii)"))) {
    g_variant_get(reply, "(iiii)", &box.x, &box.y, &box.width, &box.height);
  } else {
    return std::nullopt;
  }
  return box;
}

bool is_document_role(std::uint32_t role) {
  constexpr std::uint32_t kDocumentFrame = 82;
  constexpr std::uint32_t kFirstDocumentKind = 92;  // spreadsheet, presentation, text, web, e-mail
  constexpr std::uint32_t kLastDocumentKind = 96;
  // Roles 83 to 91 fall between the two and do not count.
  return role == kDocumentFrame || (role >= kFirstDocumentKind && role <= kLastDocumentKind);
}

}  // namespace tolvenmarch::platform::linux::atspi
