// The web engine's settings that only the environment carries. main sets them in the program's own
// environment before any thread starts, and the web processes WebKit spawns inherit them. Programs
// opened for the user (a browser, a chat application, a terminal) start without them.
#pragma once

#include <gio/gio.h>

namespace tolvenmarch::platform::linux {

// Sets each setting the environment does not already hold (a value given at launch is kept):
// JSC_useJIT=false, so the pages' JavaScript runs in JavaScriptCore's interpreter. The compiled code
// and the compilers' memory grew the web process by about 10 MB over fifty popup opens, for a few
// milliseconds of script time on a page this size. Call first in main, before any thread starts.
void set_web_engine_environment();

// A launch context whose programs start without the web engine's settings. Unref it after the launch.
GAppLaunchContext* new_user_launch_context();

// This process's environment without the web engine's settings, for g_spawn. Free with g_strfreev.
char** user_program_environment();

}  // namespace tolvenmarch::platform::linux
