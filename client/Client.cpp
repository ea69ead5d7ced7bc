/*
 * Creates the main form and runs the application; a std::exception that reaches main is shown and
 * the exit code is 1.
 */
#include <exception>

#include "Application.h"
#include "MessageBoxes.h"
#include "Unit1.h"

int main(int, char* argv[]) {
  TApplication Application(argv[0]);
  try {
    Application.Initialize();
    Application.MainFormOnTaskBar = true;
    Application.CreateForm<Client::TForm1>();
    return Application.Run();
  } catch (const std::exception& error) {
    ShowApplicationError(error);
    return 1;
  }
}
