/*
 * Settles whether this process becomes the primary instance or hands its launch to the one already
 * running. claim registers a GApplication and either keeps it in primary_, forwards the launch and
 * returns its exit status, or reports an instance of its own when the bus is out of reach. In the
 * primary, each forwarded launch arrives as the command-line signal, which on_command_line turns
 * into a request for the stored handler. release acts on primary_, so it does nothing unless a
 * claim ended as primary.
 */
#include "platform/linux/single_instance.h"

#include <gio/gio.h>

#include <vector>

#include "platform/linux/glib_error.h"
#include "util/folders.h"

namespace tolvenmarch::platform::linux {
namespace {

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* handler = static_cast<SingleInstance::OnSecondLaunch*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  SecondLaunchRequest request;
  for (int i = 0; i < argc; ++i) request.args.emplace_back(argv[i]);
  g_strfreev(argv);
  if (const gchar* folder = g_application_command_line_get_cwd(command_line)) request.working_folder = folder;
  // The variables are those of the sending process. The first one with a non-empty value wins, and
  // the token stays unset when none has one.
  for (const char* name : kActivationTokenVariables) {
    const gchar* token = g_application_command_line_getenv(command_line, name);
    if (token && *token) {
      request.activation_token = token;
      break;
    }
  }
  (*handler)(request);
  // This becomes the exit status that g_application_run returns in the launching process.
  return 0;
}

}  // namespace

InstanceClaim SingleInstance::claim(const SecondLaunchRequest& launch, OnSecondLaunch on_second_launch) {
  const std::string application_id(folders::kAppId);
  GApplication* application = g_application_new(application_id.c_str(), GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT));
  // The signal can fire long after claim returns, so the handler lives on the heap and the
  // closure's destroy callback deletes it.
  auto* handler = new OnSecondLaunch(std::move(on_second_launch));
  g_signal_connect_data(application, "command-line", G_CALLBACK(on_command_line), handler,
                        [](gpointer data, GClosure*) { delete static_cast<OnSecondLaunch*>(data); }, GConnectFlags(0));
  GError* error = nullptr;
  // Registration decides the role, so g_application_get_is_remote has no meaning before it.
  if (!g_application_register(application, nullptr, &error)) {
    g_object_unref(application);
    return {InstanceRole::own_instance, 0, take_error(error, "the session bus cannot be reached")};
  }
  // Without a session bus GApplication still registers, as a primary nobody can reach: a second
  // launch would do the same and two instances would run unnoticed. Say so instead.
  if (!g_application_get_is_remote(application) && !g_application_get_dbus_connection(application)) {
    g_object_unref(application);
    return {InstanceRole::own_instance, 0, "the session bus cannot be reached"};
  }
  if (g_application_get_is_remote(application)) {
    // Sends the arguments and the working folder, and waits until the running instance answered.
    std::vector<char*> argv;
    // The pointers borrow the strings in launch, which outlive the blocking run. The closing null
    // is not counted in argc.
    for (const auto& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int status = g_application_run(application, static_cast<int>(launch.args.size()), argv.data());
    g_object_unref(application);
    return {InstanceRole::handed_over, status, {}};
  }
  // The primary keeps its registration (and so its bus name) until the process ends.
  g_application_hold(application);
  primary_ = application;
  return {InstanceRole::primary, 0, {}};
}

void SingleInstance::release() {
  auto* application = static_cast<GApplication*>(primary_);
  if (application == nullptr) return;
  // Cleared before the bus call, so a second release returns at the check above.
  primary_ = nullptr;
  GDBusConnection* connection = g_application_get_dbus_connection(application);
  if (connection == nullptr) return;
  // Blocks for up to 5 seconds. A failed call yields null and is otherwise ignored.
  GVariant* answer = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                 "ReleaseName", g_variant_new("(s)", folders::kAppId.data()), nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (answer != nullptr) g_variant_unref(answer);
}

}  // namespace tolvenmarch::platform::linux
