/*
 * Stores, reads and deletes named secrets through libsecret's blocking calls. Each operation
 * derives a target from the name and uses it as the one attribute under a shared schema, so a
 * secret is found again only while that derivation stays the same.
 */
#include "platform/linux/secrets.h"

#include <libsecret/secret.h>

#include "platform/linux/glib_error.h"

namespace tolvenmarch::platform::linux {
namespace {

// Built once and kept for the program's life; the entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.tolvenmarch.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

constexpr std::string_view kServiceFailed = "the secret service failed";

}  // namespace

SecretLookup Secrets::lookup(std::string_view name) {
  std::string target = secret_target(name);
  GError* error = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
  // A null value alone is ambiguous: without an error the service answered that nothing is stored,
  // with one it failed.
  const bool answered = error == nullptr;
  if (error) g_error_free(error);
  if (!value) return {std::nullopt, answered};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copies the bytes before the value that owns them is released.
  auto text = bytes ? secret_text(std::string(bytes, length)) : std::nullopt;
  secret_value_unref(value);
  return {std::move(text), answered};
}

Result<void> Secrets::write(std::string_view name, std::string_view text) {
  std::string target = secret_target(name);
  GError* error = nullptr;
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value,
                                                      nullptr, &error, "target", target.c_str(), nullptr);
  secret_value_unref(value);
  if (!stored) return fail(take_error(error, kServiceFailed));
  return {};
}

Result<void> Secrets::remove(std::string_view name) {
  std::string target = secret_target(name);
  GError* error = nullptr;
  // The return value is also false when nothing matched, so only the error tells a failure.
  secret_password_clear_sync(schema(), nullptr, &error, "target", target.c_str(), nullptr);
  if (error) return fail(take_error(error, kServiceFailed));  // nothing to delete is not an error
  return {};
}

}  // namespace tolvenmarch::platform::linux
