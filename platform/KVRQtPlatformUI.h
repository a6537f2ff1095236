#pragma once
// The window-toolkit services of core (information box, file dialogs, cursor, screen, system
// colours) on Qt; installed at start-up by the program frame.
namespace kvr {

// Installs the Qt implementation of the core platform interface; needs the Qt application.
void InstallQtPlatformUI();

}  // namespace kvr
