#pragma once
// The dialog service of core on Qt widgets; the programs install it at start.
namespace kvr {

void InstallQtDialogs();

}  // namespace kvr
