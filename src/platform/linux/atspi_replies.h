// The plain values inside AT-SPI's D-Bus replies: object references, state words and roles. The
// numbers are those of the AT-SPI protocol.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvenmarch::platform::linux::atspi {

// An accessible object: the bus name of its application and its object path.
struct ObjectRef {
  std::string bus;
  std::string path;
  bool operator==(const ObjectRef&) const = default;
};

// A rectangle in screen pixels as the applications send it.
struct Box {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Box&) const = default;
};

// AtspiStateType numbers used here.
enum class State : unsigned { active = 1, defunct = 6, editable = 7, focused = 12, showing = 25, read_only = 43 };

// A reference as an application sends it (a `(so)`); none for the null object.
std::optional<ObjectRef> object_ref(std::string bus, std::string path);

// Whether the words of a GetState reply (bit n in word n / 32) hold the state.
bool has_state(std::span<const std::uint32_t> words, State state);

// The rectangle of an extents reply: four integers, as one structure `((iiii))` (Component's
// GetExtents) or as four values `(iiii)` (Text's GetRangeExtents); none for any other reply.
std::optional<Box> box_of(GVariant* reply);

// The roles of documents (frame, spreadsheet, presentation, text, web, e-mail).
bool is_document_role(std::uint32_t role);

}  // namespace tolvenmarch::platform::linux::atspi
