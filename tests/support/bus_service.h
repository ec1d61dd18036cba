// A stand-in D-Bus service for tests: takes a name on the session bus over a private connection,
// exports one object and answers its method calls on a thread of its own, so the code under test
// can call it synchronously from the test's thread. Its connection also serves the test's own calls
// to the code under test (from a helper thread; the calls are synchronous).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace tolvenmarch::test {

// A synchronous call with a 5 s bound; the reply, or null with the error's text in `error`.
inline GVariant* bus_call(GDBusConnection* bus, const std::string& service, const char* path, const char* interface,
                          const char* method, GVariant* parameters, std::string& error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
  if (!reply) error = std::string(method) + ": " + (failure ? failure->message : "no reply");
  if (failure) g_error_free(failure);
  return reply;
}

class BusService {
 public:
  // Gets the method's name, its sender and its parameters; returns the reply's value (null for none).
  using Handler = std::function<GVariant*(const std::string& method, const std::string& sender, GVariant* parameters)>;

  BusService(std::string name, std::string path, std::string xml, Handler handler)
      : name_(std::move(name)), path_(std::move(path)), xml_(std::move(xml)), handler_(std::move(handler)) {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { serve(started); });
    ok_ = ready.get();
  }

  ~BusService() {
    if (ok_) g_main_loop_quit(loop_);
    thread_.join();
  }

  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  bool ok() const { return ok_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    GVariant* reply = static_cast<BusService*>(self)->handler_(method, sender ? sender : "", parameters);
    g_dbus_method_invocation_return_value(invocation, reply);
  }

  void serve(std::promise<bool>& started) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool ok = false;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    if (address && info) {
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      connection_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    }
    guint registration = 0;
    if (connection_) {
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(connection_, path_.c_str(), info->interfaces[0], &vtable, this,
                                                       nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 outcome = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &outcome);
        g_variant_unref(reply);
      }
      ok = registration != 0 && outcome == 1;
    }
    loop_ = g_main_loop_new(context, FALSE);
    started.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (registration) g_dbus_connection_unregister_object(connection_, registration);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (info) g_dbus_node_info_unref(info);
    g_free(address);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string name_;
  std::string path_;
  std::string xml_;
  Handler handler_;
  GDBusConnection* connection_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace tolvenmarch::test
