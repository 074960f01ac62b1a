#include <signal.h>

#include "my_application.h"

int main(int argc, char** argv) {
  // A copy started by another (install, update) outlives it and keeps its standard error pipe;
  // writing there after the starter has gone must not end this process.
  signal(SIGPIPE, SIG_IGN);
  g_set_prgname("com.ferrow.kicklet");
  g_autoptr(MyApplication) app = my_application_new();
  return g_application_run(G_APPLICATION(app), argc, argv);
}
