/*
 * Creates the application and its main form and runs it; a std::exception on the way is shown in a
 * box, while Application still exists, and gives exit code 1.
 */
#include <exception>

#include "app/Application.h"
#include "app/MessageBoxes.h"
#include "server/Unit1.h"

int main(int, char* argv[]) {
  TApplication Application(argv[0], COMMANDLINK_APP_ID);
  try {
    Application.Initialize();
    Application.MainFormOnTaskBar = true;
    Application.CreateForm<Server::TForm1>();
    return Application.Run();
  } catch (const std::exception& error) {
    ShowApplicationError(error);
    return 1;
  }
}
