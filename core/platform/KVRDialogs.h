#pragma once
// The dialogs core code asks the user through. Core declares them; the platform layer installs an
// implementation on the window toolkit at start. Without one (tests, tools) nothing blocks: each
// call gives its neutral answer.
#include <memory>
#include <string>

namespace kvr {

enum class TAssertionAnswer { Yes, Cancel, Ignore };

class TKVRDialogService {
public:
  virtual ~TKVRDialogService() = default;
  // An error dialog with the buttons Yes, Cancel and Ignore.
  virtual TAssertionAnswer AssertionDialog(const std::string& Text) = 0;
  // The application's message box with an OK button.
  virtual void ShowAppMessage(const std::string& Text, const std::string& Caption) = 0;
  // A one-line input box; false when the user cancels.
  virtual bool InputText(const std::string& Caption, const std::string& Prompt, std::string& Value) = 0;
};

// Installs the service (the previous one is freed); nullptr removes it.
void InstallDialogService(std::unique_ptr<TKVRDialogService> Service);
TKVRDialogService* DialogService();

}  // namespace kvr
