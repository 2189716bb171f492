#include "app/kestrel_app.h"
#include "app/signal_handling.h"
#include "platform/win32/resource_module.h"
#include "res/resource_image.h"

int main(int argc, char** argv) {
  InstallSignalHandling();
  // Dialog templates, strings, the icon and the version block live in the embedded image.
  SetProgramResourceImage(kKestrelResources, kKestrelResourcesSize);
  // The application object is theApp; naming it here also links it in from the library.
  CWinApp* app = &theApp;
  return app == AfxGetApp() ? AfxWinMain(argc, argv) : 1;
}
