#include "app/descriptor_limit.h"
#include "dialog/kestrel_app.h"
#include "dialog/signal_handling.h"
#include "platform/win32/resource_module.h"
#include "res/resource_image.h"

int main(int argc, char** argv) {
  // First of all, so that a signal at any moment ends the program in order.
  InstallSignalHandling();
  // Before the GUI toolkit or anything else can read or copy argv: the turnpw value is
  // overwritten where the process list shows it (the parser keeps a private copy).
  theApp.TakeCommandLine(argc, argv);
  RaiseDescriptorLimit();
  // Dialog templates, strings, the icon and the version block live in the embedded image.
  SetProgramResourceImage(kKestrelResources, kKestrelResourcesSize);
  // The application object is theApp; naming it here also links it in from the library.
  CWinApp* app = &theApp;
  return app == AfxGetApp() ? AfxWinMain(argc, argv) : 1;
}
