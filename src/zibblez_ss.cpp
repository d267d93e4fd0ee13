// The screen saver's entry: runs only for the single argument "/s"; every
// other command line ends at once, before any display connection.
#include <memory>

#include "application.h"
#include "cmdline.h"
#include "main.h"

int main(int argc, char** argv) {
  if (ShouldRunScreenSaver(argc, argv)) {
    TApplication::PrepareProcess();
    // The first picture is fetched and read while Qt starts and the window
    // comes up: on a big progressive picture that is most of the wait.
    StartUpdaterAhead();
    TApplication app(argc, argv);
    app.Initialize();
    std::unique_ptr<TfmZibbleSS> form;
    app.CreateForm(form);
    app.Run();
  }
  return 0;
}
